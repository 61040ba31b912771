/*
 * Builds the pieces of a calendar export: escaped property values, UTC time stamps and folded
 * content lines, walking text one decoded character at a time so that a multi-byte sequence stays
 * whole.
 */
#include <cstdio>

#include "core/ics/ics.h"
#include "core/text/controls.h"
#include "core/text/utf8.h"
#include "core/time/calendar.h"

namespace ql::ics {

std::string ics_escape(std::string_view input) {
  std::string out;
  out.reserve(input.size() + 8);
  for (std::size_t i = 0; i < input.size();) {
    const text::DecodedChar c = text::decode_at(input, i);
    i += c.length;
    switch (c.scalar) {
      case '\n': out += "\\n"; break;
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      default:
        if (!text::is_control(c.scalar)) text::append_utf8(out, c.scalar);
    }
  }
  return out;
}

std::string format_ics_time(time::Instant t) {
  constexpr std::int64_t kDay = 86400;
  std::int64_t days = t.seconds / kDay;
  std::int64_t rest = t.seconds % kDay;
  // Division rounds towards zero, so a time before 1970 needs moving to the day below: -1 second
  // gives day 0 and rest -1, corrected to day -1 and rest 86399, which is 23:59:59.
  if (rest < 0) {
    rest += kDay;
    --days;
  }
  const time::CivilDate d = time::civil_from_days(days);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d%02u%02uT%02d%02d%02dZ", d.year, d.month, d.day,
                static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return buf;
}

std::string fold_ics_line(std::string_view line) {
  std::string out;
  out.reserve(line.size() + line.size() / 24 + 3);
  std::size_t physical = 0;
  for (std::size_t i = 0; i < line.size();) {
    const std::size_t len = text::decode_at(line, i).length;
    if (physical + len > kMaxLineOctets) {
      out += "\r\n ";
      // The space just written is already one octet of the new line, which leaves 74 for content.
      physical = 1;
    }
    out.append(line.substr(i, len));
    physical += len;
    i += len;
  }
  return out;
}

}  // namespace ql::ics
