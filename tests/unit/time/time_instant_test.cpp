/*
 * Checks ordering, difference, addition and conversion of a time held as seconds plus nanoseconds.
 * The nanoseconds count forward from the second even before 1970, so one nanosecond before the
 * epoch is second -1 with 999999999. Differences drop the fraction toward zero, while additions
 * and conversions that leave the supported range stop at its ends.
 */
#include <gtest/gtest.h>

#include <limits>

#include "core/time/instant.h"

namespace ql::time {
namespace {

Instant at(std::int64_t s, std::int32_t ns = 0) { return Instant{s, ns}; }

TEST(InstantOrder, ComparesSecondsThenNanoseconds) {
  EXPECT_LT(at(-1, 999999999), at(0, 0));
  EXPECT_LT(at(5, 1), at(5, 2));
  EXPECT_GT(at(6, 0), at(5, 999999999));
  EXPECT_EQ(at(7, 3), at(7, 3));
  EXPECT_LT(Instant::min(), Instant::max());
}

// The expected values are for a minus b, in whole seconds and whole milliseconds.
struct Diff {
  Instant a, b;
  std::int64_t seconds, ms;
};

class InstantDiff : public ::testing::TestWithParam<Diff> {};

TEST_P(InstantDiff, TruncatesTowardZero) {
  const Diff& c = GetParam();
  EXPECT_EQ(diff_seconds(c.a, c.b), c.seconds);
  EXPECT_EQ(diff_ms(c.a, c.b), c.ms);
  // Swapping the operands flips the sign exactly (no floor bias).
  EXPECT_EQ(diff_seconds(c.b, c.a), -c.seconds);
  EXPECT_EQ(diff_ms(c.b, c.a), -c.ms);
}

// Second -2 with 500000000 ns is -1.5 s, so the results are -1 and -1500; taking the difference of
// the seconds alone would give -2. The last row spans the whole range and still fits in 64 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, InstantDiff,
    ::testing::Values(Diff{at(10), at(10), 0, 0},
                      Diff{at(11, 500000000), at(10), 1, 1500},       // +1.5 s
                      Diff{at(10), at(11, 500000000), -1, -1500},     // −1.5 s → −1 s
                      Diff{at(0, 400000), at(0), 0, 0},               // 0.4 ms
                      Diff{at(0), at(0, 999999), 0, 0},               // −0.999999 ms
                      Diff{at(1, 0), at(0, 999999999), 0, 0},         // 1 ns across a second
                      Diff{at(0, 1000000), at(-1, 999999999), 0, 1},  // 1.000001 ms
                      Diff{at(-2, 500000000), at(0), -1, -1500},
                      Diff{Instant::max(), Instant::min(), 315569519999, 315569519999999}));

TEST(InstantAdd, MovesAndSaturates) {
  EXPECT_EQ(add_ms(at(10, 0), 1500), at(11, 500000000));
  // Needs a borrow: 1500 ms back from second 10 is 8.5 s, stored as second 8 plus half a second.
  EXPECT_EQ(add_ms(at(10, 0), -1500), at(8, 500000000));
  EXPECT_EQ(add_ms(at(0, 999000000), 1), at(1, 0));
  EXPECT_EQ(add_seconds(at(10, 7), -20), at(-10, 7));
  EXPECT_EQ(add_seconds(Instant::max(), 1), Instant::max());
  EXPECT_EQ(add_seconds(Instant::min(), -1), Instant::min());
  EXPECT_EQ(add_ms(Instant::max(), 1), Instant::max());
  // The extreme arguments make sure the sum is limited without overflowing 64 bits on the way.
  EXPECT_EQ(add_ms(at(0), std::numeric_limits<std::int64_t>::max()), Instant::max());
  EXPECT_EQ(add_ms(at(0), std::numeric_limits<std::int64_t>::min()), Instant::min());
  EXPECT_EQ(add_seconds(at(0), std::numeric_limits<std::int64_t>::max()), Instant::max());
  EXPECT_EQ(add_seconds(at(0), std::numeric_limits<std::int64_t>::min()), Instant::min());
}

TEST(InstantConvert, MillisecondsRoundTrip) {
  // Rounds down, not toward zero, so that the nanosecond part stays positive.
  EXPECT_EQ(Instant::from_unix_ms(-1), at(-1, 999000000));
  EXPECT_EQ(Instant::from_unix_ms(-1).unix_ms(), -1);
  EXPECT_EQ(Instant::from_unix_ms(1740820542123).unix_ms(), 1740820542123);
  EXPECT_EQ(Instant::from_unix(5, -1), at(4, 999999999));
  // Nanoseconds beyond one second carry over: 2500000000 is 2 s and 500000000 ns, so 5 becomes 7.
  EXPECT_EQ(Instant::from_unix(5, 2500000000), at(7, 500000000));
  EXPECT_EQ(Instant::from_unix(std::numeric_limits<std::int64_t>::max(), 0), Instant::max());
  EXPECT_EQ(at(9, 5).whole_seconds(), at(9, 0));
}

TEST(InstantConvert, SystemClockIsNearTheMillisecondCount) {
  const auto now = std::chrono::system_clock::now();
  // This cast truncates toward zero, which equals rounding down for a clock reading after 1970.
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  EXPECT_EQ(from_system(now).unix_ms(), ms);
}

}  // namespace
}  // namespace ql::time
