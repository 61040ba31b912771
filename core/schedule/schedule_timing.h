#pragma once
// The timing rules of the poller and the scheduler: how long to sleep before the next feed
// request, whether the feed's call is ringing, and the scheduler's memory of what it already
// did once. Pure functions: the caller passes the time.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "core/feed/feed.h"
#include "core/time/instant.h"

namespace ql::schedule {

inline constexpr std::uint64_t kMinPollSeconds = 15;
inline constexpr std::uint64_t kMaxPollSeconds = 300;

// Seconds until the next feed request, 15..300: the server's hint (when given and non-zero)
// or 300, shortened while a call rings (15) or is active (30), while a class is live (20),
// and ahead of a class the user acts on so that a poll lands about ten minutes before it
// starts. `now` is on the server's clock.
std::uint64_t next_poll_delay(bool has_hint, std::uint64_t hint, const feed::Feed* feed, time::Instant now);
inline std::uint64_t next_poll_delay(bool has_hint, std::uint64_t hint, const std::optional<feed::Feed>& feed,
                                     time::Instant now) {
  return next_poll_delay(has_hint, hint, feed ? &*feed : nullptr, now);
}

// The feed's call when it is ringing now ("ringing" or "initiated", exactly, and before its
// expiry when it has one), else nullptr. Points into `feed`.
const feed::Call* ringing_call(const feed::Feed& feed, time::Instant now);

// Key → expiry in whole Unix seconds, ordered by the keys' bytes.
using FiredMap = std::map<std::string, std::int64_t>;

// Records `key` with `expires` (fraction of a second dropped) when it is new and says so; an
// existing key keeps its first expiry.
bool remember_fired(FiredMap& fired, std::string key, time::Instant expires);

// An independent copy of a session for work handed to another thread.
feed::Session clone_session(const feed::Session& session);

}  // namespace ql::schedule
