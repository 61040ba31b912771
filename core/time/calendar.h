#pragma once
// Calendar arithmetic, ISO weeks, time zones and local time (over Howard Hinnant's date
// library with the operating system's tz database).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/time/instant.h"

namespace date {
class time_zone;
}

namespace ql::time {

// A proleptic Gregorian date.
struct CivilDate {
  int year = 1970;
  unsigned month = 1;  // 1..12
  unsigned day = 1;    // 1..31
  friend constexpr auto operator<=>(const CivilDate&, const CivilDate&) = default;
};

bool is_leap_year(int year);
unsigned days_in_month(int year, unsigned month);  // 0 for a month outside 1..12
bool is_valid_date(CivilDate d);

// Days since 1970-01-01 and back.
std::int64_t days_from_civil(CivilDate d);
CivilDate civil_from_days(std::int64_t days);

CivilDate add_days(CivilDate d, std::int64_t days);
// ISO weekday: 1 = Monday … 7 = Sunday.
unsigned iso_weekday(CivilDate d);
// The Monday on or before `d` (weeks run Monday to Sunday).
CivilDate week_monday(CivilDate d);

struct IsoWeek {
  int year = 0;       // ISO week-numbering year
  unsigned week = 0;  // 1..53
  friend constexpr auto operator<=>(const IsoWeek&, const IsoWeek&) = default;
};
IsoWeek iso_week(CivilDate d);

// The UTC calendar date and time of day of an instant.
CivilDate utc_date(Instant t);

// A time zone of the tz database, or UTC. Cheap to copy; the zone data lives for the process.
class Zone {
 public:
  Zone() = default;  // UTC
  static Zone utc() { return Zone(); }
  // A tz database name such as "Europe/Berlin" or "UTC".
  static Result<Zone> locate(std::string_view name);
  explicit Zone(const date::time_zone* tz) : tz_(tz) {}

  const date::time_zone* tz() const { return tz_; }  // nullptr for UTC
  std::string name() const;
  bool is_utc() const { return tz_ == nullptr; }
  friend bool operator==(const Zone&, const Zone&) = default;

 private:
  const date::time_zone* tz_ = nullptr;
};

// Local wall-clock fields of an instant in a zone.
struct LocalDateTime {
  CivilDate date;
  unsigned hour = 0;
  unsigned minute = 0;
  unsigned second = 0;
  std::int32_t nanosecond = 0;
  std::int32_t offset_seconds = 0;  // local − UTC
};

LocalDateTime to_local(Instant t, const Zone& zone);

// The zone's short name in force at the instant ("PKT", "CET", "+05"); "UTC" for UTC, empty
// when the zone cannot say.
std::string zone_abbreviation(Instant t, const Zone& zone);

// The short name a time shown in zone `shown` carries so that it is not read as the computer's
// own time: `shown`'s name in force at the instant when the computer's zone shows another clock
// then (another offset or another name), empty when both read the same.
std::string shown_zone_name(Instant t, const Zone& shown, const Zone& computer);

// shown_zone_name over a stretch of time, as the list of where it changes: each entry's name
// holds from its instant (none for the first: since ever) until the next entry's. The last entry
// holds on past `end`.
struct ZoneNameFrom {
  std::optional<Instant> from;
  std::string name;
  friend bool operator==(const ZoneNameFrom&, const ZoneNameFrom&) = default;
};
std::vector<ZoneNameFrom> shown_zone_names(Instant begin, Instant end, const Zone& shown, const Zone& computer);

// The instant at which the zone's clocks show `date` at the given time of day. When that
// local time occurs twice (clocks set back), the earlier instant; when it does not occur
// (clocks set forward past it) or lies outside the supported years, nothing.
std::optional<Instant> from_local(CivilDate date, unsigned hour, unsigned minute,
                                  unsigned second, const Zone& zone);

}  // namespace ql::time
