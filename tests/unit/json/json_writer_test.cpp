/*
 * Pins the exact text that the ql::json writers produce. to_json writes a described record in its
 * declared order, dump_ordered prints an ordered tree, dump_sorted orders keys by byte, and dump
 * prints a parsed Value. Damaged UTF-8 must come out as replacement characters, and the resulting
 * text must still parse.
 */
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace sample_w {

struct Inner {
  std::vector<std::uint64_t> ids;
  std::optional<std::string> note;
};
inline auto describe(ql::json::Tag<Inner>) {
  using ql::json::field;
  return ql::json::record<Inner>("Inner", field("ids", &Inner::ids), field("note", &Inner::note));
}

struct Outer {
  std::string zeta;
  Inner inner;
  std::vector<Inner> list;
  bool alpha = true;
};
inline auto describe(ql::json::Tag<Outer>) {
  using ql::json::field;
  return ql::json::record<Outer>("Outer", field("zeta", &Outer::zeta), field("inner", &Outer::inner),
                                 field("list", &Outer::list), field("alpha", &Outer::alpha));
}

}  // namespace sample_w

namespace ql::json {
namespace {

TEST(Writer, DeclaredOrderPrettyGoldenBytes) {
  sample_w::Outer o;
  o.zeta = "z\"\\\x01\x1f\n\xC3\xA9";
  o.list.push_back({{1, 2}, "n"});
  EXPECT_EQ(to_json(o),
            "{\n"
            "  \"zeta\": \"z\\\"\\\\\\u0001\\u001f\\n\xC3\xA9\",\n"
            "  \"inner\": {\n"
            "    \"ids\": [],\n"
            "    \"note\": null\n"
            "  },\n"
            "  \"list\": [\n"
            "    {\n"
            "      \"ids\": [\n"
            "        1,\n"
            "        2\n"
            "      ],\n"
            "      \"note\": \"n\"\n"
            "    }\n"
            "  ],\n"
            "  \"alpha\": true\n"
            "}");
  EXPECT_EQ(dump_ordered(nlohmann::ordered_json::object()), "{}");
  EXPECT_EQ(dump_ordered(nlohmann::ordered_json::array()), "[]");
}

TEST(Writer, SortedMapsUseByteOrderAtEveryLevel) {
  nlohmann::json j;
  j["b"] = 1;
  j["\xC3\xA9"] = 2;
  j["Z"] = 3;
  // The empty braces make a null, not an object, hence "c":null below. Keys compare as bytes: Z
  // (0x5A), a, b, then the lead byte 0xC3.
  j["a"] = {{"d", 1}, {"c", {}}};
  EXPECT_EQ(dump_sorted(j), "{\"Z\":3,\"a\":{\"c\":null,\"d\":1},\"b\":1,\"\xC3\xA9\":2}");
  EXPECT_EQ(dump_sorted(nlohmann::json::object(), 2), "{}");
  EXPECT_EQ(dump_sorted(nlohmann::json{{"k", nlohmann::json::array()}}, 2), "{\n  \"k\": []\n}");
}

TEST(Writer, InvalidUtf8IsReplacedNotThrown) {
  // Two kinds of damage: 0xFF cannot occur in UTF-8, and the final 0xC3 lacks its second byte. The
  // literal is split so that b is not read as another hex digit of \xFF.
  const std::string bad = "a\xFF" "b\xC3";
  sample_w::Outer o;
  o.zeta = bad;
  std::string text;
  ASSERT_NO_THROW(text = to_json(o));
  auto back = parse<sample_w::Outer>(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->zeta, "a\xEF\xBF\xBD" "b\xEF\xBF\xBD");

  nlohmann::json j = {{bad, bad}};
  ASSERT_NO_THROW(text = dump_sorted(j, 2));
  EXPECT_TRUE(parse_value(text).ok()) << text;
}

TEST(Writer, TreeDumpKeepsMemberOrderAndNumberKinds) {
  // The last number in b is the largest unsigned 64-bit value, which a double cannot hold exactly,
  // and -0.0 must keep its sign.
  const char* text = R"({"b":[1,-2,0.5,-0.0,18446744073709551615],"a":{"x":null,"y":"s"},"c":true})";
  auto v = parse_value(text);
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ(dump(*v), text);
  auto again = parse_value(dump(*v, 2));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *v);
}

}  // namespace
}  // namespace ql::json
