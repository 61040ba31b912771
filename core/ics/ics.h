#pragma once
// Text helpers of the calendar (iCalendar, RFC 5545) export.
#include <cstddef>
#include <string>
#include <string_view>

#include "core/time/instant.h"

namespace ql::ics {

// Longest physical line, in octets, without its CR LF.
inline constexpr std::size_t kMaxLineOctets = 75;

// A property value: control characters dropped (line feeds kept), then "\" ";" "," written
// with a backslash before them and each line feed as "\n". Not folded; colons are not
// escaped. Invalid UTF-8 becomes U+FFFD.
std::string ics_escape(std::string_view text);

// "%Y%m%dT%H%M%SZ" in UTC, e.g. 20261110T110000Z.
std::string format_ics_time(time::Instant t);

// One content line folded to physical lines of at most 75 octets: CR LF and a space go in
// before the character that would pass the limit, and the space counts towards the new line.
// A multi-byte character is never split. No CR LF is added at the end.
std::string fold_ics_line(std::string_view line);

}  // namespace ql::ics
