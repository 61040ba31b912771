/*
 * Tests the JSON reader from three sides: parse_value, which builds a tree, parse<T>, which reads
 * into a typed target, and the pull calls of Reader itself. Errors are compared as text with line
 * and column, so the wording and the position are part of what is fixed here. The limits get most
 * of the attention: nesting depth, number ranges, UTF-8 boundaries and repeated keys. Values that
 * a record doesn't know are skipped, and the tests hold them to the same syntax rules as values
 * that are kept.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "core/json/reader.h"
#include "core/json/record.h"

namespace ql::json {
namespace {

struct SyntaxCase {
  // Becomes part of the test's name in googletest, so it must be unique within the suite and made
  // of letters, digits and underscores.
  const char* name;
  // A std::string and not a char pointer, because some inputs contain a NUL byte and are built
  // with an explicit length.
  std::string input;
  const char* error;  // nullptr: must parse
};

class Syntax : public ::testing::TestWithParam<SyntaxCase> {};

TEST_P(Syntax, AcceptsOrRejectsWithPosition) {
  const auto& c = GetParam();
  auto r = parse_value(c.input);
  if (c.error == nullptr) {
    EXPECT_TRUE(r.ok()) << r.error();
  } else {
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), c.error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reader, Syntax,
    ::testing::Values(
        SyntaxCase{"empty", "", "EOF while parsing a value at line 1 column 0"},
        SyntaxCase{"only_space", " \n", "EOF while parsing a value at line 2 column 0"},
        SyntaxCase{"bom", "\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        SyntaxCase{"trailing_ws_ok", "{} \t\r\n", nullptr},
        SyntaxCase{"trailing_text", "{} x", "trailing characters at line 1 column 4"},
        SyntaxCase{"second_document", "{}\n{}", "trailing characters at line 2 column 1"},
        SyntaxCase{"trailing_nul", std::string("{}\0", 3), "trailing characters at line 1 column 3"},
        SyntaxCase{"nul_as_value", std::string("[\0]", 3), "expected value at line 1 column 2"},
        SyntaxCase{"nul_after_member", std::string("{\"a\":1\0}", 8), "expected `,` or `}` at line 1 column 7"},
        SyntaxCase{"form_feed_not_ws", "{}\f", "trailing characters at line 1 column 3"},
        SyntaxCase{"array_trailing_comma", "[1,]", "trailing comma at line 1 column 4"},
        SyntaxCase{"object_trailing_comma", "{\"a\":1,}", "trailing comma at line 1 column 8"},
        SyntaxCase{"missing_comma", "[1 2]", "expected `,` or `]` at line 1 column 4"},
        SyntaxCase{"missing_colon", "{\"a\" 1}", "expected `:` at line 1 column 6"},
        SyntaxCase{"number_key", "{1:2}", "key must be a string at line 1 column 2"},
        SyntaxCase{"unclosed_array", "[1", "EOF while parsing a list at line 1 column 2"},
        SyntaxCase{"unclosed_object", "{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        SyntaxCase{"unclosed_string", "\"abc", "EOF while parsing a string at line 1 column 4"},
        SyntaxCase{"bad_literal", "trux", "expected ident at line 1 column 4"},
        SyntaxCase{"short_literal", "nul", "EOF while parsing a value at line 1 column 3"},
        SyntaxCase{"position_second_line", "{\n  \"a\": x}", "expected value at line 2 column 8"},
        SyntaxCase{"control_char", "\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        SyntaxCase{"raw_newline_in_string", "\"a\nb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
        SyntaxCase{"invalid_escape", "\"\\x\"", "invalid escape at line 1 column 3"},
        SyntaxCase{"short_unicode_escape", "\"\\u12\"", "invalid escape at line 1 column 6"},
        SyntaxCase{"lone_leading_surrogate", "\"\\ud800\"", "lone leading surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"leading_then_letter", "\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
        SyntaxCase{"lone_trailing_surrogate", "\"\\udc00\"", "lone trailing surrogate in hex escape at line 1 column 7"},
        SyntaxCase{"surrogate_pair_ok", "\"\\ud83d\\ude00\"", nullptr},
        SyntaxCase{"escapes_ok", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u0000\"", nullptr},
        SyntaxCase{"leading_zero", "01", "invalid number at line 1 column 2"},
        SyntaxCase{"bare_minus", "-", "EOF while parsing a value at line 1 column 1"},
        SyntaxCase{"minus_letter", "-a", "invalid number at line 1 column 2"},
        SyntaxCase{"dot_without_digits", "1.", "EOF while parsing a value at line 1 column 2"},
        SyntaxCase{"exponent_without_digits", "1e+]", "invalid number at line 1 column 4"},
        SyntaxCase{"leading_plus", "+1", "expected value at line 1 column 1"},
        SyntaxCase{"leading_dot", ".5", "expected value at line 1 column 1"},
        SyntaxCase{"huge_number", "1e400", "number out of range at line 1 column 5"},
        SyntaxCase{"huge_negative", "[-1.5e999]", "number out of range at line 1 column 9"},
        SyntaxCase{"huge_by_digits", "1" + std::string(400, '0') + "e-10", "number out of range at line 1 column 405"},
        SyntaxCase{"tiny_number_ok", "1e-400", nullptr},
        SyntaxCase{"duplicate_key", "{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 11"},
        SyntaxCase{"escaped_duplicate_key", "{\"a\":1,\"\\u0061\":2}", "duplicate field `a` at line 1 column 16"}),
    [](const auto& p) { return std::string(p.param.name); });

// Bytes placed inside a JSON string, as a value, a key, and inside a value that a record skips.
struct Utf8Case {
  const char* name;
  std::string bytes;
  bool valid;
};

class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

struct Empty {};
// The description lists no fields, so parse<Empty> meets every member as unknown and skips its
// value. That makes it the tool for testing the skipping path.
inline auto describe(Tag<Empty>) { return record<Empty>("Empty"); }

TEST_P(Utf8, CheckedInValuesKeysAndSkippedValues) {
  const auto& c = GetParam();
  const std::string docs[] = {
      "\"" + c.bytes + "\"",
      "{\"" + c.bytes + "\":1}",
      "[\"x\",\"" + c.bytes + "\"]",
  };
  for (const auto& d : docs) {
    auto r = parse_value(d);
    EXPECT_EQ(r.ok(), c.valid) << d;
    if (!c.valid) {
      // A substring is enough here because the position differs between the three documents.
      EXPECT_NE(r.error().find("invalid unicode code point"), std::string::npos) << r.error();
    }
  }
  // The value is thrown away, yet bad bytes inside it must still fail the parse.
  auto skipped = parse<Empty>("{\"unknown\":{\"k\":[\"" + c.bytes + "\"]}}");
  EXPECT_EQ(skipped.ok(), c.valid);
  auto v = parse_value("\"" + c.bytes + "\"");
  // The value is read only for valid cases, as a failed result holds none. It must come back byte
  // for byte.
  if (c.valid) {
    EXPECT_EQ(v->as_string(), c.bytes);
  }
}

// The rows sit on both sides of each boundary: ED 9F BF is U+D7FF, the last code point before the
// surrogates, and F4 8F BF BF is U+10FFFF, the highest allowed. Overlong forms are refused even
// though their bits would decode to a valid number. In the truncated rows the closing quote stands
// where a continuation byte is due, and it must not be taken for one.
INSTANTIATE_TEST_SUITE_P(
    Reader, Utf8,
    ::testing::Values(Utf8Case{"two_byte", "\xC3\xA9", true}, Utf8Case{"three_byte", "\xE2\x82\xAC", true},
                      Utf8Case{"four_byte", "\xF0\x9F\x98\x80", true}, Utf8Case{"last_before_surrogates", "\xED\x9F\xBF", true},
                      Utf8Case{"first_after_surrogates", "\xEE\x80\x80", true}, Utf8Case{"max_bmp", "\xEF\xBF\xBF", true},
                      Utf8Case{"max_scalar", "\xF4\x8F\xBF\xBF", true}, Utf8Case{"overlong_nul", "\xC0\x80", false},
                      Utf8Case{"overlong_two", "\xC1\xBF", false}, Utf8Case{"overlong_three", "\xE0\x9F\xBF", false},
                      Utf8Case{"overlong_four", "\xF0\x8F\xBF\xBF", false}, Utf8Case{"surrogate_low", "\xED\xA0\x80", false},
                      Utf8Case{"surrogate_high", "\xED\xBF\xBF", false}, Utf8Case{"above_max", "\xF4\x90\x80\x80", false},
                      Utf8Case{"f5_lead", "\xF5\x80\x80\x80", false}, Utf8Case{"ff_byte", "\xFF", false},
                      Utf8Case{"lone_continuation", "\x80", false}, Utf8Case{"truncated_two", "\xC3", false},
                      Utf8Case{"truncated_three", "\xE2\x82", false}, Utf8Case{"truncated_four", "\xF0\x9F\x98", false},
                      Utf8Case{"bad_continuation", "\xC3\x41", false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Reader, SurrogatePairEscapeDecodesToOneScalar) {
  auto v = parse_value("\"a\\ud83d\\ude00b\\u00e9\"");
  ASSERT_TRUE(v.ok()) << v.error();
  // The pair joins as 0x10000 + (0x3D << 10) + 0x200 = U+1F600, four bytes in UTF-8. The literal
  // is split because the b would otherwise be read as another digit of the \x80 escape.
  EXPECT_EQ(v->as_string(), "a\xF0\x9F\x98\x80" "b\xC3\xA9");
}

std::string nested_arrays(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The 128th opening bracket is the one refused, hence column 128. A scalar costs nothing: 127
// objects around 1 pass, but the same objects around {} fail. In the last check two siblings of
// depth 126 share one outer array, so the depth peaks at 127 although there are 253 containers.
TEST(Reader, NestingBudgetAccepts127Refuses128) {
  EXPECT_TRUE(parse_value(nested_arrays(127)).ok());
  auto r = parse_value(nested_arrays(128));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 128");
  // Objects count the same as arrays.
  std::string objs;
  for (int i = 0; i < 127; ++i) objs += "{\"a\":";
  EXPECT_TRUE(parse_value(objs + "1" + std::string(127, '}')).ok());
  EXPECT_FALSE(parse_value(objs + "{}" + std::string(127, '}')).ok());
  // The budget is given back when containers close.
  EXPECT_TRUE(parse_value("[" + nested_arrays(126) + "," + nested_arrays(126) + "]").ok());
}

// A hundred thousand levels are far above the limit of 127 that applies to parsed values, so
// skipping must not charge that budget, nor use a stack frame per level. It still has to remember
// which kind of bracket is open, since arrays and objects alternate here.
TEST(Reader, SkipsDeepValueWithoutBudgetOrStack) {
  constexpr int kDepth = 100000;
  std::string deep;
  for (int i = 0; i < kDepth; ++i) deep += (i % 2) ? "{\"k\":" : "[";
  std::string closing;
  // Closers are written from the innermost level outwards, the reverse of the loop above, so that
  // each one matches its opener.
  for (int i = kDepth - 1; i >= 0; --i) closing += (i % 2) ? "}" : "]";
  EXPECT_TRUE(parse<Empty>("{\"deep\":" + deep + "1" + closing + "}").ok());
  // Skipped values must still be well-formed: brackets matched, closed, no trailing commas.
  auto mismatched = parse<Empty>("{\"deep\":" + deep + "1" + closing.substr(1) + "}");
  ASSERT_FALSE(mismatched.ok());
  // Level 99999 is odd, so the innermost container is an object. Without its brace the next closer
  // is a square bracket, which is wrong inside an object. Calling rfind with position 0 tests for
  // a prefix, which leaves the column open.
  EXPECT_EQ(mismatched.error().rfind("expected `,` or `}` at line 1 column ", 0), 0u) << mismatched.error();
  auto unclosed = parse<Empty>("{\"deep\":" + deep + "1");
  ASSERT_FALSE(unclosed.ok());
  EXPECT_EQ(unclosed.error().rfind("EOF while parsing", 0), 0u) << unclosed.error();
  auto comma = parse<Empty>("{\"deep\":[1,[2,]]}");
  ASSERT_FALSE(comma.ok());
  EXPECT_EQ(comma.error(), "trailing comma at line 1 column 15");
}

// The spelling picks the kind, not the value: 1.0 and 1e0 are floats although they are whole.
// Plain digits are UInt up to 2^64 - 1, a minus sign gives Int down to -2^63, and integers beyond
// either end fall back to Float instead of failing.
TEST(Reader, NumberKindsFollowSpelling) {
  struct Case {
    const char* text;
    Kind kind;
  } cases[] = {
      {"0", Kind::UInt}, {"42", Kind::UInt}, {"18446744073709551615", Kind::UInt}, {"18446744073709551616", Kind::Float},
      {"-1", Kind::Int}, {"-9223372036854775808", Kind::Int}, {"-9223372036854775809", Kind::Float},
      {"-0", Kind::Float}, {"1.0", Kind::Float}, {"1e0", Kind::Float}, {"1E+2", Kind::Float}, {"0.5e-3", Kind::Float},
  };
  for (const auto& c : cases) {
    auto v = parse_value(c.text);
    ASSERT_TRUE(v.ok()) << c.text << ": " << v.error();
    EXPECT_EQ(v->kind(), c.kind) << c.text;
  }
  EXPECT_EQ(parse_value("18446744073709551615")->as_uint(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(parse_value("-9223372036854775808")->as_int(), std::numeric_limits<std::int64_t>::min());
  // Minus zero is a float because an integer would lose its sign.
  EXPECT_TRUE(std::signbit(parse_value("-0")->as_float()));
  EXPECT_EQ(parse_value("1E+2")->as_float(), 100.0);
  // Underflow is rounded to zero and accepted, whereas overflow such as 1e400 is an error.
  EXPECT_EQ(parse_value("1e-400")->as_float(), 0.0);
}

TEST(Reader, UnsignedReadingRefusesFractionExponentSignAndRange) {
  struct Case {
    const char* text;
    // The wording separates two failures: "invalid type" for another kind of value, and "invalid
    // value" for an integer that doesn't fit, such as -1. Scalars are reported at their last byte,
    // arrays and objects at their opening bracket. An integer too large for 64 bits has already
    // become a float, so it is reported as one, with .0 added.
    const char* error;  // nullptr: ok
  } u64_cases[] = {
      {"0", nullptr},
      {"18446744073709551615", nullptr},
      {"18446744073709551616", "invalid type: floating point `18446744073709551616.0`, expected u64 at line 1 column 20"},
      {"-0", "invalid type: floating point `-0.0`, expected u64 at line 1 column 2"},
      {"1.0", "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
      {"1e0", "invalid type: floating point `1.0`, expected u64 at line 1 column 3"},
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"\"5\"", "invalid type: string \"5\", expected u64 at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      {"null", "invalid type: null, expected u64 at line 1 column 4"},
      {"[1]", "invalid type: sequence, expected u64 at line 1 column 1"},
      {"{}", "invalid type: map, expected u64 at line 1 column 1"},
  };
  for (const auto& c : u64_cases) {
    auto r = parse<std::uint64_t>(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r.ok()) << c.text << ": " << r.error();
    } else {
      ASSERT_FALSE(r.ok()) << c.text;
      EXPECT_EQ(r.error(), c.error);
    }
  }
  EXPECT_EQ(*parse<std::uint64_t>("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(*parse<std::uint32_t>("4294967295"), 4294967295u);
  // One above the 32-bit maximum is still an integer to the reader, so the narrower target refuses
  // it by range and names its own type.
  EXPECT_EQ(parse<std::uint32_t>("4294967296").error(), "invalid value: integer `4294967296`, expected u32 at line 1 column 10");
  EXPECT_EQ(parse<std::uint8_t>("256").error(), "invalid value: integer `256`, expected u8 at line 1 column 3");
}

TEST(Reader, RepeatedKeysInTrees) {
  // The later value replaces the earlier one whole, even when its type differs, and the object
  // doesn't grow.
  auto later = parse_value("{\"a\":1,\"b\":2,\"a\":{\"c\":3}}", Duplicates::LaterWins);
  ASSERT_TRUE(later.ok()) << later.error();
  const Object& o = later->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o[0].first, "a");  // stays at its first position
  EXPECT_EQ(o[0].second, Value(Object{{"c", Value(std::uint64_t{3})}}));
  EXPECT_EQ(o[1].first, "b");

  // Objects large enough to be indexed detect repeats too, in both modes.
  std::string big = "{";
  // Each member ends in a comma, so the repeated k7 can be appended directly to close the object.
  for (int i = 0; i < 40; ++i) big += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  auto strict = parse_value(big + "\"k7\":99}");
  ASSERT_FALSE(strict.ok());
  EXPECT_NE(strict.error().find("duplicate field `k7`"), std::string::npos);
  auto lenient = parse_value(big + "\"k7\":99}", Duplicates::LaterWins);
  ASSERT_TRUE(lenient.ok());
  EXPECT_EQ(lenient->as_object().size(), 40u);
  EXPECT_EQ(lenient->find("k7")->as_uint(), 99u);
}

// The calls return false on an error, while the end of a container is a success that sets more to
// false. The caller therefore has to check both: the return value first, then more, before it
// reads a key or an element. Keys come as views, so this test compares each one before it makes
// the next call.
TEST(Reader, PullApiWalksMembersAndStopsAtValueEnd) {
  Reader r(" {\"a\": [1, \"x\"], \"b\": true} tail");
  bool more = false;
  std::string_view key;
  ASSERT_TRUE(r.begin_object());
  ASSERT_TRUE(r.next_key(more, key));
  ASSERT_TRUE(more);
  EXPECT_EQ(key, "a");
  ASSERT_TRUE(r.begin_array());
  ASSERT_TRUE(r.next_element(more));
  std::uint64_t n = 0;
  ASSERT_TRUE(r.read_unsigned(n, 10, "u64"));
  EXPECT_EQ(n, 1u);
  ASSERT_TRUE(r.next_element(more));
  std::string s;
  ASSERT_TRUE(r.read_string(s));
  EXPECT_EQ(s, "x");
  // This call consumes the closing bracket, which is why next_key can follow directly without a
  // separate call to end the array.
  ASSERT_TRUE(r.next_element(more));
  EXPECT_FALSE(more);
  ASSERT_TRUE(r.next_key(more, key));
  EXPECT_EQ(key, "b");
  bool b = false;
  ASSERT_TRUE(r.read_bool(b));
  EXPECT_TRUE(b);
  ASSERT_TRUE(r.next_key(more, key));
  EXPECT_FALSE(more);
  // The object ends at column 27, so finish passes over the space and stops at the t in column 29.
  // Until then the text after the value goes unnoticed.
  EXPECT_FALSE(r.finish());
  EXPECT_EQ(r.error(), "trailing characters at line 1 column 29");
  // The first error sticks.
  EXPECT_FALSE(r.read_bool(b));
  // The description is the message without its position, and the failed read_bool in between has
  // not replaced it.
  EXPECT_EQ(r.description(), "trailing characters");
}

}  // namespace
}  // namespace ql::json
