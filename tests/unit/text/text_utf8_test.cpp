/*
 * Checks UTF-8 validation, lossy decoding, encoding, counting and cutting against byte sequences
 * written out by hand. Validation only answers yes or no, while the other readers must also decide
 * how many characters a broken sequence stands for, and the tables fix that choice. The inputs sit
 * mostly at the edges of the encoding, where a check that is off by one would show.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/text/utf8.h"

namespace ql::text {
namespace {

// The text in what is printed on failure, because the raw bytes of a broken sequence are hard to
// read in a log.
struct Validity {
  std::string bytes;
  bool valid;
  const char* what;
};

class Utf8Validity : public ::testing::TestWithParam<Validity> {};

TEST_P(Utf8Validity, Classifies) {
  EXPECT_EQ(is_valid_utf8(GetParam().bytes), GetParam().valid) << GetParam().what;
}

// Valid and invalid rows meet at the limits: E0 A0 80 is U+0800, the first character that needs
// three bytes, while E0 9F BF just below it is overlong. In the same way ED 9F BF is U+D7FF and ED
// A0 80 is already a surrogate.
INSTANTIATE_TEST_SUITE_P(
    Table, Utf8Validity,
    ::testing::Values(
        Validity{"", true, "empty"}, Validity{"plain ascii", true, "ascii"},
        Validity{std::string("a\0b", 3), true, "NUL is a character"},
        Validity{"\xC2\x80", true, "U+0080"}, Validity{"\xDF\xBF", true, "U+07FF"},
        Validity{"\xE0\xA0\x80", true, "U+0800"}, Validity{"\xED\x9F\xBF", true, "U+D7FF"},
        Validity{"\xEE\x80\x80", true, "U+E000"}, Validity{"\xEF\xBF\xBF", true, "U+FFFF"},
        Validity{"\xF0\x90\x80\x80", true, "U+10000"}, Validity{"\xF4\x8F\xBF\xBF", true, "U+10FFFF"},
        Validity{"\xD8\xA7\xD8\xB1\xD8\xAF\xD9\x88", true, "Urdu"},
        Validity{"\xC0\x80", false, "overlong NUL"}, Validity{"\xC1\xBF", false, "overlong 2-byte"},
        Validity{"\xE0\x9F\xBF", false, "overlong 3-byte"},
        Validity{"\xF0\x8F\xBF\xBF", false, "overlong 4-byte"},
        Validity{"\xED\xA0\x80", false, "high surrogate"}, Validity{"\xED\xBF\xBF", false, "low surrogate"},
        Validity{"\xF4\x90\x80\x80", false, "U+110000"}, Validity{"\xF5\x80\x80\x80", false, "lead F5"},
        Validity{"\xFF", false, "FF"}, Validity{"\x80", false, "lone continuation"},
        Validity{"\xC3", false, "truncated 2-byte"}, Validity{"\xE2\x82", false, "truncated 3-byte"},
        Validity{"\xF0\x9F\x98", false, "truncated 4-byte"},
        Validity{"ok\xE2\x82 ok", false, "truncated in the middle"},
        Validity{"\xC3\xA9\xC3", false, "valid then truncated"}));

struct Lossy {
  std::string in;
  std::string out;
};

class Utf8Lossy : public ::testing::TestWithParam<Lossy> {};

// A maximal subpart is the longest start of a sequence that could still have become valid. F1 80
// 80 E1 80 C2 splits into F1 80 80, E1 80 and C2, giving three replacements. In E0 80 AF the
// second byte can never follow E0, so the three bytes are replaced one by one.
TEST_P(Utf8Lossy, OneReplacementPerMaximalSubpart) {
  EXPECT_EQ(decode_lossy(GetParam().in), GetParam().out);
}

// U+FFFD as a literal, so rows can join it to other text. It is undefined right after the table to
// keep so short a name from touching later code.
#define R "\xEF\xBF\xBD"
INSTANTIATE_TEST_SUITE_P(
    Golden, Utf8Lossy,
    ::testing::Values(
        Lossy{"caf\xC3\xA9", "caf\xC3\xA9"},
        Lossy{"\x80", R}, Lossy{"\x80\x80", R R},
        Lossy{"\xE2\x82", R},                  // truncated: one subpart
        Lossy{"\xE2\x82" "A", R "A"},          // the offending byte is not eaten
        Lossy{"\xF0\x9F\x98" "A", R "A"},
        Lossy{"\xC0\xAF", R R},                // C0 never starts a sequence
        Lossy{"\xE0\x80\xAF", R R R},          // second byte outside A0..BF
        Lossy{"\xED\xA0\x80", R R R},          // surrogate
        Lossy{"\xF4\x90\x80\x80", R R R R},    // above U+10FFFF
        Lossy{"\xF1\x80\x80\xE1\x80\xC2", R R R},
        // The WHATWG example row: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64
        Lossy{"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" R R R "b" R "c" R R "d"}));
#undef R

TEST(Utf8Encode, AllLengthsAndInvalidScalars) {
  // The first four values need one, two, three and four bytes in turn. The last two, a surrogate
  // and a number above U+10FFFF, have no encoding and give U+FFFD instead.
  EXPECT_EQ(encode_utf8(U'A'), "A");
  EXPECT_EQ(encode_utf8(0xE9), "\xC3\xA9");
  EXPECT_EQ(encode_utf8(0x20AC), "\xE2\x82\xAC");
  EXPECT_EQ(encode_utf8(0x1F600), "\xF0\x9F\x98\x80");
  EXPECT_EQ(encode_utf8(0xD800), "\xEF\xBF\xBD");
  EXPECT_EQ(encode_utf8(0x110000), "\xEF\xBF\xBD");
}

TEST(Utf8Count, ScalarValues) {
  EXPECT_EQ(count_chars(""), 0u);
  EXPECT_EQ(count_chars("abc"), 3u);
  EXPECT_EQ(count_chars("\xC3\xA9t\xC3\xA9"), 3u);
  EXPECT_EQ(count_chars("\xF0\x9F\x98\x80!"), 2u);
  EXPECT_EQ(count_chars("a\xE2\x82"), 2u);  // a truncated sequence counts once
}

// The same n is a number of characters for one function and of bytes for the other. With "é€😀" and
// n = 4, take_chars returns the whole text, as it has only three characters, while cut_bytes
// returns "é": adding the three bytes of "€" would make 5.
struct Cut {
  std::string text;
  std::size_t n;
  std::string chars;  // take_chars(text, n)
  std::string bytes;  // cut_bytes(text, n)
};

class Utf8Cut : public ::testing::TestWithParam<Cut> {};

TEST_P(Utf8Cut, NeverSplitsACharacter) {
  const Cut& c = GetParam();
  EXPECT_EQ(take_chars(c.text, c.n), c.chars);
  // A limit inside a character moves back to its start, so the result may be shorter than n bytes
  // and even empty, as with n = 1 before the two-byte "é". A limit past the end returns the whole
  // text.
  EXPECT_EQ(cut_bytes(c.text, c.n), c.bytes);
}

// "é€😀" is 2 + 3 + 4 bytes.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, Utf8Cut,
    ::testing::Values(Cut{"abc", 800, "abc", "abc"}, Cut{"abc", 0, "", ""}, Cut{"", 3, "", ""},
                      Cut{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 1, "\xC3\xA9", ""},
                      Cut{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 2, "\xC3\xA9\xE2\x82\xAC", "\xC3\xA9"},
                      Cut{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 4, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                          "\xC3\xA9"},
                      Cut{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 5, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                          "\xC3\xA9\xE2\x82\xAC"},
                      Cut{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 8, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                          "\xC3\xA9\xE2\x82\xAC"},
                      Cut{"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 9, "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
                          "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      // Urdu "اردو" (4 letters, 8 bytes): cut by letters, not bytes.
                      Cut{"\xD8\xA7\xD8\xB1\xD8\xAF\xD9\x88", 3, "\xD8\xA7\xD8\xB1\xD8\xAF",
                          "\xD8\xA7"},
                      // An invalid byte is one character of its own.
                      Cut{"a\xFF" "b", 2, "a\xFF", "a\xFF"}));

}  // namespace
}  // namespace ql::text
