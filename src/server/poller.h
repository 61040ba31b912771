#pragma once
// The feed poller: the background loop that keeps the cached feed, the clock offset, the
// class history and the install status current, with conditional requests, server-steered
// delays, jitter, back-off on network failures, the hourly extended fetch and token rotation.
//
// One cycle is a plain function call (FeedPoller::run_cycle) so it can be driven step by step;
// start_feed_poller runs cycles on their own thread until a stop is requested.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "core/feed/feed.h"
#include "core/time/clock.h"
#include "src/server/http_client.h"

namespace ql::state {
class AppState;
class ShellServices;
class LogWriter;
}  // namespace ql::state

namespace ql::server {

inline constexpr std::uint64_t kParkSeconds = 86'400;
inline constexpr std::uint64_t kDisabledMinWaitSeconds = 60;
inline constexpr std::uint64_t kForbiddenDelaySeconds = 1'200;
inline constexpr std::uint64_t kSwitchedOffSeconds = 21'600;  // 404 and 426
inline constexpr std::uint64_t kServerErrorDelaySeconds = 60;
inline constexpr std::uint64_t kBadFeedDelaySeconds = 15;
inline constexpr std::uint64_t kDefaultRetryAfterSeconds = 60;
inline constexpr std::size_t kMaxCachedAlerts = 20;
inline constexpr std::int64_t kExtendedPeriodSeconds = 3'600;
inline constexpr std::int64_t kExtendedRetrySeconds = 300;
inline constexpr std::uint32_t kMaxScheduleDays = 30;
// A feed answer longer than this is refused while it is read (like doubt media): a feed is a few
// kilobytes, and a runaway one must not fill memory or hold the history lock for long.
inline constexpr std::size_t kMaxFeedBytes = 8u << 20;
// A paired installation whose credential store could not be read asks it again this often.
inline constexpr std::uint64_t kStoreRetrySeconds = 60;
// The longest sleep between two cycles. Far-future times (a `disabledUntil` in the year 2400,
// a huge X-Next-Poll) are cut to this before any conversion, so the wait in nanoseconds and the
// deadline on the steady clock cannot overflow and turn into no wait at all.
inline constexpr std::uint64_t kLongestWaitSeconds = 100ULL * 365 * 86'400;

// ---- one feed request

namespace fetch {
struct Ok {
  std::optional<std::uint64_t> next_poll;
  std::string body;
  std::optional<std::string> etag;
};
struct NotModified {
  std::optional<std::uint64_t> next_poll;
};
struct Unauthorized {};
struct Forbidden {};
struct NotFound {};
struct UpgradeRequired {
  std::optional<std::string> min_version;
};
struct RateLimited {
  std::uint64_t retry_after = kDefaultRetryAfterSeconds;
};
// "timeout", "network" or "body".
struct Network {
  std::string text;
};
struct Server {
  long status = 0;
};
}  // namespace fetch

using FetchOutcome = std::variant<fetch::Ok, fetch::NotModified, fetch::Unauthorized, fetch::Forbidden,
                                  fetch::NotFound, fetch::UpgradeRequired, fetch::RateLimited, fetch::Network,
                                  fetch::Server>;

// Conditional GET of the desktop feed. `include` is the comma-joined word list; `days` is
// sent (clamped to 1..30) only when the list holds "schedule". Blocking.
FetchOutcome fetch_feed(const HttpClient& client, std::string_view token, const std::optional<std::string>& etag,
                        const std::optional<std::string>& cursor, const std::optional<std::string>& include,
                        std::uint32_t days);

// ---- pure timing rules

// s × a factor of 0.9..1.1 drawn from r, rounded, at least 13.5, cut to whole seconds.
std::uint64_t jittered_seconds(std::uint64_t s, std::uint32_t r);
// 15 s doubled per consecutive failure (n ≥ 1), at most 240 s.
std::uint64_t backoff_seconds(std::uint32_t failures);
// The nine roles a feed may carry, compared exactly.
bool is_allowed_role(std::string_view role);
// Whether the answer names a user role at all. An answer without one (a captive portal's or a
// proxy's "{}") is a bad feed body, not the academy signing the computer out.
bool names_user_role(std::string_view body);

// The server clock the offset may be measured from: 2020-01-01 to 2100-01-01 (UTC). A local
// clock that is years wrong (a dead clock battery back in 1970 included) is still corrected;
// a server_time of year 0 or 9999 is a broken answer, not the time.
inline constexpr std::int64_t kEarliestServerTime = 1'577'836'800;  // 2020-01-01T00:00:00Z
inline constexpr std::int64_t kLatestServerTime = 4'102'444'800;    // 2100-01-01T00:00:00Z
bool is_plausible_server_time(time::Instant t);

// ---- state steps shared with pairing and the commands

// Sets the install status and saves install.json, only when it changes.
void set_feed_status(state::AppState& state, std::string_view status);

// The hourly fetch of attendance marks and the schedule, when it is due. `generation` is the
// account generation the token belongs to: a sign-out or pairing during the request makes
// the answer go unused.
void sync_extended_feed(state::AppState& state, const time::Clock& clock, const std::string& token,
                        std::uint64_t generation);

// ---- the poller

// A 32-bit value from a strong random source, or nothing when the source failed.
using RandomSource = std::function<std::optional<std::uint32_t>()>;
std::optional<std::uint32_t> os_random_u32();

class FeedPoller {
 public:
  FeedPoller(state::AppState& state, state::ShellServices& shell, const state::LogWriter& log,
             RandomSource random = os_random_u32);

  // One whole cycle, state event included; returns how long to sleep before the next one.
  std::chrono::seconds run_cycle();

  // Cycles until `stop` is requested; each sleep ends early on the state's wake-up signal.
  void run(std::stop_token stop);

  std::uint32_t consecutive_failures() const { return failures_; }

 private:
  struct Park {};
  struct Backoff {};
  struct Fixed {  // not jittered, the failure counter unchanged
    std::uint64_t seconds;
  };
  struct Delay {  // jittered
    std::uint64_t seconds;
  };
  using Wait = std::variant<Park, Backoff, Fixed, Delay>;

  Wait poll();
  Wait apply(FetchOutcome outcome, const std::string& token, std::uint64_t generation, bool& touch_net);
  Wait accept_feed(feed::Feed feed, const fetch::Ok& answer, const std::string& token, std::uint64_t generation);
  void rotate_token(const std::string& token, std::uint64_t generation);
  std::optional<std::string> retry_credential_store();

  state::AppState& state_;
  state::ShellServices& shell_;
  const state::LogWriter& log_;
  RandomSource random_;
  std::uint32_t failures_ = 0;
  std::optional<std::chrono::nanoseconds> last_store_try_;
  bool store_failing_ = false;  // the last retry found the store unreadable (logged once per spell)
};

// Runs the poller on its own thread; destroying the thread (or request_stop) ends it.
std::jthread start_feed_poller(std::shared_ptr<FeedPoller> poller);

}  // namespace ql::server
