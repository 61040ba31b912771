#include <gtest/gtest.h>

#include <string>

#include "core/text/lower.h"

namespace ql::text {
namespace {

struct LowerCase {
  std::string in, out;
};

class Lower : public ::testing::TestWithParam<LowerCase> {};

TEST_P(Lower, FullMapping) {
  EXPECT_EQ(to_lower(GetParam().in), GetParam().out);
  EXPECT_EQ(lower_with_map(GetParam().in).text, GetParam().out);
}

INSTANTIATE_TEST_SUITE_P(
    Scripts, Lower,
    ::testing::Values(
        LowerCase{"", ""}, LowerCase{"Hello, WORLD 123!", "hello, world 123!"},
        LowerCase{"\xC3\x80\xC3\x89\xC3\x9E", "\xC3\xA0\xC3\xA9\xC3\xBE"},            // ÀÉÞ → àéþ
        LowerCase{"\xC4\x80\xC5\xB8\xC7\x85", "\xC4\x81\xC3\xBF\xC7\x86"},            // ĀŸǅ → āÿǆ
        LowerCase{"\xC4\xB0", "i\xCC\x87"},                                           // İ → i̇
        LowerCase{"\xE1\xBA\x9E", "\xC3\x9F"},                                        // ẞ → ß
        LowerCase{"\xE2\x84\xAA\xE2\x84\xA6", "k\xCF\x89"},                           // Kelvin, Ohm
        LowerCase{"\xD0\x9C\xD0\x9E\xD0\xA1\xD0\x9A\xD0\x92\xD0\x90\xD0\x81",
                  "\xD0\xBC\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0\xD1\x91"},        // МОСКВАЁ
        LowerCase{"\xD4\xB1\xD5\x80", "\xD5\xA1\xD5\xB0"},                            // Armenian ԱՀ
        LowerCase{"\xE1\x82\xA0\xE1\xB2\x90", "\xE2\xB4\x80\xE1\x83\x90"},            // Georgian Ⴀ, Mtavruli Ა
        LowerCase{"\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},                            // Deseret 𐐀
        // Greek with the final-sigma rule: ΟΔΥΣΣΕΥΣ → οδυσσευς, a lone Σ stays σ.
        LowerCase{"\xCE\x9F\xCE\x94\xCE\xA5\xCE\xA3\xCE\xA3\xCE\x95\xCE\xA5\xCE\xA3",
                  "\xCE\xBF\xCE\xB4\xCF\x85\xCF\x83\xCF\x83\xCE\xB5\xCF\x85\xCF\x82"},
        LowerCase{"\xCE\xA3", "\xCF\x83"}, LowerCase{"\xCE\x91\xCE\xA3 x", "\xCE\xB1\xCF\x82 x"},
        LowerCase{"\xCE\x91\xCE\xA3.", "\xCE\xB1\xCF\x82."},
        LowerCase{"\xCE\x91\xCE\xA3'\xCE\x91", "\xCE\xB1\xCF\x83'\xCE\xB1"},  // ignorable ' then cased
        LowerCase{"\xE4\xB8\xAD\xE6\x96\x87", "\xE4\xB8\xAD\xE6\x96\x87"},      // no case
        LowerCase{"A\xFF" "B", "a\xFF" "b"}));                                // invalid bytes copied

TEST(LowerChar, SimpleMappingOnly) {
  EXPECT_EQ(lower_char(U'A'), U'a');
  EXPECT_EQ(lower_char(U'a'), U'a');
  EXPECT_EQ(lower_char(0x0130), U'i');  // simple mapping; the full one adds U+0307
  EXPECT_EQ(lower_char(0x1E9E), 0xDFu);
  EXPECT_EQ(lower_char(0x0100), 0x0101u);
  EXPECT_EQ(lower_char(0x0101), 0x0101u);  // inside a stride-2 run, not itself upper
  EXPECT_EQ(lower_char(0x10FFFF), 0x10FFFFu);
}

TEST(LowerWithMap, MapPointsBackToOriginalOffsets) {
  // "Aİb": A(1) İ(2) b(1) → "ai̇b": a(1) i(1) U+0307(2) b(1).
  const LoweredText t = lower_with_map("A\xC4\xB0" "b");
  EXPECT_EQ(t.text, "ai\xCC\x87" "b");
  EXPECT_EQ(t.map, (std::vector<std::size_t>{0, 1, 1, 1, 3, 4}));

  // "ẞx": ẞ(3) x(1) → "ßx": ß(2) x(1).
  const LoweredText s = lower_with_map("\xE1\xBA\x9E" "X");
  EXPECT_EQ(s.text, "\xC3\x9F" "x");
  EXPECT_EQ(s.map, (std::vector<std::size_t>{0, 0, 3, 4}));
}

struct Search {
  std::string original;
  std::string needle;    // lower case
  std::string replaced;  // every match replaced by "[name]" in the original
};

class LowerSearch : public ::testing::TestWithParam<Search> {};

// Finds the needle in the lowered copy and replaces the mapped range in the original —
// the use this map exists for.
TEST_P(LowerSearch, MatchesApplyToTheOriginal) {
  const Search& c = GetParam();
  const LoweredText t = lower_with_map(c.original);
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = t.text.find(c.needle); at != std::string::npos;
       at = t.text.find(c.needle, at + c.needle.size())) {
    const auto [first, last] = t.original_range(at, at + c.needle.size());
    out.append(c.original, copied, first - copied);
    out += "[name]";
    copied = last;
  }
  out.append(c.original, copied);
  EXPECT_EQ(out, c.replaced);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LowerSearch,
    ::testing::Values(
        Search{"Hi ANNA and anna", "anna", "Hi [name] and [name]"},
        // Shrinking character before the match: the original offsets differ from the copy's.
        Search{"\xE1\xBA\x9E\xE1\xBA\x9E Straße STRAẞE", "stra\xC3\x9F" "e",
               "\xE1\xBA\x9E\xE1\xBA\x9E [name] [name]"},
        // Growing character before and inside the match.
        Search{"\xC4\xB0\xC4\xB0 \xC4\xB0ZMIR izmir", "i\xCC\x87zmir", "\xC4\xB0\xC4\xB0 [name] izmir"},
        // A match ending inside İ's two-character form widens to the whole İ.
        Search{"X\xC4\xB0Y", "xi", "[name]Y"},
        Search{"no match here", "zzz", "no match here"}));

TEST(LowerWithMap, OriginalRangeEdges) {
  const LoweredText t = lower_with_map("A\xC4\xB0" "b");
  EXPECT_EQ(t.original_range(0, 0), (std::pair<std::size_t, std::size_t>{0, 0}));
  EXPECT_EQ(t.original_range(0, 5), (std::pair<std::size_t, std::size_t>{0, 4}));
  EXPECT_EQ(t.original_range(2, 4), (std::pair<std::size_t, std::size_t>{1, 3}));  // inside İ
  EXPECT_EQ(t.original_range(4, 99), (std::pair<std::size_t, std::size_t>{3, 4}));  // clamped
}

}  // namespace
}  // namespace ql::text
