/*
 * Checks the text keys that name a class at a time: "c", the class number, a compact UTC time to
 * the minute, and an optional "-s" with a child number. Parsing gives back the parts or nothing at
 * all, and formatting builds the same text from them. The compact time has its own pair of
 * functions, tested apart, and cutting a key down to its base works on plain text without parsing
 * it.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/history/history.h"
#include "core/time/rfc3339.h"

namespace ql::history {
namespace {

Instant at(const char* rfc3339) { return *time::parse_rfc3339(rfc3339); }

TEST(SessionKeyTest, ParsesTheKeyForms) {
  // Numbers may have one plus sign or leading zeros and may reach the 64-bit limit, but one more
  // is refused. Dates must exist: 29 February passes in 2024 and fails in 2023. The letters are
  // case-sensitive, and a trailing space or a second suffix fails the whole key.
  const struct {
    const char* text;
    std::optional<SessionKey> expected;
  } cases[] = {
      {"c12-20250101T0930Z", SessionKey{12, at("2025-01-01T09:30:00Z"), std::nullopt}},
      {"c123-20261110T1100Z-s901", SessionKey{123, at("2026-11-10T11:00:00Z"), 901}},
      {"c+7-20240229T2359Z-s+0", SessionKey{7, at("2024-02-29T23:59:00Z"), 0}},
      {"c007-00000101T0000Z", SessionKey{7, at("0000-01-01T00:00:00Z"), std::nullopt}},
      {"c18446744073709551615-99991231T2359Z-s18446744073709551615",
       SessionKey{18446744073709551615ull, at("9999-12-31T23:59:00Z"), 18446744073709551615ull}},
      // Failures.
      {"c12-20250101T0930Z-s", std::nullopt},
      {"x12-20250101T0930Z", std::nullopt},
      {"C12-20250101T0930Z", std::nullopt},
      {"c-20250101T0930Z", std::nullopt},
      {"c12", std::nullopt},
      {"c12-", std::nullopt},
      {"", std::nullopt},
      {"c", std::nullopt},
      {"c+-20250101T0930Z", std::nullopt},
      {"c-5-20250101T0930Z", std::nullopt},
      {"c1a-20250101T0930Z", std::nullopt},
      {"c 12-20250101T0930Z", std::nullopt},
      {"c18446744073709551616-20250101T0930Z", std::nullopt},
      {"c12-20250101T0930Z-s18446744073709551616", std::nullopt},
      {"c12-20250101T0930Z-s9x", std::nullopt},
      {"c12-20250101T0930Z-s-s9", std::nullopt},
      {"c12-20250101T0930Z-x9", std::nullopt},
      {"c12-20250101T0930Z ", std::nullopt},
      {"c12-20250101T093000Z", std::nullopt},
      {"c12-20250101t0930Z", std::nullopt},
      {"c12-20250101T0930z", std::nullopt},
      {"c12-20250230T0930Z", std::nullopt},
      {"c12-20230229T0930Z", std::nullopt},
      {"c12-20251301T0930Z", std::nullopt},
      {"c12-20250101T2400Z", std::nullopt},
      {"c12-20250101T0960Z", std::nullopt},
      {"c12-2025-01-01T09:30Z", std::nullopt},
      {"c12-+2025101T0930Z", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_session_key(c.text), c.expected) << c.text;
}

TEST(SessionKeyTest, FormatsKeysThatParseBack) {
  const SessionKey plain{123, at("2026-11-10T11:00:00Z"), std::nullopt};
  EXPECT_EQ(format_session_key(plain), "c123-20261110T1100Z");
  const SessionKey child{5, at("2025-01-01T09:05:00Z"), 7};
  EXPECT_EQ(format_session_key(child), "c5-20250101T0905Z-s7");
  // Holds for times on a whole minute; with seconds the parsed start would differ from the one put
  // in.
  EXPECT_EQ(parse_session_key(format_session_key(child)), child);
  // Seconds are not part of a key.
  EXPECT_EQ(format_compact_time(at("2025-03-04T05:06:59.5Z")), "20250304T0506Z");
  // One minute before the epoch, where the count of seconds is negative.
  EXPECT_EQ(format_compact_time(at("1969-12-31T23:59:00Z")), "19691231T2359Z");
  EXPECT_EQ(format_compact_time(at("0001-02-03T04:05:00Z")), "00010203T0405Z");
}

TEST(SessionKeyTest, CompactTimeIsExact) {
  EXPECT_EQ(parse_compact_time("20250101T0930Z"), at("2025-01-01T09:30:00Z"));
  EXPECT_EQ(parse_compact_time("19700101T0000Z"), (Instant{0, 0}));
  // Each text breaks one rule: a digit or the final Z missing, a space for the T, one character
  // too many, a letter O in place of a zero, month 00 or day 00.
  for (const char* bad : {"", "2025010T0930Z", "20250101T0930", "20250101 0930Z", "20250101T930Z",
                          "20250101T0930ZZ", "2025O101T0930Z", "20250001T0930Z", "20250100T0930Z"}) {
    EXPECT_EQ(parse_compact_time(bad), std::nullopt) << bad;
  }
}

TEST(SessionKeyTest, KeyBase) {
  const struct {
    const char* key;
    const char* base;
  } cases[] = {
      {"c123-20261110T1100Z-s901", "c123-20261110T1100Z"},
      {"c123-20261110T1100Z", "c123-20261110T1100Z"},
      {"c1-x-s2-s3", "c1-x"},
      {"-s5", ""},
      {"demo-3-c1-20250101T0900Z", "demo-3-c1-20250101T0900Z"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(key_base(c.key), c.base) << c.key;
}

}  // namespace
}  // namespace ql::history
