/*
 * Checks how long to wait before the next feed poll, which call counts as ringing, and how fired
 * keys are remembered. Times are built as millisecond offsets from one fixed instant and handed in
 * as arguments, so the results do not depend on the computer's clock. The poll cases run as one
 * parameterised test that puts a call and sessions into a Feed; the remaining tests call the
 * functions directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/feed/feed.h"
#include "core/schedule/schedule_timing.h"
#include "core/time/instant.h"
#include "core/time/rfc3339.h"

namespace ql::schedule {
namespace {

using feed::Call;
using feed::Feed;
using feed::Session;
using time::Instant;

const Instant kNow = time::parse_rfc3339("2026-11-10T10:00:00Z").value();

// A negative offset gives an instant in the past.
Instant in_ms(std::int64_t ms) { return time::add_ms(kNow, ms); }

// Offsets left out leave starts_at or ends_at unset, which the cases treat differently from a time
// already past. Sessions share one key, so a case with several sessions repeats it.
Session session(std::optional<std::string> action, std::string status, std::optional<std::int64_t> starts_in_ms,
                std::optional<std::int64_t> ends_in_ms = std::nullopt) {
  Session s;
  s.key = "c1-20261110T1000Z";
  s.action = std::move(action);
  s.status = std::move(status);
  if (starts_in_ms) s.starts_at = in_ms(*starts_in_ms);
  if (ends_in_ms) s.ends_at = in_ms(*ends_in_ms);
  return s;
}

Call call(std::string status, std::optional<std::int64_t> expires_in_ms) {
  Call c;
  c.id = 7;
  c.status = std::move(status);
  if (expires_in_ms) c.expires_at = in_ms(*expires_in_ms);
  return c;
}

// One row of the poll table. Call and session offsets are in milliseconds, while hint and expected
// are in seconds.
struct DelayCase {
  const char* name;
  // When false, the base is 300 and the value in hint must be ignored.
  bool has_hint;
  // Clamped to 15 to 300 to become the base. Zero is the exception: it gives 300, as if there were
  // no hint, not 15.
  std::uint64_t hint;
  // A ringing or initiated call brings the delay to 15 until its expiry, or without limit if it
  // has none. An active call caps it at 30 even past its expiry.
  std::optional<Call> call;
  // A session counts only with an action and a start, and not once ended or cancelled. The delay
  // is the smallest of the base and what the sessions ask for.
  std::vector<Session> sessions;
  std::uint64_t expected;
};

class PollDelay : public ::testing::TestWithParam<DelayCase> {};

TEST_P(PollDelay, Computes) {
  const auto& c = GetParam();
  Feed f;
  f.call = c.call;
  f.sessions = c.sessions;
  EXPECT_EQ(next_poll_delay(c.has_hint, c.hint, &f, kNow), c.expected);
}

// A start more than 600 s away asks for the time until 600 s before it: 700 s gives 100, and 605 s
// gives 5, raised to 15. From 600 s down to the start the answer is 20. Seconds are truncated
// toward zero, so 600.9 s counts as 600 and half a second ago as 0, still 20, while 5 s ago no
// longer counts unless the session is live. In the last case 900 s asks for 300, less than the
// 2400 and 1400 of the others.
INSTANTIATE_TEST_SUITE_P(
    Cases, PollDelay,
    ::testing::Values(
        DelayCase{"hint_below_range", true, 7, {}, {}, 15},
        DelayCase{"hint_in_range", true, 45, {}, {}, 45},
        DelayCase{"hint_above_range", true, 1000, {}, {}, 300},
        DelayCase{"hint_zero", true, 0, {}, {}, 300},
        DelayCase{"no_hint_ignores_value", false, 20, {}, {}, 300},
        DelayCase{"ringing_without_expiry", true, 300, call("ringing", std::nullopt), {}, 15},
        DelayCase{"ringing_raises_a_short_hint_to_15", true, 15, call("initiated", 60'000), {}, 15},
        DelayCase{"ringing_past_expiry_is_base", true, 120, call("ringing", -1000), {}, 120},
        DelayCase{"ringing_at_expiry_is_base", false, 0, call("ringing", 0), {}, 300},
        DelayCase{"ringing_capitalised_is_base", false, 0, call("Ringing", std::nullopt), {}, 300},
        DelayCase{"active_call", false, 0, call("active", -60'000), {}, 30},
        DelayCase{"active_call_keeps_smaller_hint", true, 20, call("active", std::nullopt), {}, 20},
        DelayCase{"session_without_action_never_counts", false, 0, {},
                  {session(std::nullopt, "live", -60'000), session(std::nullopt, "scheduled", 30'000)}, 300},
        DelayCase{"starts_in_700s", true, 60, {}, {session("join", "scheduled", 700'000)}, 60},
        DelayCase{"starts_in_700s_base_300", false, 0, {}, {session("join", "scheduled", 700'000)}, 100},
        DelayCase{"starts_in_605s", false, 0, {}, {session("join", "scheduled", 605'000)}, 15},
        DelayCase{"starts_in_600_9s_truncates_to_600", false, 0, {}, {session("join", "scheduled", 600'900)}, 20},
        DelayCase{"starts_in_600s", false, 0, {}, {session("join", "scheduled", 600'000)}, 20},
        DelayCase{"starts_in_30s", false, 0, {}, {session("start", "scheduled", 30'000)}, 20},
        DelayCase{"started_half_a_second_ago", false, 0, {}, {session("join", "scheduled", -500)}, 20},
        DelayCase{"started_5s_ago_not_live", false, 0, {}, {session("join", "scheduled", -5000)}, 300},
        DelayCase{"live_without_end", false, 0, {}, {session("join", "live", -3'600'000)}, 20},
        DelayCase{"live_before_end", false, 0, {}, {session("join", "live", -3'600'000, 1000)}, 20},
        DelayCase{"live_past_end", false, 0, {}, {session("join", "live", -3'600'000, -1000)}, 300},
        DelayCase{"live_without_start_never_counts", false, 0, {}, {session("join", "live", std::nullopt)}, 300},
        DelayCase{"ended_and_cancelled_never_count", false, 0, {},
                  {session("join", "ended", 30'000), session("join", "cancelled", 30'000)}, 300},
        DelayCase{"status_compared_exactly", false, 0, {}, {session("join", "Ended", 30'000)}, 20},
        DelayCase{"smallest_session_wins", false, 0, {},
                  {session("join", "scheduled", 3'000'000), session("join", "scheduled", 900'000),
                   session("join", "scheduled", 2'000'000)},
                  300}),
    [](const auto& p) { return std::string(p.param.name); });

// Without a feed, or with an empty one, only the hint decides, and it is still clamped: 3 becomes
// 15.
TEST(PollDelayNoFeed, ReturnsTheBase) {
  EXPECT_EQ(next_poll_delay(true, 42, nullptr, kNow), 42u);
  EXPECT_EQ(next_poll_delay(false, 42, std::optional<Feed>{}, kNow), 300u);
  EXPECT_EQ(next_poll_delay(true, 3, Feed{}, kNow), 15u);
}

// The result is the address of the call inside the feed, not a copy, so it is valid only while
// that feed keeps its call.
TEST(RingingCall, PointsIntoTheFeed) {
  Feed f;
  EXPECT_EQ(ringing_call(f, kNow), nullptr);
  f.call = call("initiated", 1);
  EXPECT_EQ(ringing_call(f, kNow), &*f.call);
  // Now equals the expiry here: the call stops ringing at that very moment, not after it.
  EXPECT_EQ(ringing_call(f, in_ms(1)), nullptr);
  f.call = call("active", std::nullopt);
  EXPECT_EQ(ringing_call(f, kNow), nullptr);
  f.call = call("ringing ", std::nullopt);
  EXPECT_EQ(ringing_call(f, kNow), nullptr);
}

// The return value tells whether the key was new. A second call with a later expiry changes
// nothing, and 999,999,999 ns are dropped; rounding would store 1794312001.
TEST(RememberFired, FirstExpiryStaysAndFractionsAreDropped) {
  FiredMap fired;
  EXPECT_TRUE(remember_fired(fired, "ring:c1", Instant{1794312000, 999'999'999}));
  EXPECT_FALSE(remember_fired(fired, "ring:c1", Instant{1794315600, 0}));
  EXPECT_TRUE(remember_fired(fired, "ring:c1 ", Instant{5, 0}));
  EXPECT_TRUE(remember_fired(fired, "Ring:c1", Instant{6, 0}));
  EXPECT_EQ(fired.at("ring:c1"), 1794312000);
  // Keys in byte order: upper case and a following space sort as bytes do.
  std::vector<std::string> keys;
  for (const auto& [k, v] : fired) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Ring:c1", "ring:c1", "ring:c1 "}));
  EXPECT_TRUE(remember_fired(fired, "\xC3\xA9", Instant{7, 0}));
  // Holds only if bytes compare as unsigned: C3 read as a signed char is negative and would sort
  // first.
  EXPECT_EQ(fired.rbegin()->first, "\xC3\xA9");  // bytes above 0x7F sort last
}

}  // namespace
}  // namespace ql::schedule
