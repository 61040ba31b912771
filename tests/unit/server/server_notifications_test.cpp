// Quiet hours, clock texts and the poller's pure timing rules.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/time/rfc3339.h"
#include "src/server/notifications.h"
#include "src/server/poller.h"
#include "tests/unit/state/fake_shell_services.h"

namespace ql::server {
namespace {

// Checks time rules that depend only on their arguments: whether an instant falls in quiet hours,
// how a clock time reads in English and Urdu, and how long the poller waits. The tests name
// instants as UTC text, and this helper turns them into values; the zone passed beside them
// decides the local time that is judged or shown. Random numbers and failure counts are passed in
// as well, so each expected wait is exact. The helper dereferences the parse result unchecked, so
// its text must be valid RFC 3339.
time::Instant at(const std::string& text) { return *time::parse_rfc3339(text); }

TEST(QuietHours, WindowsWithinADayAndAcrossMidnight) {
  struct Case {
    state::Quiet quiet;
    const char* time;
    bool quiet_now;
  };
  const state::Quiet night{true, "22:00", "07:00"};
  const state::Quiet lunch{true, "13:00", "14:00"};
  // The start minute belongs to the window and the end minute does not: 22:00 is quiet, 07:00 is
  // not. A start later than the end wraps past midnight. Equal times make an empty window, not a
  // whole day, and an hour such as 25:00 turns the window off.
  const Case cases[] = {
      {night, "23:30", true},  {night, "06:59", true},  {night, "07:00", false}, {night, "21:59", false},
      {night, "22:00", true},  {lunch, "13:00", true},  {lunch, "13:59", true},  {lunch, "14:00", false},
      {lunch, "12:59", false}, {{true, "9:00", "9:00"}, "09:00", false},      {{true, "25:00", "07:00"}, "23:00", false},
      {{false, "22:00", "07:00"}, "23:30", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.quiet.start) + "-" + c.quiet.end + " at " + c.time);
    // Seconds are ignored: 06:59:59 is still 06:59.
    EXPECT_EQ(quiet_hours_at(c.quiet, at(std::string("2026-03-02T") + c.time + ":59Z"), time::Zone::utc()), c.quiet_now);
  }
}

TEST(QuietHours, UseTheLocalZone) {
  const auto berlin = time::Zone::locate("Europe/Berlin");
  ASSERT_TRUE(berlin.ok());
  // 21:30 UTC is 22:30 in Berlin in winter.
  EXPECT_TRUE(quiet_hours_at({true, "22:00", "07:00"}, at("2026-01-10T21:30:00Z"), *berlin));
  // The same instant read in UTC is 21:30, half an hour before the window opens, so the zone alone
  // changes the answer.
  EXPECT_FALSE(quiet_hours_at({true, "22:00", "07:00"}, at("2026-01-10T21:30:00Z"), time::Zone::utc()));
}

TEST(ClockText, TwelveHourWithoutLocale) {
  // Hours 0 and 12 both read as 12, told apart by AM and PM, and seconds are dropped, not rounded:
  // 09:05:59 stays 9:05.
  const struct {
    const char* utc;
    const char* text;
  } cases[] = {{"2026-03-02T16:30:00Z", "4:30 PM"}, {"2026-03-02T09:05:59Z", "9:05 AM"},
               {"2026-03-02T00:15:00Z", "12:15 AM"}, {"2026-03-02T12:00:00Z", "12:00 PM"},
               {"2026-03-02T23:59:00Z", "11:59 PM"}};
  for (const auto& c : cases) EXPECT_EQ(format_clock_time(at(c.utc), time::Zone::utc()), c.text) << c.utc;
  EXPECT_EQ(format_clock_time(std::nullopt, time::Zone::utc()), "");
  const auto kolkata = time::Zone::locate("Asia/Kolkata");
  ASSERT_TRUE(kolkata.ok());
  // Kolkata is 5:30 ahead of UTC, so 11:00 becomes 16:30; an offset kept in whole hours would fail
  // here.
  EXPECT_EQ(format_clock_time(at("2026-03-02T11:00:00Z"), *kolkata), "4:30 PM");
}

// Under Urdu one clock everywhere, as a Pakistani reader says it: the part of the day, the
// 12-hour time and بجے; a zone's name after it in brackets, an isolated Latin run. English is unchanged.
TEST(ClockText, UrduNamesThePartOfTheDay) {
  state::testing::use_source_ui_texts();
  // First strong isolate and pop directional isolate: they keep the Latin run from being reordered
  // inside right-to-left text.
  const std::string fsi = "\u2068", pdi = "\u2069";
  const auto clock = [&](const char* part, const char* time) { return std::string(part) + " " + fsi + time + pdi + " بجے"; };
  // Rows sit on both sides of the changes of name: 3:59 is still night and 4:00 morning, 14:59 and
  // 15:00 differ, and so do 19:59 and 20:00. Night spans midnight, so 23:59 and 00:15 share one
  // word.
  const struct {
    const char* utc;
    std::string text;
  } cases[] = {
      {"2026-03-02T00:15:00Z", clock("رات", "12:15")},   {"2026-03-02T03:59:00Z", clock("رات", "3:59")},
      {"2026-03-02T04:00:00Z", clock("صبح", "4:00")},    {"2026-03-02T10:59:00Z", clock("صبح", "10:59")},
      {"2026-03-02T12:00:00Z", clock("دوپہر", "12:00")}, {"2026-03-02T14:59:00Z", clock("دوپہر", "2:59")},
      {"2026-03-02T15:00:00Z", clock("سہ پہر", "3:00")}, {"2026-03-02T16:30:00Z", clock("سہ پہر", "4:30")},
      {"2026-03-02T17:00:00Z", clock("شام", "5:00")},    {"2026-03-02T19:59:00Z", clock("شام", "7:59")},
      {"2026-03-02T20:00:00Z", clock("رات", "8:00")},    {"2026-03-02T23:59:00Z", clock("رات", "11:59")},
  };
  for (const auto& c : cases) EXPECT_EQ(format_clock_time(at(c.utc), time::Zone::utc(), "ur"), c.text) << c.utc;
  EXPECT_EQ(format_clock_time(std::nullopt, time::Zone::utc(), "ur"), "");

  const auto karachi = time::Zone::locate("Asia/Karachi");
  const auto toronto = time::Zone::locate("America/Toronto");
  ASSERT_TRUE(karachi.ok() && toronto.ok());
  const time::Instant class_time = at("2026-03-02T05:59:00Z");  // 10:59 in Karachi
  // The zone name appears only when the class's zone differs from the second one passed; with
  // Karachi for both, the next check expects the bare time.
  EXPECT_EQ(format_class_time(class_time, *karachi, *toronto, "ur"), clock("صبح", "10:59") + " (" + fsi + "PKT" + pdi + ")");
  EXPECT_EQ(format_class_time(class_time, *karachi, *karachi, "ur"), clock("صبح", "10:59"));
  // Leaving the language out gives the same text as "en".
  EXPECT_EQ(format_class_time(class_time, *karachi, *toronto), "10:59 AM PKT");
  EXPECT_EQ(format_class_time(class_time, *karachi, *toronto, "en"), "10:59 AM PKT");
}

TEST(PollTiming, JitterStaysWithinItsBoundsAndFloor) {
  // The random number spreads the wait from 90 to 110 percent: for 300 seconds, 0 gives 270, the
  // largest value 330, and the middle one leaves 60 at 60. 15 at its lowest is 13.5 and comes out
  // as 14. No result goes below 13, so 10 at its highest, 11, is raised to 13.
  const struct {
    std::uint64_t s;
    std::uint32_t r;
    std::uint64_t sleep;
  } cases[] = {{300, 0, 270}, {300, 0xFFFFFFFFu, 330}, {15, 0, 14}, {10, 0xFFFFFFFFu, 13},
               {0, 0, 13},    {60, 0x80000000u, 60},   {21600, 0, 19440}};
  for (const auto& c : cases) EXPECT_EQ(jittered_seconds(c.s, c.r), c.sleep) << c.s << " " << c.r;
}

TEST(PollTiming, BackoffDoublesToItsCap) {
  // Counts 0 and 1 both wait 15 seconds; doubling starts at 2 and stops at 240 from 5 on.
  const std::uint64_t expected[] = {15, 15, 30, 60, 120, 240, 240, 240};
  for (std::uint32_t n = 0; n < 8; ++n) EXPECT_EQ(backoff_seconds(n), expected[n]) << n;
  // The largest count must still give the cap; doubling without a limit on the count would
  // overflow long before it.
  EXPECT_EQ(backoff_seconds(0xFFFFFFFFu), 240u);
}

TEST(PollTiming, OnlyTheNineRolesExactly) {
  for (const char* role : {"student", "parent", "teacher", "admin", "owner", "hr", "quality_monitor",
                           "finance_officer", "staff"}) {
    EXPECT_TRUE(is_allowed_role(role)) << role;
  }
  // The match is exact: other case, a trailing space or an empty name is refused, not normalised.
  for (const char* role : {"Student", "", "student ", "guest", "STAFF"}) EXPECT_FALSE(is_allowed_role(role)) << role;
}

}  // namespace
}  // namespace ql::server
