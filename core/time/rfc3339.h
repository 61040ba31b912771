#pragma once
// The one RFC 3339 reader and writer of the program.
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/time/instant.h"

namespace ql::time {

// Relaxed RFC 3339 reading:
//   YYYY-MM-DD, then 'T', 't' or one space, then HH:MM:SS with an optional fraction of any
//   length (nanoseconds kept, further digits truncated), then optional white space, then
//   the zone — 'Z', 'z', "UTC" in any letter case, or ±hh[:]mm (two-digit hours and minutes,
//   below 24 h) — then optional white space and nothing else.
// The zone is required. Day and month are checked against the calendar (leap years).
// A leap second (second 60) is read as the first second of the next minute, which is what
// it means on a clock that, like this program's, has no leap seconds.
// Results outside the years 0000–9999 in UTC are refused. The result is in UTC.
Result<Instant> parse_rfc3339(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ", with a fraction only when it is not zero: 3, 6 or 9 digits, the
// shortest of those that is exact.
std::string format_rfc3339(Instant t);

}  // namespace ql::time
