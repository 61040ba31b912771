/*
 * Checks both base64 alphabets in both directions, and checks that decoding is strict.
 * Parameterised tables drive most of it: one table of plain and encoded text goes through the
 * encoders and back, and two tables of malformed text must each make a decoder report failure. The
 * separate tests cover what those tables leave out: bytes that reach the last two alphabet
 * characters, longer binary slices, and the url decoder when padding is required.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto/base64.h"

namespace ql::crypto {
namespace {

std::string as_text(const std::vector<std::uint8_t>& v) { return std::string(v.begin(), v.end()); }

struct Vector {
  const char* plain;
  const char* std_form;
  const char* url_form;  // unpadded
};

class Rfc4648 : public ::testing::TestWithParam<Vector> {};

TEST_P(Rfc4648, EncodesAndDecodes) {
  const Vector& v = GetParam();
  EXPECT_EQ(base64_encode(std::string_view(v.plain)), v.std_form);
  EXPECT_EQ(base64url_encode(std::string_view(v.plain)), v.url_form);
  // The padded url form can be compared with the standard form only because these vectors avoid
  // the two characters that differ.
  EXPECT_EQ(base64url_encode(std::string_view(v.plain), Padding::required), v.std_form);

  const auto a = base64_decode(v.std_form);
  // Stops here on failure, since the next line dereferences the result.
  ASSERT_TRUE(a.ok()) << v.std_form << ": " << a.error();
  EXPECT_EQ(as_text(*a), v.plain);
  const auto b = base64url_decode(v.url_form);
  ASSERT_TRUE(b.ok()) << v.url_form << ": " << b.error();
  EXPECT_EQ(as_text(*b), v.plain);
  const auto c = base64url_decode(v.std_form, Padding::required);
  ASSERT_TRUE(c.ok()) << v.std_form << ": " << c.error();
  EXPECT_EQ(as_text(*c), v.plain);
}

// RFC 4648 §10 (no character there differs between the alphabets).
INSTANTIATE_TEST_SUITE_P(Section10, Rfc4648,
                         ::testing::Values(Vector{"", "", ""}, Vector{"f", "Zg==", "Zg"},
                                           Vector{"fo", "Zm8=", "Zm8"}, Vector{"foo", "Zm9v", "Zm9v"},
                                           Vector{"foob", "Zm9vYg==", "Zm9vYg"},
                                           Vector{"fooba", "Zm9vYmE=", "Zm9vYmE"},
                                           Vector{"foobar", "Zm9vYmFy", "Zm9vYmFy"}));

TEST(Base64, AlphabetsDifferOnlyInTheLastTwo) {
  // The first three bytes split into the six-bit values 62, 63, 62, 63, giving +/+/ or -_-_. The
  // last byte, 0xFE, gives 63 and 32, hence /g or _g.
  const std::vector<std::uint8_t> bytes = {0xFB, 0xFF, 0xBF, 0xFE};
  EXPECT_EQ(base64_encode(bytes), "+/+//g==");
  EXPECT_EQ(base64url_encode(bytes), "-_-__g");
  EXPECT_EQ(*base64_decode("+/+//g=="), bytes);
  EXPECT_EQ(*base64url_decode("-_-__g"), bytes);
}

TEST(Base64, AllByteValuesRoundTrip) {
  std::vector<std::uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  // 37 leaves remainder 1 when divided by 3, so lengths 0, 37, 74 and so on cycle through whole
  // groups, one spare byte and two spare bytes.
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    const std::vector<std::uint8_t> part(all.begin(), all.begin() + static_cast<long>(len));
    EXPECT_EQ(*base64_decode(base64_encode(part)), part);
    EXPECT_EQ(*base64url_decode(base64url_encode(part)), part);
  }
}

struct Bad {
  const char* text;
  // Printed when the decoder wrongly accepts the text.
  const char* why;
};

class StdRejects : public ::testing::TestWithParam<Bad> {};
TEST_P(StdRejects, Standard) { EXPECT_FALSE(base64_decode(GetParam().text).ok()) << GetParam().why; }
// Zh== fails because h is 33 (100001) and its low four bits belong to no byte; Zg== ends in 32 and
// passes. The blank, line feed and foreign character rows are eight characters long, so length
// alone cannot reject them.
INSTANTIATE_TEST_SUITE_P(
    Table, StdRejects,
    ::testing::Values(Bad{"Zg", "padding missing"}, Bad{"Zg=", "padding short"},
                      Bad{"Zg===", "padding long"}, Bad{"Z===", "one data character"},
                      Bad{"Zm9v=", "padding on a full group"}, Bad{"Zm8=Zm8=", "padding in the middle"},
                      Bad{"Z=g=", "data after padding"}, Bad{"Zh==", "non-zero trailing bits (2)"},
                      Bad{"Zm9=", "non-zero trailing bits (4)"}, Bad{"Zm9vYm\nF", "line feed"},
                      Bad{" Zm9vYmF", "leading blank"}, Bad{"Zm 9vYmF", "inner blank"},
                      Bad{"-_-__g==", "url alphabet"}, Bad{"+/-_", "mixed alphabets"},
                      Bad{"Zm9v!A==", "foreign character"}, Bad{"Zm9v\xC3\xA9==", "non-ASCII"}));

class UrlRejects : public ::testing::TestWithParam<Bad> {};
TEST_P(UrlRejects, UrlSafeUnpadded) {
  EXPECT_FALSE(base64url_decode(GetParam().text).ok()) << GetParam().why;
}
// Five characters are a full group plus six bits, too few for another byte. The tab row has seven
// characters, a valid unpadded length, so the tab itself must cause the failure.
INSTANTIATE_TEST_SUITE_P(
    Table, UrlRejects,
    ::testing::Values(Bad{"Zg==", "padding not asked for"}, Bad{"Zm8=", "padding not asked for"},
                      Bad{"Z", "one data character"}, Bad{"Zm9vY", "five characters"},
                      Bad{"Zh", "non-zero trailing bits"}, Bad{"+/+//g", "standard alphabet"},
                      Bad{"-_+/", "mixed alphabets"}, Bad{"Zm9\tYmF", "tab"}));

TEST(Base64Url, PaddingRequiredWhenAsked) {
  EXPECT_FALSE(base64url_decode("Zg", Padding::required).ok());
  EXPECT_FALSE(base64url_decode("Zg=", Padding::required).ok());
  EXPECT_TRUE(base64url_decode("Zg==", Padding::required).ok());
  // Requiring padding does not switch the alphabet: + and / are still refused.
  EXPECT_FALSE(base64url_decode("+/+//g==", Padding::required).ok());
}

}  // namespace
}  // namespace ql::crypto
