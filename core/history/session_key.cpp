/*
 * Converts between session keys and their parts. Parsing splits the text at its separators, checks
 * the pieces strictly and gives nothing if one fails; formatting writes the pieces back in the
 * same order. Times are handled in UTC at minute precision, so a start with seconds does not
 * survive a round trip.
 */
#include <cstdio>

#include "core/history/history.h"
#include "core/time/calendar.h"

namespace ql::history {

std::optional<std::uint64_t> parse_u64(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, as unsigned arithmetic would wrap silently. With v =
    // 1844674407370955161, a next digit of 5 reaches exactly UINT64_MAX and passes, while 6 is
    // refused.
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

namespace {

// Does no bounds check: the caller must ensure that from + count lies within s, as the length test
// in parse_compact_time does.
bool digits(std::string_view s, std::size_t from, std::size_t count, unsigned& out) {
  out = 0;
  for (std::size_t i = from; i < from + count; ++i) {
    const char c = s[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<unsigned>(c - '0');
  }
  return true;
}

}  // namespace

std::optional<Instant> parse_compact_time(std::string_view s) {
  // yyyymmddTHHMMZ
  if (s.size() != 14 || s[8] != 'T' || s[13] != 'Z') return std::nullopt;
  unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0;
  if (!digits(s, 0, 4, year) || !digits(s, 4, 2, month) || !digits(s, 6, 2, day) || !digits(s, 9, 2, hour) ||
      !digits(s, 11, 2, minute)) {
    return std::nullopt;
  }
  const time::CivilDate date{static_cast<int>(year), month, day};
  if (!time::is_valid_date(date) || hour > 23 || minute > 59) return std::nullopt;
  return Instant{time::days_from_civil(date) * 86400 + hour * 3600 + minute * 60, 0};
}

std::string format_compact_time(Instant t) {
  const time::CivilDate d = time::utc_date(t);
  std::int64_t of_day = t.seconds % 86400;
  // The remainder takes the sign of the dividend, so one minute before 1970 gives −60, which
  // becomes 86340 and prints as 2359.
  if (of_day < 0) of_day += 86400;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02dZ", d.year, d.month, d.day, static_cast<int>(of_day / 3600),
                static_cast<int>(of_day % 3600 / 60));
  return buf;
}

std::string format_session_key(const SessionKey& key) {
  // Appended piece by piece: GCC 12 at -O2/-O3 reports a false -Wrestrict on chained operator+.
  std::string s = "c";
  s += std::to_string(key.class_id);
  s += '-';
  s += format_compact_time(key.start);
  if (key.student_id) {
    s += "-s";
    s += std::to_string(*key.student_id);
  }
  return s;
}

std::optional<SessionKey> parse_session_key(std::string_view text) {
  if (text.empty() || text.front() != 'c') return std::nullopt;
  std::string_view rest = text.substr(1);
  const std::size_t dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0) return std::nullopt;
  const std::string_view class_part = rest.substr(0, dash);
  std::string_view time_part = rest.substr(dash + 1);

  SessionKey key;
  // The child suffix comes off first because the time parser accepts exactly 14 characters; a
  // suffix without a valid number rejects the whole key.
  if (const std::size_t s = time_part.find("-s"); s != std::string_view::npos) {
    key.student_id = parse_u64(time_part.substr(s + 2));
    if (!key.student_id) return std::nullopt;
    time_part = time_part.substr(0, s);
  }
  const std::optional<Instant> start = parse_compact_time(time_part);
  const std::optional<std::uint64_t> class_id = parse_u64(class_part);
  if (!start || !class_id) return std::nullopt;
  key.class_id = *class_id;
  key.start = *start;
  return key;
}

// Without a suffix find gives npos, and substr then takes the whole key.
std::string_view key_base(std::string_view key) { return key.substr(0, key.find("-s")); }

}  // namespace ql::history
