/*
 * Checks the record layer of ql::json against small sample types. The describe overloads list a
 * type's fields in order, and that one list drives object keys, positional arrays and output.
 * Input takes two paths: straight from text to a record with parse or read, or through a Value
 * with parse_value and then from_value. Several tests run both and expect equal records or
 * matching messages. kFull and full_doc hold the same document as text and as a value, so a change
 * to one needs the other.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/record.h"

// A small record set shaped like the program's own: nested records, optional records, lists,
// lenient sections, a custom kind and a required key.
namespace sample {

struct Academy {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> tz;
  bool operator==(const Academy&) const = default;
};
// The template argument of Tag lives in sample, so argument-dependent lookup can find this
// overload from an unqualified describe call in ql::json.
inline auto describe(ql::json::Tag<Academy>) {
  using ql::json::field;
  // The string "Academy" reappears in errors such as "expected struct Academy". Field order is
  // also the positional order: [7, "North", "Asia/Karachi"] fills id, name, tz.
  return ql::json::record<Academy>("Academy", field("id", &Academy::id), field("name", &Academy::name),
                                   field("tz", &Academy::tz));
}

struct Row {
  std::string key;
  std::optional<std::uint64_t> class_id;
  bool operator==(const Row&) const = default;
};
inline auto describe(ql::json::Tag<Row>) {
  using ql::json::field;
  return ql::json::record<Row>("Row", field("key", &Row::key), field("class_id", &Row::class_id));
}

// The optional members accept null, while null for a plain bool is a type error. Inside Doc such
// an error resets the whole section, since the flags field is lenient.
struct Flags {
  std::optional<bool> in_app;
  bool doubts = false;
  bool devices = false;
  std::optional<std::uint32_t> days_max;
  bool operator==(const Flags&) const = default;
};
inline auto describe(ql::json::Tag<Flags>) {
  using ql::json::field;
  return ql::json::record<Flags>("Flags", field("in_app", &Flags::in_app), field("doubts", &Flags::doubts),
                                 field("devices", &Flags::devices), field("days_max", &Flags::days_max));
}

// Custom kind: a colour written "#rrggbb".
struct Colour {
  std::uint32_t rgb = 0;
  bool operator==(const Colour&) const = default;
};
// Shared by the text and tree paths so both accept the same spelling and give the same message.
// out is written after the checks pass, so a failure leaves it unchanged.
bool colour_from_text(const std::string& s, Colour& out, std::string& e) {
  // Digits must be lower case, so "#10A0FF" is refused. What passes is at most ffffff, so stoul
  // below cannot throw and the cast loses nothing.
  if (s.size() != 7 || s[0] != '#' || s.find_first_not_of("0123456789abcdef", 1) != std::string::npos) {
    e = "invalid colour " + ql::json::describe_string(s);
    return false;
  }
  out.rgb = static_cast<std::uint32_t>(std::stoul(s.substr(1), nullptr, 16));
  return true;
}
// Text path. A false from read_string means the reader already holds the type error, so it is
// passed up as it is; a bad spelling goes to r.fail instead.
bool read_colour(ql::json::Reader& r, Colour& out) {
  std::string s;
  if (!r.read_string(s, "a colour string")) return false;
  std::string e;
  return colour_from_text(s, out, e) || r.fail(e);
}
// Tree path. The phrase "a colour string" must match the one in read_colour, because RecordErrors
// compares both messages.
bool convert_colour(const ql::json::Value& v, Colour& out, std::string& e) {
  if (!v.is_string()) return ql::json::type_error(v, "a colour string", e);
  return colour_from_text(v.as_string(), out, e);
}
void write_colour(const Colour& c, ql::json::Ordered& j) {
  // Room for '#', six digits and the terminator, which suits an rgb within 24 bits. Small values
  // are padded: 0xff gives "#0000ff".
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%06x", static_cast<unsigned>(c.rgb));
  j = buf;
}

struct Doc {
  std::uint32_t v = 0;
  Academy academy;
  std::optional<Row> pinned;
  std::vector<Row> rows;
  bool rotate = false;
  Flags flags;
  // An empty optional is both the default and the fallback for a bad list, so the two look alike
  // afterwards.
  std::optional<std::vector<Row>> schedule;
  std::optional<Colour> colour;
  std::uint8_t volume = 85;
  bool operator==(const Doc&) const = default;
};
inline auto describe(ql::json::Tag<Doc>) {
  using namespace ql::json;
  // lenient() makes a wrongly shaped flags or schedule fall back to its default instead of failing
  // the document. optional_of handles null for colour, since read_colour and convert_colour accept
  // strings alone.
  return record<Doc>("Doc", field("v", &Doc::v), field("academy", &Doc::academy), field("pinned", &Doc::pinned),
                     field("rows", &Doc::rows), field("rotate", &Doc::rotate), field("flags", &Doc::flags).lenient(),
                     field("schedule", &Doc::schedule).lenient(),
                     field("colour", &Doc::colour, optional_of(custom<Colour>(read_colour, convert_colour, write_colour))),
                     field("volume", &Doc::volume));
}

struct Policy {
  std::string app_host;
  std::vector<std::string> allow;
  std::map<std::string, std::int64_t> fired;
  bool operator==(const Policy&) const = default;
};
inline auto describe(ql::json::Tag<Policy>) {
  using ql::json::field;
  // Errors and output use the key appHost, not the member name. It is the one required field;
  // allow and fired stay empty when absent.
  return ql::json::record<Policy>("Policy", field("appHost", &Policy::app_host).required(),
                                  field("allow", &Policy::allow), field("fired", &Policy::fired));
}

}  // namespace sample

namespace ql::json {
namespace {

using sample::Doc;

// Mixes object and array spellings of Row, omits devices and sets volume to 0, so the reader must
// handle both forms, keep one default and override another.
const char* kFull = R"({
  "v": 3,
  "academy": {"id": 7, "name": "North", "tz": "Asia/Karachi"},
  "pinned": ["p1", 4],
  "rows": [{"key": "a", "class_id": 1}, ["b"]],
  "rotate": true,
  "flags": {"in_app": null, "doubts": true, "days_max": 14},
  "schedule": [{"key": "s", "class_id": 9}],
  "colour": "#10a0ff",
  "volume": 0
})";

Doc full_doc() {
  Doc d;
  d.v = 3;
  d.academy = {7, "North", "Asia/Karachi"};
  d.pinned = sample::Row{"p1", 4};
  d.rows = {{"a", 1}, {"b", std::nullopt}};
  d.rotate = true;
  d.flags = {std::nullopt, true, false, 14};
  d.schedule = std::vector<sample::Row>{{"s", 9}};
  d.colour = sample::Colour{0x10a0ff};
  d.volume = 0;
  return d;
}

TEST(Record, ObjectFormReadsEveryKindAndAbsentKeysKeepDefaults) {
  auto d = parse<Doc>(kFull);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(*d, full_doc());

  auto empty = parse<Doc>("{}");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, Doc{});
  EXPECT_EQ(empty->volume, 85);  // a member initialiser is the default
  // Unknown keys, including ones differing only in case, are skipped.
  auto unknown = parse<Doc>(R"({"V": "x", "Academy": null, "extra": {"a": [1, {"b": null}]}, "v": 2})");
  // Had "V" matched v or "Academy" matched academy, their values would have been type errors, so
  // success shows that names are compared exactly.
  ASSERT_TRUE(unknown.ok()) << unknown.error();
  EXPECT_EQ(unknown->v, 2u);
}

TEST(Record, PositionalFormMatchesObjectForm) {
  const char* positional = R"([3, [7, "North", "Asia/Karachi"], ["p1", 4], [{"key": "a", "class_id": 1}, ["b"]],
      true, [null, true, false, 14], [["s", 9]], "#10a0ff", 0])";
  auto d = parse<Doc>(positional);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(*d, full_doc());

  // An array shorter than the field list fills the leading fields: 1 goes to v and the rest keep
  // their defaults.
  auto short_form = parse<Doc>("[1]");
  ASSERT_TRUE(short_form.ok());
  Doc expected;
  expected.v = 1;
  EXPECT_EQ(*short_form, expected);

  // Row has two fields, so the text reader stops at the third element, the 2 in column 10. Its
  // message gives that position and no length.
  auto too_long = parse<sample::Row>(R"(["k", 1, 2])");
  ASSERT_FALSE(too_long.ok());
  EXPECT_EQ(too_long.error(), "trailing characters at line 1 column 10");
  // A tree array has a known size, so this path reports the length, 4, but has no position to
  // give.
  auto tree_too_long = from_value<sample::Row>(*parse_value(R"(["k", 1, 2, 3])"));
  ASSERT_FALSE(tree_too_long.ok());
  EXPECT_EQ(tree_too_long.error(), "invalid length 4, expected fewer elements in array");
}

TEST(Record, TreeConversionFollowsTheSameTable) {
  auto tree = parse_value(kFull);
  ASSERT_TRUE(tree.ok()) << tree.error();
  auto d = from_value<Doc>(*tree);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(*d, full_doc());
}

TEST(Record, WriterRoundTripsInDeclaredOrder) {
  std::string text = to_json(full_doc());
  auto back = parse<Doc>(text);
  ASSERT_TRUE(back.ok()) << back.error() << "\n" << text;
  EXPECT_EQ(*back, full_doc());
  // Every member is written, in declared order, absent optionals as null.
  std::string compact = to_json(Doc{}, -1);
  // An indent of -1 asks for one line without spaces. Defaults are written out too, so volume
  // appears as 85.
  EXPECT_EQ(compact,
            R"({"v":0,"academy":{"id":0,"name":"","tz":null},"pinned":null,"rows":[],"rotate":false,)"
            R"("flags":{"in_app":null,"doubts":false,"devices":false,"days_max":null},"schedule":null,"colour":null,"volume":85})");
}

struct ErrorCase {
  const char* name;
  const char* text;
  // Columns count from 1 and point to the last character of a bad scalar: in {"v": -1} the 1 is
  // column 8. A bad container is reported at its opening bracket, a duplicate key at the colon
  // after the repeated name.
  const char* text_error;  // from the text reader
  const char* tree_error;  // from the tree conversion; nullptr when the tree itself fails to parse
};

class RecordErrors : public ::testing::TestWithParam<ErrorCase> {};

// Runs one table row through both paths. The tree message is the text message without its line and
// column, except in positional_nested_too_long, where the tree reports a length.
TEST_P(RecordErrors, TextAndTreeAgree) {
  const auto& c = GetParam();
  auto r = parse<Doc>(c.text);
  ASSERT_FALSE(r.ok()) << c.text;
  EXPECT_EQ(r.error(), c.text_error);
  if (c.tree_error) {
    auto tree = parse_value(c.text);
    ASSERT_TRUE(tree.ok()) << tree.error();
    auto t = from_value<Doc>(*tree);
    ASSERT_FALSE(t.ok());
    EXPECT_EQ(t.error(), c.tree_error);
  }
}

// The lambda at the end turns the first element into the test name, so names must be unique and
// made of letters, digits or underscores. The lenient rows show what leniency does not cover: an
// unterminated string, 1e999 and a repeated flags key still fail the document.
INSTANTIATE_TEST_SUITE_P(
    Record, RecordErrors,
    ::testing::Values(
        ErrorCase{"v_string", R"({"v": "x"})", "invalid type: string \"x\", expected u32 at line 1 column 9",
                  "invalid type: string \"x\", expected u32"},
        ErrorCase{"v_too_big", R"({"v": 4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 16",
                  "invalid value: integer `4294967296`, expected u32"},
        ErrorCase{"v_negative", R"({"v": -1})", "invalid value: integer `-1`, expected u32 at line 1 column 8",
                  "invalid value: integer `-1`, expected u32"},
        ErrorCase{"v_fraction", R"({"v": 1.0})", "invalid type: floating point `1.0`, expected u32 at line 1 column 9",
                  "invalid type: floating point `1.0`, expected u32"},
        ErrorCase{"rotate_null", R"({"rotate": null})", "invalid type: null, expected a boolean at line 1 column 15",
                  "invalid type: null, expected a boolean"},
        ErrorCase{"rotate_number", R"({"rotate": 1})", "invalid type: integer `1`, expected a boolean at line 1 column 12",
                  "invalid type: integer `1`, expected a boolean"},
        ErrorCase{"academy_null", R"({"academy": null})", "invalid type: null, expected struct Academy at line 1 column 16",
                  "invalid type: null, expected struct Academy"},
        ErrorCase{"academy_string", R"({"academy": "x"})",
                  "invalid type: string \"x\", expected struct Academy at line 1 column 15",
                  "invalid type: string \"x\", expected struct Academy"},
        ErrorCase{"name_number", R"({"academy": {"name": 5}})", "invalid type: integer `5`, expected a string at line 1 column 22",
                  "invalid type: integer `5`, expected a string"},
        ErrorCase{"rows_null", R"({"rows": null})", "invalid type: null, expected a sequence at line 1 column 13",
                  "invalid type: null, expected a sequence"},
        ErrorCase{"rows_object", R"({"rows": {}})", "invalid type: map, expected a sequence at line 1 column 10",
                  "invalid type: map, expected a sequence"},
        ErrorCase{"second_row_bad", R"({"rows": [{"key": "a"}, {"key": 2}]})",
                  "invalid type: integer `2`, expected a string at line 1 column 33", "invalid type: integer `2`, expected a string"},
        ErrorCase{"row_key_null", R"({"pinned": {"key": null}})", "invalid type: null, expected a string at line 1 column 23",
                  "invalid type: null, expected a string"},
        ErrorCase{"colour_custom", R"({"colour": "red"})", "invalid colour \"red\" at line 1 column 16", "invalid colour \"red\""},
        ErrorCase{"colour_kind", R"({"colour": 3})", "invalid type: integer `3`, expected a colour string at line 1 column 12",
                  "invalid type: integer `3`, expected a colour string"},
        ErrorCase{"positional_nested_too_long", R"({"pinned": ["a", 1, 2]})", "trailing characters at line 1 column 21",
                  "invalid length 3, expected fewer elements in array"},
        ErrorCase{"duplicate_field", "{\"v\": 1,\n \"v\": 2}", "duplicate field `v` at line 2 column 5", nullptr},
        ErrorCase{"duplicate_nested", R"({"academy": {"id": 1, "id": 1}})", "duplicate field `id` at line 1 column 27", nullptr},
        ErrorCase{"duplicate_lenient_key", R"({"flags": {}, "flags": {}})", "duplicate field `flags` at line 1 column 22", nullptr},
        ErrorCase{"syntax_in_lenient", R"({"schedule": [{"key": "a}]})", "EOF while parsing a string at line 1 column 27", nullptr},
        ErrorCase{"big_number_in_lenient", R"({"flags": {"x": 1e999}})", "number out of range at line 1 column 21", nullptr},
        ErrorCase{"not_a_record", "null", "invalid type: null, expected struct Doc at line 1 column 4",
                  "invalid type: null, expected struct Doc"},
        ErrorCase{"trailing", "{} {}", "trailing characters at line 1 column 4", nullptr}),
    [](const auto& p) { return std::string(p.param.name); });

// pinned, schedule, colour and tz are optional, so null clears them. flags is not, but being
// lenient it falls back to a default Flags.
TEST(Record, NullOnlyForOptionalKinds) {
  auto d = parse<Doc>(R"({"pinned": null, "schedule": null, "colour": null, "flags": null, "academy": {"tz": null}})");
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(*d, Doc{});
}

TEST(Record, LenientSectionsFallBackWholeAndKeepLaterRepeatedKey) {
  struct Case {
    const char* text;
    sample::Flags flags;
    std::optional<std::vector<sample::Row>> schedule;
  } cases[] = {
      // A bad member drops the whole section, valid members with it.
      {R"({"flags": {"doubts": "yes", "devices": true}})", {}, std::nullopt},
      {R"({"flags": "on"})", {}, std::nullopt},
      {R"({"flags": []})", {}, std::nullopt},
      {R"({"flags": [true, true]})", {true, true, false, std::nullopt}, std::nullopt},
      {R"({"flags": {"days_max": 1.0, "doubts": true}})", {}, std::nullopt},
      // Inside a lenient value the later key wins.
      {R"({"flags": {"doubts": true, "doubts": false, "devices": true}})", {std::nullopt, false, true, std::nullopt}, std::nullopt},
      {R"({"schedule": [{"key": "a"}, {"key": 5}]})", {}, std::nullopt},
      {R"({"schedule": {"key": "a"}})", {}, std::nullopt},
      {R"({"schedule": [{"key": "a", "key": "b"}]})", {}, std::vector<sample::Row>{{"b", std::nullopt}}},
  };
  for (const auto& c : cases) {
    auto d = parse<Doc>(c.text);
    ASSERT_TRUE(d.ok()) << c.text << ": " << d.error();
    EXPECT_EQ(d->flags, c.flags) << c.text;
    EXPECT_EQ(d->schedule, c.schedule) << c.text;
    // LaterWins is needed because parse_value otherwise refuses repeated keys, while parse lets
    // them through inside a lenient value. With it, {"key": "a", "key": "b"} gives "b" on both
    // paths.
    auto t = from_value<Doc>(*parse_value(c.text, Duplicates::LaterWins));
    ASSERT_TRUE(t.ok()) << c.text;
    EXPECT_EQ(*t, *d) << c.text;
  }
}

TEST(Record, LenientSectionsSpendTheNestingBudget) {
  // The Doc object takes one unit: 126 arrays inside "flags" make 127 open containers.
  auto ok = parse<Doc>("{\"flags\": " + std::string(126, '[') + std::string(126, ']') + "}");
  ASSERT_TRUE(ok.ok()) << ok.error();
  // The brackets are valid JSON but the wrong type for Flags, so the section falls back to its
  // defaults.
  EXPECT_EQ(ok->flags, sample::Flags{});
  // One more array makes 128 open containers. The text before the brackets is 10 characters long,
  // so the 127th bracket, which fails, is column 137. The lenient field does not absorb this
  // error.
  auto deep = parse<Doc>("{\"flags\": " + std::string(127, '[') + std::string(127, ']') + "}");
  ASSERT_FALSE(deep.ok());
  EXPECT_EQ(deep.error(), "recursion limit exceeded at line 1 column 137");
  // The same depth under a key no record names is skipped.
  EXPECT_TRUE(parse<Doc>("{\"other\": " + std::string(127, '[') + std::string(127, ']') + "}").ok());
}

TEST(Record, RequiredMembers) {
  auto ok = parse<sample::Policy>(R"({"appHost": "a.example", "fired": {"b": -5, "a": 9}})");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(ok->app_host, "a.example");
  EXPECT_EQ(ok->fired, (std::map<std::string, std::int64_t>{{"a", 9}, {"b", -5}}));
  // Maps are written in ascending key order.
  EXPECT_EQ(to_json(*ok, -1), R"({"appHost":"a.example","allow":[],"fired":{"a":9,"b":-5}})");

  // A key is known to be missing once the object closes, so the position is the closing brace,
  // column 13. For [] below it is the bracket in column 2.
  auto missing = parse<sample::Policy>("{\"allow\": []}");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "missing field `appHost` at line 1 column 13");
  auto positional = parse<sample::Policy>("[]");
  ASSERT_FALSE(positional.ok());
  EXPECT_EQ(positional.error(), "missing field `appHost` at line 1 column 2");
  auto tree = from_value<sample::Policy>(Value(Object{}));
  ASSERT_FALSE(tree.ok());
  EXPECT_EQ(tree.error(), "missing field `appHost`");
  // Repeated keys are refused in a map as they are in a record; column 39 is the colon after the
  // second "x".
  EXPECT_EQ(parse<sample::Policy>(R"({"appHost": "a", "fired": {"x": 1, "x": 2}})").error(),
            "duplicate field `x` at line 1 column 39");
}

// read consumes one value and leaves the reader just behind it, so values can be taken from one
// text in turn. parse would refuse the same text for its trailing characters.
TEST(Record, ReadStopsAfterTheValueWithoutEndRule) {
  Reader r(R"({"v": 5} ["next"])");
  auto d = read<Doc>(r);
  ASSERT_TRUE(d.ok()) << d.error();
  EXPECT_EQ(d->v, 5u);
  auto rest = read<std::vector<std::string>>(r);
  ASSERT_TRUE(rest.ok()) << rest.error();
  EXPECT_EQ(*rest, std::vector<std::string>{"next"});
  EXPECT_TRUE(r.finish());

  Reader bad(R"({"v": true})");
  auto e = read<Doc>(bad);
  ASSERT_FALSE(e.ok());
  EXPECT_EQ(e.error(), "invalid type: boolean `true`, expected u32 at line 1 column 10");
}

}  // namespace
}  // namespace ql::json
