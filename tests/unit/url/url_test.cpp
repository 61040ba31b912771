// The helpers the app uses on top of the parser: form-urlencoded text, query
// pairs, fragments, percent-escaping, and the app's own link scheme.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/text/utf8.h"
#include "core/url/url.h"

namespace {

using ql::url::EncodeSet;
using ql::url::Pairs;
using ql::url::Url;

Url must_parse(std::string_view text) {
  auto r = ql::url::parse(text);
  EXPECT_TRUE(r.ok()) << text << ": " << (r.ok() ? "" : r.error());
  return r.ok() ? r.value() : Url{};
}

constexpr const char* kFffd = "\xEF\xBF\xBD";

TEST(UrlForm, Parse) {
  struct Case {
    const char* text;
    Pairs want;
  };
  const Case cases[] = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a+b=c+d", {{"a b", "c d"}}},
      {"a=%2B&b=%20", {{"a", "+"}, {"b", " "}}},
      {"%zz=1&x=%4", {{"%zz", "1"}, {"x", "%4"}}},
      {"x=%FF", {{"x", kFffd}}},
      {"x=%C3%A9%C3", {{"x", std::string("\xC3\xA9") + kFffd}}},
      {"&&a&=b&c=", {{"a", ""}, {"", "b"}, {"c", ""}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"path=%2Fstudent%3Fx%3D1", {{"path", "/student?x=1"}}},
      {"", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ql::url::form_urlencoded_parse(c.text), c.want) << c.text;
  }
}

TEST(UrlForm, Serialize) {
  struct Case {
    Pairs pairs;
    const char* want;
  };
  const Case cases[] = {
      {{{"a b", "c&d"}}, "a+b=c%26d"},
      {{{"path", "/student"}, {"x", ""}}, "path=%2Fstudent&x="},
      {{{"\xC3\xA9", "*-._~+"}}, "%C3%A9=*-._%7E%2B"},
      {{{"x", "\xFF"}}, "x=%EF%BF%BD"},
      {{{"", ""}}, "="},
      {{}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ql::url::form_urlencoded_serialize(c.pairs), c.want);
    // Whatever is serialized reads back as the same pairs (after UTF-8 repair).
    Pairs repaired;
    for (const auto& [n, v] : c.pairs) repaired.emplace_back(ql::text::decode_lossy(n), ql::text::decode_lossy(v));
    EXPECT_EQ(ql::url::form_urlencoded_parse(c.want), repaired);
  }
}

TEST(UrlQuery, SetAndAppendPairs) {
  // Keep some pairs, write them back, then append: the shape of rewriting a join address.
  Url u = must_parse("https://app.example/classroom/7?media=video&a=1&recording_notice_ack=0&ql_av=audio#top");
  Pairs kept;
  for (auto& p : ql::url::query_pairs(u)) {
    if (p.first != "media" && p.first != "recording_notice_ack" && p.first != "ql_av") kept.push_back(p);
  }
  ql::url::set_query_pairs(u, kept);
  ql::url::append_query_pair(u, "media", "audio");
  ql::url::append_query_pair(u, "recording_notice_ack", "1");
  EXPECT_EQ(u.href(), "https://app.example/classroom/7?a=1&media=audio&recording_notice_ack=1#top");

  Url no_query = must_parse("https://app.example/classroom/15");
  ql::url::append_query_pair(no_query, "mode", "observer");
  EXPECT_EQ(no_query.href(), "https://app.example/classroom/15?mode=observer");

  Url spaced = must_parse("https://app.example/x?q=a%20b");
  ql::url::append_query_pair(spaced, "v", "1 & 2");
  EXPECT_EQ(spaced.search(), "?q=a+b&v=1+%26+2");

  // Writing no pairs removes the query, "?" included.
  Url cleared = must_parse("https://app.example/x?mode=teacher#f");
  ql::url::set_query_pairs(cleared, {});
  EXPECT_EQ(cleared.query, std::nullopt);
  EXPECT_EQ(cleared.href(), "https://app.example/x#f");

  EXPECT_TRUE(ql::url::query_pairs(must_parse("https://app.example/")).empty());
}

TEST(UrlFragment, SetAndClear) {
  struct Case {
    const char* url;
    std::optional<std::string_view> fragment;
    const char* want;
  };
  const Case cases[] = {
      {"https://h/p?x=1", "qlav=%7B%22c%22%7D", "https://h/p?x=1#qlav=%7B%22c%22%7D"},
      {"https://h/p#old", "a b<c>", "https://h/p#a%20b%3Cc%3E"},
      {"https://h/p#old", "tab\there", "https://h/p#tabhere"},
      {"https://h/p#old", std::nullopt, "https://h/p"},
      {"https://h/p", "", "https://h/p#"},
      {"quillora:home", "x", "quillora:home#x"},
  };
  for (const auto& c : cases) {
    Url u = must_parse(c.url);
    ql::url::set_fragment(u, c.fragment);
    EXPECT_EQ(u.href(), c.want) << c.url;
    // The new href must read back to the same URL.
    auto again = ql::url::parse(u.href());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again->href(), u.href());
  }
}

TEST(UrlEscape, PercentDecode) {
  struct Case {
    const char* text;
    std::string want;
  };
  const Case cases[] = {
      {"%2Fstudent", "/student"},
      {"/student/..%2fadmin", "/student/../admin"},
      {"%zz%2%", "%zz%2%"},
      {"%e2%98%83", "\xE2\x98\x83"},
      {"a%00b", std::string("a\0b", 3)},
      {"%FF", "\xFF"},  // bytes, not text: no replacement here
      {"+", "+"},
  };
  for (const auto& c : cases) EXPECT_EQ(ql::url::percent_decode(c.text), c.want) << c.text;
}

TEST(UrlEscape, PercentEncode) {
  EXPECT_EQ(ql::url::percent_encode("a b/c?d", EncodeSet::Path), "a%20b/c%3Fd");
  EXPECT_EQ(ql::url::percent_encode("a&b=c/d", EncodeSet::Component), "a%26b%3Dc%2Fd");
  EXPECT_EQ(ql::url::percent_encode("x'y", EncodeSet::Query), "x'y");
  EXPECT_EQ(ql::url::percent_encode("x'y", EncodeSet::SpecialQuery), "x%27y");
  EXPECT_EQ(ql::url::percent_encode("\x01\x7F\xC3\xA9~", EncodeSet::C0Control), "%01%7F%C3%A9~");
  EXPECT_EQ(ql::url::percent_encode("a b~", EncodeSet::FormUrlencoded), "a%20b%7E");
  // A caller-built set: every byte but ASCII letters and digits.
  ql::url::ByteSet all_but_alnum;
  all_but_alnum.set();
  for (char c = '0'; c <= '9'; ++c) all_but_alnum.reset(static_cast<unsigned char>(c));
  for (char c = 'a'; c <= 'z'; ++c) all_but_alnum.reset(static_cast<unsigned char>(c));
  for (char c = 'A'; c <= 'Z'; ++c) all_but_alnum.reset(static_cast<unsigned char>(c));
  EXPECT_EQ(ql::url::percent_encode("{\"c\":\"\xC3\xA9\",\"p\":true}", all_but_alnum),
            "%7B%22c%22%3A%22%C3%A9%22%2C%22p%22%3Atrue%7D");
}

TEST(UrlEscape, Utf8DecodeLossy) {
  struct Case {
    std::string bytes;
    std::string want;
  };
  const std::string r = kFffd;
  const Case cases[] = {
      {"\xC3\xA9", "\xC3\xA9"},
      {"a\xC3", "a" + r},
      {"\xF0\x9F\x92", r},                  // truncated four-byte form: one replacement
      {"\xED\xA0\x80", r + r + r},          // an encoded surrogate is three bad bytes
      {"\xC0\xAF", r + r},                  // overlong
      {"\xF0\x9F\x92\xA9", "\xF0\x9F\x92\xA9"},
      {"\xE2\x98x", r + "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(ql::text::decode_lossy(c.bytes), c.want);
}

TEST(UrlAppLinks, SchemeHostPathQuery) {
  struct Case {
    const char* text;
    std::optional<std::string> host;
    std::string path;
    bool opaque;
    std::optional<std::string> query;
  };
  const Case cases[] = {
      {"quillora://open?path=%2Fstudent", "open", "", false, "path=%2Fstudent"},
      {"quillora://paired?code=x", "paired", "", false, "code=x"},
      {"quillora://HOME", "HOME", "", false, std::nullopt},  // hosts of this scheme keep their case
      {"quillora:home", std::nullopt, "home", true, std::nullopt},
      {"  quillora://home?x=1\n", "home", "", false, "x=1"},
      {"QUILLORA://home/", "home", "/", false, std::nullopt},
      {"mailto:someone@example.com", std::nullopt, "someone@example.com", true, std::nullopt},
      {"tel:+1-555", std::nullopt, "+1-555", true, std::nullopt},
  };
  for (const auto& c : cases) {
    Url u = must_parse(c.text);
    EXPECT_EQ(u.host, c.host) << c.text;
    EXPECT_EQ(u.path_string(), c.path) << c.text;
    EXPECT_EQ(u.has_opaque_path, c.opaque) << c.text;
    EXPECT_EQ(u.query, c.query) << c.text;
    EXPECT_EQ(u.origin(), "null") << c.text;
  }
  Url open = must_parse("quillora://open?path=%2Fstudent%2Fhome");
  EXPECT_EQ(open.scheme, "quillora");
  EXPECT_EQ(ql::url::query_pairs(open), (Pairs{{"path", "/student/home"}}));
}

TEST(UrlPaths, DotSegmentsAndEncodedSlashes) {
  struct Case {
    const char* text;
    const char* path;
    const char* decoded;
  };
  const Case cases[] = {
      {"https://app.example/student/..%2Fadmin", "/student/..%2Fadmin", "/student/../admin"},
      {"https://app.example/student/%2e%2e/admin", "/admin", "/admin"},
      {"https://app.example/student/.%2E/admin", "/admin", "/admin"},
      {"https://app.example/student/./home/.", "/student/home/", "/student/home/"},
      {"https://app.example/student//home", "/student//home", "/student//home"},
      {"https://app.example/a b/%C3%A9\xC3\xA9", "/a%20b/%C3%A9%C3%A9", "/a b/\xC3\xA9\xC3\xA9"},
      {"https://app.example\\student\\home", "/student/home", "/student/home"},
  };
  for (const auto& c : cases) {
    Url u = must_parse(c.text);
    EXPECT_EQ(u.path_string(), c.path) << c.text;
    EXPECT_EQ(ql::url::percent_decode(u.path_string()), c.decoded) << c.text;
  }
}

TEST(UrlRecord, FieldsAndOrigin) {
  Url u = must_parse("HTTPS://User:p%40ss@APP.Quillora.example:443/x?y#z");
  EXPECT_EQ(u.scheme, "https");
  EXPECT_EQ(u.username, "User");
  EXPECT_EQ(u.password, "p%40ss");
  EXPECT_EQ(u.host, "app.quillora.example");
  EXPECT_EQ(u.port, std::nullopt);  // default port is not kept
  EXPECT_EQ(u.origin(), "https://app.quillora.example");
  EXPECT_EQ(u.href(), "https://User:p%40ss@app.quillora.example/x?y#z");

  Url v6 = must_parse("http://[2001:DB8:0:0:1:0:0:1]:8080/");
  EXPECT_EQ(v6.host, "[2001:db8::1:0:0:1]");
  EXPECT_EQ(v6.port, 8080);
  EXPECT_EQ(v6.origin(), "http://[2001:db8::1:0:0:1]:8080");

  EXPECT_EQ(must_parse("http://0x7f.1/").host, "127.0.0.1");
  EXPECT_EQ(must_parse("http://b\xC3\xBC" "cher.example/").host, "xn--bcher-kva.example");
  EXPECT_EQ(must_parse("file:///home/u/a.pdf").origin(), "null");
}

// The host as the parser read it decides, never the text: every spelling of the loopback
// host counts, and nothing that merely looks like one.
TEST(UrlRecord, LoopbackHostIsTheParsedHost) {
  struct Case {
    const char* text;
    bool loopback;
  };
  const Case cases[] = {
      {"http://127.0.0.1:8080/", true},
      {"http://LOCALHOST/", true},
      {"http://%6Cocalhost/", true},
      {"http://127.1/", true},
      {"http://0x7f.0.0.1/", true},
      {"http://[0:0::1]/", true},
      {"https://user@localhost/", true},
      {"http://127.0.0.2/", false},
      {"http://localhost.example/", false},
      {"http://[::ffff:127.0.0.1]/", false},
      {"http://localhost@example.com/", false},
      {"http://example.com\\@localhost/", false},
      {"mailto:localhost", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ql::url::is_loopback_host(must_parse(c.text)), c.loopback) << c.text;
  }
}

TEST(UrlRecord, RelativeAndFailures) {
  auto rel = ql::url::parse("../b?c#d", "https://app.example/a/x/y");
  ASSERT_TRUE(rel.ok());
  EXPECT_EQ(rel->href(), "https://app.example/a/b?c#d");

  const char* bad[] = {"", "student/home", "https://", "https://exa mple.com/", "http://1.2.3.256/",
                       "http://[::1/", "https://app.example:65536/", "https://a@/"};
  for (const char* text : bad) EXPECT_FALSE(ql::url::parse(text).ok()) << text;
  EXPECT_FALSE(ql::url::parse("/x", "not a base").ok());
}

}  // namespace
