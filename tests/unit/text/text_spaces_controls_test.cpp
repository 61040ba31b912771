/*
 * Checks the white space and control character helpers against hand-written UTF-8, with a table
 * per family that feeds one input to several functions. The rows show that the helpers judge
 * decoded characters, not single bytes: U+00A0 and U+0080 share the lead byte C2, yet only the
 * second is a control. Bytes that are not valid UTF-8 pass through unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text/controls.h"
#include "core/text/spaces.h"
#include "core/text/utf8.h"

namespace ql::text {
namespace {

TEST(WhiteSpace, ExactlyTheUnicodeSet) {
  const char32_t spaces[] = {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x20, 0x85, 0xA0, 0x1680,
                             0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007,
                             0x2008, 0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
  int count = 0;
  // Scans the whole Basic Multilingual Plane. The 25 hits equal the length of the list above, so
  // once the listed characters pass too, nothing else in this range can be white space.
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (is_white_space(c)) ++count;
  }
  EXPECT_EQ(count, 25);
  for (char32_t c : spaces) EXPECT_TRUE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  // Look-alikes that are not White_Space.
  for (char32_t c : {U'\x200B', U'\x180E', U'\xFEFF', U'\x08', U'\x1F', U'\x2060'}) {
    EXPECT_FALSE(is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
}

// The last two fields are named after the side that is trimmed: for " a b ", start is "a b " and
// end is " a b".
struct TrimCase {
  std::string in, both, start, end;
};

class Trim : public ::testing::TestWithParam<TrimCase> {};

TEST_P(Trim, RemovesWhiteSpaceOnly) {
  EXPECT_EQ(trim(GetParam().in), GetParam().both);
  EXPECT_EQ(trim_start(GetParam().in), GetParam().start);
  EXPECT_EQ(trim_end(GetParam().in), GetParam().end);
}

// These are plain string literals, so neighbours in a row join into one string.
#define NBSP "\xC2\xA0"
#define IDSP "\xE3\x80\x80"   // U+3000
#define NEL "\xC2\x85"        // U+0085
#define EMSP "\xE2\x80\x83"   // U+2003
#define LSEP "\xE2\x80\xA8"   // U+2028
#define NNBSP "\xE2\x80\xAF"  // U+202F
#define ZWSP "\xE2\x80\x8B"   // U+200B, not White_Space
INSTANTIATE_TEST_SUITE_P(
    Cases, Trim,
    ::testing::Values(TrimCase{"", "", "", ""}, TrimCase{" \t\r\n", "", "", ""},
                      TrimCase{" a b ", "a b", "a b ", " a b"},
                      TrimCase{NBSP IDSP "x" NEL EMSP, "x", "x" NEL EMSP, NBSP IDSP "x"},
                      TrimCase{LSEP "\xE1\x9A\x80" "x" NNBSP "\xE2\x81\x9F", "x",
                               "x" NNBSP "\xE2\x81\x9F", LSEP "\xE1\x9A\x80" "x"},
                      TrimCase{ZWSP "x" ZWSP, ZWSP "x" ZWSP, ZWSP "x" ZWSP, ZWSP "x" ZWSP},
                      TrimCase{" \xFF ", "\xFF", "\xFF ", " \xFF"}));

TEST(Blank, OnlyWhiteSpace) {
  EXPECT_TRUE(is_blank(""));
  EXPECT_TRUE(is_blank(NBSP " \t" IDSP));
  EXPECT_FALSE(is_blank(" . "));
}

// has_keep is true only if a control other than tab, LF or CR is present: "a\tb\nc\rd" gives has
// true but has_keep false.
struct ControlCase {
  std::string in;
  std::string stripped;        // strip_controls, nothing kept
  std::string stripped_keep;   // strip_controls, tab/LF/CR kept
  bool has, has_keep;
};

class Controls : public ::testing::TestWithParam<ControlCase> {};

TEST_P(Controls, C0DelAndC1) {
  const ControlCase& c = GetParam();
  EXPECT_EQ(strip_controls(c.in), c.stripped);
  EXPECT_EQ(strip_controls(c.in, KeepWhitespaceControls::yes), c.stripped_keep);
  EXPECT_EQ(has_controls(c.in), c.has);
  EXPECT_EQ(has_controls(c.in, KeepWhitespaceControls::yes), c.has_keep);
}

// The row with a NUL passes its length, 6, because a plain literal would end at the NUL. Its
// literal is split after \x1F since the following c would otherwise be read as another hex digit.
INSTANTIATE_TEST_SUITE_P(
    Table, Controls,
    ::testing::Values(
        ControlCase{"plain", "plain", "plain", false, false},
        ControlCase{"a\tb\nc\rd", "abcd", "a\tb\nc\rd", true, false},
        ControlCase{std::string("a\0b\x1F" "c\x7F", 6), "abc", "abc", true, true},
        ControlCase{"x" NEL "y\xC2\x9F" "z", "xyz", "xyz", true, true},  // C1 U+0085, U+009F
        ControlCase{"\xC2\xA0\xC2\x80", "\xC2\xA0", "\xC2\xA0", true, true},  // U+00A0 stays
        ControlCase{"\xE2\x80\x8E", "\xE2\x80\x8E", "\xE2\x80\x8E", false, false},  // format char, not control
        // A lone 0x85 byte is invalid UTF-8, not the control U+0085: copied, not counted.
        ControlCase{"a\x85" "b", "a\x85" "b", "a\x85" "b", false, false}));

}  // namespace
}  // namespace ql::text
