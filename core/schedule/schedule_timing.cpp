/*
 * Decides how long the poller sleeps and whether a call is ringing, from a feed and a time the
 * caller supplies. next_poll_delay starts from the hint or the maximum, asks ringing_call about
 * the call, then lets each session shorten the result, so the earliest need wins. Nothing is
 * stored here; the map that remember_fired writes belongs to the caller.
 */
#include "core/schedule/schedule_timing.h"

#include <algorithm>
#include <utility>

namespace ql::schedule {

namespace {

constexpr std::uint64_t kRingingDelay = 15;
constexpr std::uint64_t kActiveCallDelay = 30;
constexpr std::uint64_t kClassDelay = 20;
// Poll again this long before a class starts.
constexpr std::int64_t kLeadSeconds = 600;

}  // namespace

std::uint64_t next_poll_delay(bool has_hint, std::uint64_t hint, const feed::Feed* feed, time::Instant now) {
  std::uint64_t delay = kMaxPollSeconds;
  if (has_hint && hint != 0) delay = std::clamp(hint, kMinPollSeconds, kMaxPollSeconds);
  if (feed == nullptr) return delay;

  if (ringing_call(*feed, now) != nullptr) {
    // Equals the lower bound, so no session below can shorten it further.
    delay = kRingingDelay;
  } else if (feed->call && feed->call->status == "active") {
    delay = std::min(delay, kActiveCallDelay);
  }

  for (const feed::Session& s : feed->sessions) {
    if (!s.action || s.status == "ended" || s.status == "cancelled" || !s.starts_at) continue;
    // A live status past ends_at no longer counts, and the start time then decides.
    const bool live = s.status == "live" && (!s.ends_at || now < *s.ends_at);
    if (live) {
      delay = std::min(delay, kClassDelay);
      continue;
    }
    const std::int64_t d = time::diff_seconds(*s.starts_at, now);
    if (d < 0) continue;  // started and not live: nothing to wake up for
    if (d <= kLeadSeconds) {
      delay = std::min(delay, kClassDelay);
    } else {
      const auto until_lead = static_cast<std::uint64_t>(d - kLeadSeconds);
      // A class 800 s away gives 200; one 610 s away gives 10, raised to 15.
      delay = std::min(delay, std::max(until_lead, kMinPollSeconds));
    }
  }
  return delay;
}

const feed::Call* ringing_call(const feed::Feed& feed, time::Instant now) {
  if (!feed.call) return nullptr;
  const feed::Call& call = *feed.call;
  if (call.status != "ringing" && call.status != "initiated") return nullptr;
  // A call expiring exactly now has already expired.
  if (call.expires_at && !(now < *call.expires_at)) return nullptr;
  return &call;
}

bool remember_fired(FiredMap& fired, std::string key, time::Instant expires) {
  return fired.try_emplace(std::move(key), expires.seconds).second;
}

feed::Session clone_session(const feed::Session& session) { return session; }

}  // namespace ql::schedule
