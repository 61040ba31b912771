#pragma once
// Moving the built-in example feeds to the present: every time in the tree shifts by the same
// amount so that `server_time` becomes now and the example's classes, calls and alerts keep
// their distance from it.
#include <cstdint>

#include "core/json/value.h"
#include "core/time/instant.h"

namespace ql::feed {

// A signed shift at nanosecond precision: seconds + nanoseconds (|nanoseconds| < 1e9). Kept
// as two parts because the years 0000–9999 span more nanoseconds than 64 bits hold.
struct TimeShift {
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;
};

// a − b at full precision.
TimeShift time_shift(time::Instant a, time::Instant b);

// Object members named "server_time" or ending in "_at" are times; a string under such a name
// that reads as RFC 3339 is replaced by that instant plus `delta`, written in UTC with whole
// seconds ("2026-11-12T08:18:30Z"; a fraction is cut off). Everything else, including a time
// member that does not read, is searched below and otherwise left alone. Results beyond the
// years 0000–9999 stop at the nearest end of that range.
void shift_time_fields(json::Value& value, TimeShift delta);

// Shifts every time of `tree` by now − its top-level `server_time`. A tree that is not an
// object, or whose `server_time` is missing, not a string or not a time, stays unchanged.
void rebase_feed_times(json::Value& tree, time::Instant now);

}  // namespace ql::feed
