#pragma once
// A point in UTC time with nanosecond precision for the years 0000–9999.
// (std::chrono::sys_time<nanoseconds> overflows after 2262, too early for dates a server
// or a file may carry.)
#include <chrono>
#include <compare>
#include <cstdint>

namespace ql::time {

struct Instant {
  std::int64_t seconds = 0;     // since 1970-01-01T00:00:00Z, negative before
  std::int32_t nanoseconds = 0; // 0..999'999'999, always added to `seconds`

  // 0000-01-01T00:00:00Z and 9999-12-31T23:59:59.999999999Z.
  static constexpr std::int64_t kMinSeconds = -62167219200;
  static constexpr std::int64_t kMaxSeconds = 253402300799;
  static constexpr Instant min() { return {kMinSeconds, 0}; }
  static constexpr Instant max() { return {kMaxSeconds, 999'999'999}; }

  // Builds an instant from a second count and any nanosecond count (normalised),
  // saturated to [min(), max()].
  static Instant from_unix(std::int64_t seconds, std::int64_t nanoseconds = 0);
  static Instant from_unix_ms(std::int64_t milliseconds);

  // Milliseconds since 1970, rounded toward negative infinity.
  std::int64_t unix_ms() const;
  // The same instant with its fraction of a second dropped.
  constexpr Instant whole_seconds() const { return {seconds, 0}; }

  friend constexpr auto operator<=>(const Instant&, const Instant&) = default;
};

// a − b, truncated toward zero (−1.5 s gives −1 s and −1500 ms).
std::int64_t diff_seconds(Instant a, Instant b);
std::int64_t diff_ms(Instant a, Instant b);

// Saturating at Instant::min() / Instant::max().
Instant add_seconds(Instant t, std::int64_t seconds);
Instant add_ms(Instant t, std::int64_t milliseconds);

// Conversion from/to the system clock's time point (nanosecond resolution covers 1678–2262,
// which holds every time the system clock can report).
Instant from_system(std::chrono::system_clock::time_point tp);

}  // namespace ql::time
