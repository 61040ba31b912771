#include "core/time/instant.h"

namespace ql::time {

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// Seconds beyond which any further offset saturates; keeps the arithmetic far from
// int64 overflow.
constexpr std::int64_t kSpan = Instant::kMaxSeconds - Instant::kMinSeconds + 1;

}  // namespace

Instant Instant::from_unix(std::int64_t secs, std::int64_t nanos) {
  std::int64_t carry = nanos / kNanosPerSecond;
  std::int64_t rem = nanos % kNanosPerSecond;
  if (rem < 0) {
    rem += kNanosPerSecond;
    --carry;
  }
  if (secs < kMinSeconds - kSpan || secs > kMaxSeconds + kSpan) return secs < 0 ? min() : max();
  const std::int64_t total = secs + carry;  // |carry| <= ~9.2e9, no overflow with the check above
  if (total < kMinSeconds) return min();
  if (total > kMaxSeconds) return max();
  return {total, static_cast<std::int32_t>(rem)};
}

Instant Instant::from_unix_ms(std::int64_t ms) {
  std::int64_t secs = ms / 1000;
  std::int64_t rem = ms % 1000;
  if (rem < 0) {
    rem += 1000;
    --secs;
  }
  return from_unix(secs, rem * 1'000'000);
}

std::int64_t Instant::unix_ms() const { return seconds * 1000 + nanoseconds / 1'000'000; }

std::int64_t diff_seconds(Instant a, Instant b) {
  std::int64_t s = a.seconds - b.seconds;
  const std::int64_t n = std::int64_t{a.nanoseconds} - b.nanoseconds;
  // Bring the nanosecond part to the sign of the whole difference, then drop it.
  if (s > 0 && n < 0) return s - 1;
  if (s < 0 && n > 0) return s + 1;
  return s;
}

std::int64_t diff_ms(Instant a, Instant b) {
  const std::int64_t s = a.seconds - b.seconds;  // within ±3.2e11, so *1000 fits
  const std::int64_t n = std::int64_t{a.nanoseconds} - b.nanoseconds;
  // a − b = s seconds + n nanoseconds (|n| < 1e9); truncate the sum toward zero.
  std::int64_t ms = s * 1000 + n / 1'000'000;
  const std::int64_t sub = n % 1'000'000;
  // Integer division already truncated n toward zero; correct when s and n disagree in sign.
  if (ms > 0 && sub < 0) --ms;
  if (ms < 0 && sub > 0) ++ms;
  return ms;
}

Instant add_seconds(Instant t, std::int64_t secs) {
  if (secs > kSpan) return Instant::max();
  if (secs < -kSpan) return Instant::min();
  return Instant::from_unix(t.seconds + secs, t.nanoseconds);
}

Instant add_ms(Instant t, std::int64_t ms) {
  const std::int64_t secs = ms / 1000;
  const std::int64_t rem = ms % 1000;
  if (secs > kSpan) return Instant::max();
  if (secs < -kSpan) return Instant::min();
  return Instant::from_unix(t.seconds + secs, t.nanoseconds + rem * 1'000'000);
}

Instant from_system(std::chrono::system_clock::time_point tp) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(tp.time_since_epoch());
  return Instant::from_unix(0, ns.count());
}

}  // namespace ql::time
