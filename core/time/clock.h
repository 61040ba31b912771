#pragma once
// The injectable clock: every rule that needs "now" asks a Clock, so tests can fix time.
#include <chrono>
#include <mutex>
#include <string_view>

#include "core/result.h"
#include "core/time/calendar.h"
#include "core/time/instant.h"

namespace ql::time {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant utc_now() const = 0;
  // Time on a clock that never jumps; only differences mean something.
  virtual std::chrono::nanoseconds monotonic() const = 0;
  virtual Zone local_zone() const = 0;
};

// The computer's clocks and its time zone: the TZ variable when it names a zone of the tz
// database (a leading ':' and a ".../zoneinfo/" path prefix are accepted), else
// /etc/localtime, else UTC.
class SystemClock final : public Clock {
 public:
  Instant utc_now() const override;
  std::chrono::nanoseconds monotonic() const override;
  Zone local_zone() const override;
};

// Resolves the zone the way SystemClock does, from the given TZ value (nullptr: unset).
Zone zone_from_tz_variable(const char* tz_value);

// A clock for tests: set, advance and re-zone at will. Thread-safe.
class FakeClock final : public Clock {
 public:
  explicit FakeClock(Instant start = Instant{}, Zone zone = Zone()) : now_(start), zone_(zone) {}

  Instant utc_now() const override;
  std::chrono::nanoseconds monotonic() const override;
  Zone local_zone() const override;

  void set_utc(Instant t);  // the monotonic clock does not move (a wall-clock jump)
  void set_monotonic(std::chrono::nanoseconds value);
  // Moves both clocks forward (or back, with a negative value for the UTC clock only).
  void advance(std::chrono::nanoseconds by);
  Result<void> set_zone(std::string_view name);
  void set_zone(Zone zone);

 private:
  mutable std::mutex mu_;
  Instant now_;
  std::chrono::nanoseconds mono_{0};
  Zone zone_;
};

}  // namespace ql::time
