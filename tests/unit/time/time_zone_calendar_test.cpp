#include <gtest/gtest.h>

#include "core/time/calendar.h"
#include "core/time/clock.h"
#include "core/time/rfc3339.h"

namespace ql::time {
namespace {

Instant utc(const char* text) {
  auto r = parse_rfc3339(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? *r : Instant{};
}

Zone zone(const char* name) {
  auto z = Zone::locate(name);
  EXPECT_TRUE(z.ok()) << name;
  return z.ok() ? *z : Zone();
}

TEST(Calendar, DaysRoundTripAndLeapYears) {
  for (const CivilDate d : {CivilDate{0, 1, 1}, CivilDate{1969, 12, 31}, CivilDate{1970, 1, 1},
                            CivilDate{2000, 2, 29}, CivilDate{9999, 12, 31}}) {
    EXPECT_EQ(civil_from_days(days_from_civil(d)), d);
  }
  EXPECT_EQ(days_from_civil({1970, 1, 1}), 0);
  EXPECT_EQ(days_from_civil({1969, 12, 31}), -1);
  EXPECT_TRUE(is_leap_year(2000));
  EXPECT_FALSE(is_leap_year(1900));
  EXPECT_TRUE(is_leap_year(2024));
  EXPECT_EQ(days_in_month(2023, 2), 28u);
  EXPECT_EQ(days_in_month(2024, 2), 29u);
  EXPECT_EQ(days_in_month(2024, 13), 0u);
  EXPECT_FALSE(is_valid_date({2023, 2, 29}));
  EXPECT_EQ(add_days({2024, 2, 28}, 2), (CivilDate{2024, 3, 1}));
  EXPECT_EQ(add_days({2025, 1, 1}, -1), (CivilDate{2024, 12, 31}));
}

TEST(Calendar, WeekdaysAndMonday) {
  EXPECT_EQ(iso_weekday({2025, 3, 3}), 1u);  // Monday
  EXPECT_EQ(iso_weekday({2025, 3, 9}), 7u);  // Sunday
  EXPECT_EQ(week_monday({2025, 3, 9}), (CivilDate{2025, 3, 3}));
  EXPECT_EQ(week_monday({2025, 3, 3}), (CivilDate{2025, 3, 3}));
  EXPECT_EQ(week_monday({2025, 1, 1}), (CivilDate{2024, 12, 30}));
}

struct WeekCase {
  CivilDate date;
  IsoWeek week;
};

class IsoWeeks : public ::testing::TestWithParam<WeekCase> {};

TEST_P(IsoWeeks, AcrossYearBoundaries) { EXPECT_EQ(iso_week(GetParam().date), GetParam().week); }

INSTANTIATE_TEST_SUITE_P(
    Dates, IsoWeeks,
    ::testing::Values(WeekCase{{2020, 12, 31}, {2020, 53}}, WeekCase{{2021, 1, 1}, {2020, 53}},
                      WeekCase{{2021, 1, 3}, {2020, 53}}, WeekCase{{2021, 1, 4}, {2021, 1}},
                      WeekCase{{2024, 12, 30}, {2025, 1}}, WeekCase{{2026, 12, 31}, {2026, 53}},
                      WeekCase{{2027, 1, 1}, {2026, 53}}, WeekCase{{2016, 1, 3}, {2015, 53}},
                      WeekCase{{2025, 6, 15}, {2025, 24}}));

TEST(IsoWeeksInZone, LocalDateDecidesTheWeek) {
  const Zone tokyo = zone("Asia/Tokyo");
  // Sunday evening in UTC is already Monday morning in Tokyo: a new ISO week there.
  const Instant t = utc("2021-01-03T20:00:00Z");
  EXPECT_EQ(iso_week(utc_date(t)), (IsoWeek{2020, 53}));
  EXPECT_EQ(iso_week(to_local(t, tokyo).date), (IsoWeek{2021, 1}));
  // And a New Year's Eve evening in UTC is 2021-01-01 in Tokyo, still week 53 of 2020.
  const Instant nye = utc("2020-12-31T23:30:00Z");
  EXPECT_EQ(to_local(nye, tokyo).date, (CivilDate{2021, 1, 1}));
  EXPECT_EQ(iso_week(to_local(nye, tokyo).date), (IsoWeek{2020, 53}));
}

TEST(LocalTime, FieldsAndOffset) {
  const LocalDateTime l = to_local(utc("2025-03-01T09:15:42.25Z"), zone("Asia/Kolkata"));
  EXPECT_EQ(l.date, (CivilDate{2025, 3, 1}));
  EXPECT_EQ(l.hour, 14u);
  EXPECT_EQ(l.minute, 45u);
  EXPECT_EQ(l.second, 42u);
  EXPECT_EQ(l.nanosecond, 250000000);
  EXPECT_EQ(l.offset_seconds, 19800);

  const LocalDateTime summer = to_local(utc("2025-07-01T12:00:00Z"), zone("Europe/Berlin"));
  EXPECT_EQ(summer.hour, 14u);
  EXPECT_EQ(summer.offset_seconds, 7200);
  const LocalDateTime before_epoch = to_local(utc("1969-12-31T23:59:59Z"), Zone::utc());
  EXPECT_EQ(before_epoch.date, (CivilDate{1969, 12, 31}));
  EXPECT_EQ(before_epoch.second, 59u);
}

TEST(LocalTime, FromLocalHandlesGapsAndRepeats) {
  const Zone berlin = zone("Europe/Berlin");
  // Ordinary winter midnight.
  EXPECT_EQ(from_local({2025, 3, 3}, 0, 0, 0, berlin), utc("2025-03-02T23:00:00Z"));
  // 02:30 does not exist on the spring-forward night.
  EXPECT_FALSE(from_local({2025, 3, 30}, 2, 30, 0, berlin).has_value());
  // 02:30 happens twice on the fall-back night: the earlier one (still summer time).
  EXPECT_EQ(from_local({2025, 10, 26}, 2, 30, 0, berlin), utc("2025-10-26T00:30:00Z"));
  EXPECT_EQ(from_local({2025, 10, 26}, 2, 30, 0, Zone::utc()), utc("2025-10-26T02:30:00Z"));
  EXPECT_FALSE(from_local({2025, 2, 30}, 0, 0, 0, berlin).has_value());
  EXPECT_FALSE(from_local({0, 1, 1}, 0, 30, 0, berlin).has_value());  // before year 0 in UTC
}

TEST(Zones, LookupAndNames) {
  EXPECT_EQ(zone("Europe/Berlin").name(), "Europe/Berlin");
  EXPECT_EQ(Zone::utc().name(), "UTC");
  EXPECT_TRUE(Zone::locate("UTC")->is_utc());
  EXPECT_FALSE(Zone::locate("Nowhere/Atlantis").ok());
  EXPECT_FALSE(Zone::locate("").ok());
}

// The name a time shown in the academy's zone carries, over a stretch of days: where the
// computer's clock reads the same (same offset, same name) there is none.
TEST(Zones, ShownZoneNamesChangeWhereEitherZoneChanges) {
  const Instant begin = utc("2024-03-04T12:00:00Z");
  const Instant end = utc("2026-03-06T12:00:00Z");
  const auto from = [](const char* at) { return std::optional<Instant>(utc(at)); };
  const struct {
    const char* what;
    const char* shown;
    const char* computer;
    std::vector<ZoneNameFrom> names;
  } cases[] = {
      {"Karachi on a computer in UTC", "Asia/Karachi", "UTC", {{std::nullopt, "PKT"}}},
      {"Karachi on a computer in Karachi", "Asia/Karachi", "Asia/Karachi", {{std::nullopt, ""}}},
      {"Karachi on a computer in London: London's changes leave it", "Asia/Karachi", "Europe/London", {{std::nullopt, "PKT"}}},
      {"another name, the same clock, changing together", "Europe/Paris", "Europe/Berlin", {{std::nullopt, ""}}},
      {"London on a computer in UTC: the same clock in winter, another name",
       "Europe/London",
       "UTC",
       {{std::nullopt, "GMT"},
        {from("2024-03-31T01:00:00Z"), "BST"},
        {from("2024-10-27T01:00:00Z"), "GMT"},
        {from("2025-03-30T01:00:00Z"), "BST"},
        {from("2025-10-26T01:00:00Z"), "GMT"}}},
      {"New York on a computer in Berlin: the two change on other days", "America/New_York", "Europe/Berlin",
       {{std::nullopt, "EST"}, {from("2024-03-10T07:00:00Z"), "EDT"}, {from("2024-11-03T06:00:00Z"), "EST"},
        {from("2025-03-09T07:00:00Z"), "EDT"}, {from("2025-11-02T06:00:00Z"), "EST"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(shown_zone_names(begin, end, zone(c.shown), zone(c.computer)), c.names);
  }
  // One instant at a time, as the ring card asks.
  EXPECT_EQ(shown_zone_name(utc("2025-07-01T12:00:00Z"), zone("Europe/Paris"), zone("Europe/Berlin")), "");
  EXPECT_EQ(shown_zone_name(utc("2025-07-01T12:00:00Z"), zone("Asia/Kolkata"), zone("Asia/Karachi")), "IST");
}

TEST(Zones, TzVariableForms) {
  EXPECT_EQ(zone_from_tz_variable("Asia/Tokyo").name(), "Asia/Tokyo");
  EXPECT_EQ(zone_from_tz_variable(":Asia/Tokyo").name(), "Asia/Tokyo");
  EXPECT_EQ(zone_from_tz_variable("/usr/share/zoneinfo/Asia/Tokyo").name(), "Asia/Tokyo");
  // Unknown values fall back to the system zone (whatever it is here) without failing.
  EXPECT_FALSE(zone_from_tz_variable("CET-1CEST").name().empty());
}

TEST(FakeClock, SettableTimeMonotonicAndZone) {
  FakeClock clock(utc("2025-03-02T23:30:00Z"));
  EXPECT_EQ(clock.utc_now(), utc("2025-03-02T23:30:00Z"));
  EXPECT_TRUE(clock.local_zone().is_utc());
  EXPECT_EQ(to_local(clock.utc_now(), clock.local_zone()).date, (CivilDate{2025, 3, 2}));

  ASSERT_TRUE(clock.set_zone("Europe/Berlin").ok());
  const LocalDateTime l = to_local(clock.utc_now(), clock.local_zone());
  EXPECT_EQ(l.date, (CivilDate{2025, 3, 3}));  // already Monday in Berlin
  EXPECT_EQ(l.hour, 0u);
  EXPECT_EQ(l.minute, 30u);
  EXPECT_FALSE(clock.set_zone("Not/AZone").ok());
  EXPECT_EQ(clock.local_zone().name(), "Europe/Berlin");

  clock.set_monotonic(std::chrono::seconds(100));
  clock.advance(std::chrono::milliseconds(1500));
  EXPECT_EQ(clock.monotonic(), std::chrono::milliseconds(101500));
  EXPECT_EQ(clock.utc_now(), utc("2025-03-02T23:30:01.5Z"));

  // A wall-clock jump leaves the monotonic clock alone.
  clock.set_utc(utc("2020-01-01T00:00:00Z"));
  EXPECT_EQ(clock.monotonic(), std::chrono::milliseconds(101500));
}

TEST(SystemClock, ReportsPlausibleValues) {
  SystemClock clock;
  const Instant now = clock.utc_now();
  EXPECT_GT(now, utc("2020-01-01T00:00:00Z"));
  const auto a = clock.monotonic();
  const auto b = clock.monotonic();
  EXPECT_LE(a, b);
  EXPECT_FALSE(clock.local_zone().name().empty());
}

}  // namespace
}  // namespace ql::time
