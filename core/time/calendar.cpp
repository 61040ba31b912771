/*
 * Converts between instants, calendar dates and zone-local clock fields. Dates pass through a
 * count of days since 1970-01-01, so adding days, finding a Monday and splitting an instant rest
 * on the same two conversions. A null zone pointer stands for UTC and bypasses the tz database;
 * with a real zone, exceptions from a lookup are caught here and become an error, an empty result
 * or offset 0. `to_local` and `from_local` are the two directions across a zone's offset, and the
 * zone-name functions compare two zones through `to_local` and `zone_abbreviation`.
 */
#include "core/time/calendar.h"

#include <date/date.h>
#include <date/iso_week.h>
#include <date/tz.h>

#include <algorithm>
#include <chrono>
#include <exception>

namespace ql::time {

namespace {

// Composing the parts checks nothing: 30 February is built without complaint, and only ok() tells
// that it is no date.
date::year_month_day to_ymd(CivilDate d) {
  return date::year{d.year} / date::month{d.month} / date::day{d.day};
}

// Drops the nanoseconds. As they are always added to the seconds, this rounds down, also before
// 1970.
date::sys_seconds to_sys(Instant t) { return date::sys_seconds{std::chrono::seconds{t.seconds}}; }

}  // namespace

bool is_leap_year(int year) { return date::year{year}.is_leap(); }

unsigned days_in_month(int year, unsigned month) {
  if (month < 1 || month > 12) return 0;
  return static_cast<unsigned>((date::year{year} / date::month{month} / date::last).day());
}

bool is_valid_date(CivilDate d) { return to_ymd(d).ok(); }

// Does not check the date; `from_local` and `parse_rfc3339` validate theirs before calling.
std::int64_t days_from_civil(CivilDate d) {
  return date::sys_days{to_ymd(d)}.time_since_epoch().count();
}

CivilDate civil_from_days(std::int64_t days) {
  const date::year_month_day ymd{date::sys_days{date::days{days}}};
  return {static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
          static_cast<unsigned>(ymd.day())};
}

CivilDate add_days(CivilDate d, std::int64_t days) {
  return civil_from_days(days_from_civil(d) + days);
}

unsigned iso_weekday(CivilDate d) {
  return date::weekday{date::sys_days{to_ymd(d)}}.iso_encoding();
}

CivilDate week_monday(CivilDate d) {
  // Monday is 1 and moves by 0 days; Thursday is 4 and moves by -3; Sunday is 7 and moves by -6.
  return add_days(d, 1 - static_cast<std::int64_t>(iso_weekday(d)));
}

// The ISO year can differ from the calendar year near New Year: 2021-01-01, a Friday, gives week
// 53 of 2020.
IsoWeek iso_week(CivilDate d) {
  const iso_week::year_weeknum_weekday w{date::sys_days{to_ymd(d)}};
  return {static_cast<int>(w.year()), static_cast<unsigned>(w.weeknum())};
}

CivilDate utc_date(Instant t) {
  // floor, not a truncating cast: second -1 belongs to day -1, 1969-12-31, where truncation would
  // give day 0.
  return civil_from_days(date::floor<date::days>(to_sys(t)).time_since_epoch().count());
}

Result<Zone> Zone::locate(std::string_view name) {
  // Gives the null-pointer zone, equal to `Zone::utc()`. Zones compare by pointer, so an alias
  // such as "Etc/UTC" found in the database is a different zone to operator==.
  if (name == "UTC") return Zone();
  try {
    return Zone(date::locate_zone(std::string(name)));
  } catch (const std::exception&) {
    return err("unknown time zone");
  }
}

std::string Zone::name() const { return tz_ ? std::string(tz_->name()) : std::string("UTC"); }

LocalDateTime to_local(Instant t, const Zone& zone) {
  std::int64_t offset = 0;
  if (zone.tz()) {
    try {
      offset = zone.tz()->get_info(to_sys(t)).offset.count();
    } catch (const std::exception&) {
      // A failed lookup shows the time in UTC, with a reported offset of 0 to match.
      offset = 0;
    }
  }
  // Local fields may fall a day outside 0000–9999; plain arithmetic handles that.
  const std::int64_t local = t.seconds + offset;
  // Division rounded down, so that the second of the day below stays in 0..86399. For local = -1
  // this gives day -1 and second 86399, which is 23:59:59; plain division would give day 0 and a
  // negative second.
  const std::int64_t days = local >= 0 ? local / 86400 : -((-local + 86399) / 86400);
  const std::int64_t sod = local - days * 86400;
  LocalDateTime out;
  out.date = civil_from_days(days);
  out.hour = static_cast<unsigned>(sod / 3600);
  out.minute = static_cast<unsigned>(sod / 60 % 60);
  out.second = static_cast<unsigned>(sod % 60);
  out.nanosecond = t.nanoseconds;
  out.offset_seconds = static_cast<std::int32_t>(offset);
  return out;
}

std::string zone_abbreviation(Instant t, const Zone& zone) {
  if (!zone.tz()) return "UTC";
  try {
    return zone.tz()->get_info(to_sys(t)).abbrev;
  } catch (const std::exception&) {
    return {};
  }
}

std::string shown_zone_name(Instant t, const Zone& shown, const Zone& computer) {
  if (shown == computer) return {};
  const std::string name = zone_abbreviation(t, shown);
  // Different zones can still read alike: Berlin and Paris in winter are both "CET" at +1 h, so no
  // name is needed. The same offset under another name does count as another clock.
  const bool same_clock = to_local(t, shown).offset_seconds == to_local(t, computer).offset_seconds &&
                          name == zone_abbreviation(t, computer);
  return same_clock ? std::string() : name;
}

namespace {

// The next instant after `t` at which the zone's offset or name may change; none when it never does.
std::optional<Instant> next_zone_change(Instant t, const Zone& zone) {
  if (!zone.tz()) return std::nullopt;
  try {
    const auto end = zone.tz()->get_info(to_sys(t)).end;
    // `end` is the first second after the period in force. One that is not later than `t`, or is
    // the largest representable time, means there is no next change to walk to.
    if (end <= to_sys(t) || end >= date::sys_seconds::max()) return std::nullopt;
    return Instant::from_unix(end.time_since_epoch().count());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<ZoneNameFrom> shown_zone_names(Instant begin, Instant end, const Zone& shown, const Zone& computer) {
  // The list starts with one entry, so `out.back()` below is always valid.
  std::vector<ZoneNameFrom> out{{std::nullopt, shown_zone_name(begin, shown, computer)}};
  Instant t = begin;
  while (true) {
    const std::optional<Instant> a = next_zone_change(t, shown);
    const std::optional<Instant> b = next_zone_change(t, computer);
    if (!a && !b) break;
    // Either zone's change can alter the answer, so the walk stops at whichever comes first.
    const Instant next = !a ? *b : !b ? *a : std::min(*a, *b);
    // Requires progress on each round, so the loop terminates, and leaves out a change exactly at
    // `end`.
    if (next.seconds <= t.seconds || next.seconds >= end.seconds) break;
    t = next;
    std::string name = shown_zone_name(t, shown, computer);
    // When both zones switch together the name may stay the same; such a step adds no entry.
    if (name != out.back().name) out.push_back({t, std::move(name)});
  }
  return out;
}

std::optional<Instant> from_local(CivilDate d, unsigned hour, unsigned minute, unsigned second,
                                  const Zone& zone) {
  if (!is_valid_date(d) || hour > 23 || minute > 59 || second > 59) return std::nullopt;
  // Counts the local fields as if they were UTC; the offset comes off afterwards. 1970-01-02 01:00
  // is 90000, and at +3600 becomes 86400.
  const std::int64_t local = days_from_civil(d) * 86400 + hour * 3600 + minute * 60 + second;
  std::int64_t utc = local;
  if (zone.tz()) {
    try {
      const date::local_seconds ls{std::chrono::seconds{local}};
      const date::local_info info = zone.tz()->get_info(ls);
      if (info.result == date::local_info::nonexistent) return std::nullopt;
      // unique: first is the one answer; ambiguous: first is the earlier (pre-change) offset.
      utc = local - info.first.offset.count();
    } catch (const std::exception&) {
      return std::nullopt;
    }
  }
  // Tested after the offset is applied, since a valid local date near either limit can leave the
  // range in UTC. It is refused here, not clamped as `Instant::from_unix` would.
  if (utc < Instant::kMinSeconds || utc > Instant::kMaxSeconds) return std::nullopt;
  return Instant{utc, 0};
}

}  // namespace ql::time
