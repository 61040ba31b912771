/*
 * Checks reading and writing of RFC 3339 timestamps through tables of accepted, refused and
 * written forms. The reader turns a local time and its zone into UTC seconds plus nanoseconds, or
 * returns a short error text. It accepts more spellings than the writer produces: the writer uses
 * only T, Z and a fraction of none, three, six or nine digits. The writer's rows are also read
 * back, so the two sides must agree to the nanosecond.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/time/rfc3339.h"

namespace ql::time {
namespace {

// 2025-03-01T09:15:42Z
constexpr std::int64_t kRef = 1740820542;

// The seconds are in UTC, after the offset has been taken off, and nanos is the part after the
// decimal point.
struct Accepted {
  const char* text;
  std::int64_t seconds;
  std::int32_t nanos;
};

class Rfc3339Accepted : public ::testing::TestWithParam<Accepted> {};

TEST_P(Rfc3339Accepted, ReadsToUtc) {
  const Accepted& c = GetParam();
  const auto r = parse_rfc3339(c.text);
  // Stops here on an error, since the lines below read the value, and prints the error text with
  // the input.
  ASSERT_TRUE(r.ok()) << c.text << ": " << r.error();
  EXPECT_EQ(r->seconds, c.seconds) << c.text;
  EXPECT_EQ(r->nanoseconds, c.nanos) << c.text;
}

// The offset is subtracted from the local time: 14:45:42+05:30 is 09:15:42 in UTC, and
// 00:45:42+15:30 on 2 March falls back to 09:15:42 on 1 March. Fraction digits count by position,
// so .5 is 500000000 ns. Digits after the ninth are cut, not rounded: .1234567899 stays at
// 123456789, and twelve nines do not carry into the next second. The leap second
// 2016-12-31T23:59:60Z gives the same number as 2017-01-01T00:00:00Z.
INSTANTIATE_TEST_SUITE_P(
    Forms, Rfc3339Accepted,
    ::testing::Values(
        // The same instant written every accepted way.
        Accepted{"2025-03-01T09:15:42Z", kRef, 0}, Accepted{"2025-03-01t09:15:42z", kRef, 0},
        Accepted{"2025-03-01 09:15:42UTC", kRef, 0}, Accepted{"2025-03-01 09:15:42 utc", kRef, 0},
        Accepted{"2025-03-01T09:15:42 uTc", kRef, 0},
        Accepted{"2025-03-01T14:45:42+05:30", kRef, 0}, Accepted{"2025-03-01T14:45:42+0530", kRef, 0},
        Accepted{"2025-03-01T04:15:42-05:00", kRef, 0}, Accepted{"2025-03-01T09:15:42-00:00", kRef, 0},
        // Offset moves the local time across a day boundary.
        Accepted{"2025-03-02T00:45:42+15:30", kRef, 0}, Accepted{"2025-02-28T09:16:42-23:59", kRef, 0},
        // White space before and after the zone.
        Accepted{"2025-03-01T09:15:42 Z", kRef, 0}, Accepted{"2025-03-01T09:15:42\t+00:00 ", kRef, 0},
        Accepted{"2025-03-01T09:15:42Z \n", kRef, 0},
        Accepted{"2025-03-01T09:15:42\xC2\xA0Z\xE3\x80\x80", kRef, 0},  // U+00A0, U+3000
        // Fractions of 1..12 digits: nanoseconds kept, the rest truncated.
        Accepted{"2025-03-01T09:15:42.5Z", kRef, 500000000},
        Accepted{"2025-03-01T09:15:42.12Z", kRef, 120000000},
        Accepted{"2025-03-01T09:15:42.123Z", kRef, 123000000},
        Accepted{"2025-03-01T09:15:42.1234Z", kRef, 123400000},
        Accepted{"2025-03-01T09:15:42.12345Z", kRef, 123450000},
        Accepted{"2025-03-01T09:15:42.123456Z", kRef, 123456000},
        Accepted{"2025-03-01T09:15:42.1234567Z", kRef, 123456700},
        Accepted{"2025-03-01T09:15:42.12345678Z", kRef, 123456780},
        Accepted{"2025-03-01T09:15:42.123456789Z", kRef, 123456789},
        Accepted{"2025-03-01T09:15:42.1234567899Z", kRef, 123456789},
        Accepted{"2025-03-01T09:15:42.12345678999Z", kRef, 123456789},
        Accepted{"2025-03-01T09:15:42.999999999999Z", kRef, 999999999},
        Accepted{"2025-03-01T14:45:42.250+05:30", kRef, 250000000},
        // Calendar edges.
        Accepted{"0000-01-01T00:00:00Z", Instant::kMinSeconds, 0},
        Accepted{"9999-12-31T23:59:59.999999999Z", Instant::kMaxSeconds, 999999999},
        Accepted{"1969-12-31T23:59:59Z", -1, 0}, Accepted{"1970-01-01T00:00:00Z", 0, 0},
        Accepted{"2024-02-29T00:00:00Z", 1709164800, 0},
        Accepted{"2000-02-29T00:00:00Z", 951782400, 0},
        // A leap second reads as the first second of the next minute.
        Accepted{"2016-12-31T23:59:60Z", 1483228800, 0}));

// The reason is only for the failure message; the test does not compare it with the error that is
// returned.
struct Refused {
  const char* text;
  const char* why;
};

class Rfc3339Refused : public ::testing::TestWithParam<Refused> {};

TEST_P(Rfc3339Refused, GivesAnError) {
  const auto r = parse_rfc3339(GetParam().text);
  // If a bad input is accepted, the message shows the seconds it was read as.
  ASSERT_FALSE(r.ok()) << GetParam().why << ": read as " << r->seconds;
  EXPECT_FALSE(r.error().empty());
}

// Several rows sit one step past an accepted form: offset 24:00 after 23:59, second 61 after the
// leap second 60, two spaces after one. The year limits apply to the UTC result, not to the
// written date: 0000-01-01T00:30:00+01:00 has a valid date but lands at 23:30 on the day before
// year 0 begins. White space is allowed around the zone but not before the date.
INSTANTIATE_TEST_SUITE_P(
    Forms, Rfc3339Refused,
    ::testing::Values(
        Refused{"", "empty"}, Refused{"2025-03-01", "date alone"},
        Refused{"2025-03-01T", "separator without time"},
        Refused{"2025-03-01T09:15:42", "no zone"}, Refused{"2025-03-01T09:15:42 ", "blank instead of zone"},
        Refused{"2025-03-01T09:15Z", "no seconds"}, Refused{"2025-03-01T09:15:42.Z", "dot without digits"},
        Refused{"2025-03-01T09:15:42+24:00", "offset of 24 h"},
        Refused{"2025-03-01T09:15:42+99:00", "offset far out"},
        Refused{"2025-03-01T09:15:42+05:60", "offset minutes"}, Refused{"2025-03-01T09:15:42+5:30", "one-digit hour"},
        Refused{"2025-03-01T09:15:42+05", "offset without minutes"},
        Refused{"2025-03-01T09:15:42Zx", "trailing garbage"}, Refused{"2025-03-01T09:15:42Z Z", "zone twice"},
        Refused{"2025-03-01T09:15:42+05:30:00", "offset with seconds"},
        Refused{"2025-03-01T09:15:42GMT", "other zone name"}, Refused{"2025-03-01T09:15:42UT", "truncated UTC"},
        Refused{"2025-03-01X09:15:42Z", "bad separator"}, Refused{"2025-03-01  09:15:42Z", "two spaces"},
        Refused{" 2025-03-01T09:15:42Z", "leading blank"}, Refused{"25-03-01T09:15:42Z", "short year"},
        Refused{"2025-3-01T09:15:42Z", "one-digit month"}, Refused{"2025-13-01T00:00:00Z", "month 13"},
        Refused{"2025-00-01T00:00:00Z", "month 0"}, Refused{"2025-02-29T00:00:00Z", "not a leap year"},
        Refused{"1900-02-29T00:00:00Z", "century not leap"}, Refused{"2025-04-31T00:00:00Z", "April 31"},
        Refused{"2025-03-00T00:00:00Z", "day 0"}, Refused{"2025-03-01T24:00:00Z", "hour 24"},
        Refused{"2025-03-01T23:60:00Z", "minute 60"}, Refused{"2025-03-01T23:59:61Z", "second 61"},
        Refused{"0000-01-01T00:30:00+01:00", "before year 0 in UTC"},
        Refused{"9999-12-31T23:30:00-01:00", "after year 9999 in UTC"},
        Refused{"2025-03-01T09:15:42\xEF\xBC\xBA", "full-width Z"}));

// Compares the exact wording, so changing a message means changing this test. The texts separate
// input that ends too early, a wrong character where a zone should be, characters left over after
// a complete timestamp, and a well-formed value outside its range. A missing zone counts as an
// early end.
TEST(Rfc3339Errors, TextsAreShortAndHuman) {
  EXPECT_EQ(parse_rfc3339("").error(), "premature end of input");
  EXPECT_EQ(parse_rfc3339("2025-03-01").error(), "premature end of input");
  EXPECT_EQ(parse_rfc3339("2025-03-01T09:15:42").error(), "premature end of input");
  EXPECT_EQ(parse_rfc3339("2025-03-01T09:15:42Q").error(), "input contains invalid characters");
  EXPECT_EQ(parse_rfc3339("2025-03-01T09:15:42Z!").error(), "trailing input");
  EXPECT_EQ(parse_rfc3339("2025-03-01T09:15:42+24:00").error(), "input is out of range");
}

// An instant with the one text the writer must give for it.
struct Written {
  std::int64_t seconds;
  std::int32_t nanos;
  const char* text;
};

class Rfc3339Writer : public ::testing::TestWithParam<Written> {};

TEST_P(Rfc3339Writer, WritesShortestExactFraction) {
  const Written& c = GetParam();
  EXPECT_EQ(format_rfc3339(Instant{c.seconds, c.nanos}), c.text);
  // Everything written reads back to the same instant.
  const auto back = parse_rfc3339(c.text);
  // Must hold before the result is dereferenced below.
  ASSERT_TRUE(back.ok());
  // The extra parentheses are needed: the preprocessor does not group by braces, so the comma
  // inside them would split the macro's arguments.
  EXPECT_EQ(*back, (Instant{c.seconds, c.nanos}));
}

// The row at second -1 checks that the fraction counts forward before 1970 too: 999 ms after
// 23:59:59 is 23:59:59.999. The smallest and largest instants must be writable with four-digit
// years. The last row is the day after 29 February 2000, which exists because 2000 is divisible by
// 400.
INSTANTIATE_TEST_SUITE_P(
    Fractions, Rfc3339Writer,
    ::testing::Values(Written{kRef, 0, "2025-03-01T09:15:42Z"},
                      Written{kRef, 500000000, "2025-03-01T09:15:42.500Z"},
                      Written{kRef, 1000000, "2025-03-01T09:15:42.001Z"},
                      Written{kRef, 123456000, "2025-03-01T09:15:42.123456Z"},
                      Written{kRef, 1000, "2025-03-01T09:15:42.000001Z"},
                      Written{kRef, 123456789, "2025-03-01T09:15:42.123456789Z"},
                      Written{kRef, 1, "2025-03-01T09:15:42.000000001Z"},
                      Written{-1, 999000000, "1969-12-31T23:59:59.999Z"},
                      Written{0, 0, "1970-01-01T00:00:00Z"},
                      Written{Instant::kMinSeconds, 0, "0000-01-01T00:00:00Z"},
                      Written{Instant::kMaxSeconds, 999999999, "9999-12-31T23:59:59.999999999Z"},
                      Written{951868800, 0, "2000-03-01T00:00:00Z"}));

}  // namespace
}  // namespace ql::time
