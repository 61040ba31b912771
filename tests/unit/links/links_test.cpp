// App links of the "quillora:" scheme and the rewrites of join addresses.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

#include "core/links/links.h"
#include "core/policy/policy.h"
#include "core/url/url.h"

namespace {

using ql::links::AvPrefs;
using ql::links::DeepLink;

// "HOST" → the configured application host.
std::string on_host(std::string_view text) {
  std::string out(text);
  const std::string& host = ql::policy::load_policy().app_host;
  // The search resumes after the inserted host, so a host that itself contained "HOST" would not
  // be replaced again and the loop still ends.
  for (auto at = out.find("HOST"); at != std::string::npos; at = out.find("HOST", at + host.size())) {
    out.replace(at, 4, host);
  }
  return out;
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so do not fit a function
// that returns one. After a failed parse the test is marked failed and goes on with an empty Url.
ql::url::Url must_parse(std::string_view text) {
  auto r = ql::url::parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? r.value() : ql::url::Url{};
}

std::string href_or_none(const std::optional<ql::url::Url>& u) { return u ? u->href() : "none"; }

// Flattens a link to one string for the table: the kind, then the address or code where there is
// one. The empty case must be ruled out first, because link-> needs a value.
std::string describe(const std::optional<DeepLink>& link) {
  if (!link) return "none";
  if (auto* open = std::get_if<DeepLink::Open>(&link->value)) return "open " + open->url.href();
  if (std::get_if<DeepLink::Home>(&link->value)) return "home";
  // Reached for whatever is neither Open nor Home. std::get throws if that is not Paired, so a new
  // alternative needs its own branch above.
  return "paired " + std::get<DeepLink::Paired>(link->value).code;
}

TEST(LinksDeepLink, Table) {
  // Exactly 16 characters, including both permitted signs, so this is the shortest accepted
  // length; its first 15 are refused. c64 below is the longest, and one more x is refused.
  const std::string c16 = "Abc-def_0123456Z";
  const std::string c64(64, 'x');
  struct Case {
    std::string text;
    std::string want;
  };
  // An open path is decoded once: %2Fclassroom%2F12%3Fmode%3Dobserver becomes
  // /classroom/12?mode=observer, while /student/..%252Fadmin still holds an escape after one
  // decoding and is refused. With repeated names the first counts, so path=/parent&path=/unlisted
  // opens /parent.
  const Case cases[] = {
      {"quillora://home", "home"},
      {"quillora://home?x=1", "home"},
      {"quillora://home/any/path#f", "home"},
      {"  quillora://home \r\n", "home"},
      {"\xE2\x80\x83quillora://home\xC2\xA0", "home"},  // Unicode spaces at both ends
      {"quillora://HOME", "none"},
      {"quillora:home", "none"},
      {"quillora:///home", "none"},
      {"QUILLORA://home", "home"},  // the parser lower-cases the scheme
      {"quillorax://home", "none"},
      {"https://HOST/home", "none"},
      {"quillora://unknown?path=/student", "none"},
      {"not a url", "none"},
      {"", "none"},
      // open: an in-app page of the application host.
      {"quillora://open?path=/student/home", "open https://HOST/student/home"},
      {"quillora://open?path=%2Fclassroom%2F12%3Fmode%3Dobserver", "open https://HOST/classroom/12?mode=observer"},
      {"quillora://open?x=1&path=/parent&path=/unlisted", "open https://HOST/parent"},
      {"quillora://open?path=/parent/billing", "none"},
      {"quillora://open?path=/unlisted", "none"},
      {"quillora://open?path=/register", "none"},
      {"quillora://open?path=/student/..%252Fadmin", "none"},
      {"quillora://open?path=//evil.example/student", "none"},
      {"quillora://open?path=/student%5C..", "none"},
      {"quillora://open?path=student", "none"},
      {"quillora://open?path=", "none"},
      {"quillora://open", "none"},
      // paired: a code of 16 to 64 link characters.
      {"quillora://paired?code=" + c16.substr(0, 15), "none"},
      {"quillora://paired?code=" + c16, "paired " + c16},
      {"quillora://paired?code=" + c64, "paired " + c64},
      {"quillora://paired?code=" + c64 + "x", "none"},
      {"quillora://paired?code=abcdefghijklmno.", "none"},
      {"quillora://paired?code=abcdefgh%2Fijklmnop", "none"},
      {"quillora://paired?code=abcdefgh+ijklmnop", "none"},
      {"quillora://paired?code=", "none"},
      {"quillora://paired", "none"},
      {"quillora://paired?state=1&code=" + c16 + "&code=bad", "paired " + c16},
  };
  for (const auto& c : cases) {
    const std::string text = on_host(c.text);
    EXPECT_EQ(describe(ql::links::parse_deep_link(text)), on_host(c.want)) << text;
  }
}

TEST(LinksQueryValue, FirstPairDecoded) {
  // Names are case-sensitive and the first a wins. An empty value (c=) and a bare name (d) both
  // give an empty string, which differs from the nullopt of an absent name. A + decodes to a
  // space, as in form data.
  const auto u = must_parse("https://h.example/p?a=1&b=x+y%21&a=2&c=&d");
  EXPECT_EQ(ql::links::query_value(u, "a"), "1");
  EXPECT_EQ(ql::links::query_value(u, "b"), "x y!");
  EXPECT_EQ(ql::links::query_value(u, "c"), "");
  EXPECT_EQ(ql::links::query_value(u, "d"), "");
  EXPECT_EQ(ql::links::query_value(u, "A"), std::nullopt);
  EXPECT_EQ(ql::links::query_value(must_parse("https://h.example/p"), "a"), std::nullopt);
}

TEST(LinksCode, Characters) {
  // An empty string passes because this checks characters alone. The length rule of 16 to 64
  // belongs to the paired link, which refuses an empty code.
  EXPECT_TRUE(ql::links::is_link_code(""));
  EXPECT_TRUE(ql::links::is_link_code("AZaz09-_"));
  for (const char* bad : {"a.b", "a b", "a/b", "a+b", "\xC3\xA9", "a=b", "a%b"}) {
    EXPECT_FALSE(ql::links::is_link_code(bad)) << bad;
  }
}

TEST(LinksCallJoin, Table) {
  struct Case {
    const char* address;
    const char* media;
    const char* want;
  };
  // Old media, recording_notice_ack and ql_av pairs are dropped, then the first two are appended
  // anew, so the first row keeps a=1 in front. Exactly "video" selects video; "Video" and an empty
  // string give audio. Other pairs keep their spelling, a+b and %2F included, and a fragment stays
  // last.
  const Case cases[] = {
      {"https://h.example/call/5?media=video&a=1&recording_notice_ack=0&ql_av=audio", "audio",
       "https://h.example/call/5?a=1&media=audio&recording_notice_ack=1"},
      {"https://h.example/call/5", "video", "https://h.example/call/5?media=video&recording_notice_ack=1"},
      {"https://h.example/call/5", "Video", "https://h.example/call/5?media=audio&recording_notice_ack=1"},
      {"https://h.example/call/5", "", "https://h.example/call/5?media=audio&recording_notice_ack=1"},
      {"https://h.example/c?x=a+b&media=video#top", "video",
       "https://h.example/c?x=a+b&media=video&recording_notice_ack=1#top"},
      {"https://h.example/c?q=%2F", "audio", "https://h.example/c?q=%2F&media=audio&recording_notice_ack=1"},
      {"not an address", "video", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(href_or_none(ql::links::call_join_url(c.address, c.media)), c.want) << c.address;
  }
}

TEST(LinksWatch, Table) {
  struct Case {
    const char* path;
    const char* want;
  };
  // A classroom path loses its mode pairs and gets mode=observer at the end, so mode=teacher does
  // not survive. A live-class path with child=9 passes through as written, mode=teacher included,
  // while child=x is refused. /classroom/ is accepted where /classroom is not.
  const Case cases[] = {
      {"/classroom/15?mode=teacher&x=2", "https://HOST/classroom/15?x=2&mode=observer"},
      {"/classroom/15", "https://HOST/classroom/15?mode=observer"},
      {"/classroom/15?mode=a&mode=b#f", "https://HOST/classroom/15?mode=observer#f"},
      {"/classroom?x=1", "none"},
      {"/classroom", "none"},
      {"/classroom/", "https://HOST/classroom/?mode=observer"},
      {"/classrooms/1", "none"},
      {"/student/x", "none"},
      {"/classroom/1/billing", "none"},
      {"/classroom/..%2F..%2Fadmin", "none"},
      {"/parent/live-class?child=9", "https://HOST/parent/live-class?child=9"},
      {"/parent/live-class?child=9&mode=teacher", "https://HOST/parent/live-class?child=9&mode=teacher"},
      {"/parent/live-class?child=x", "none"},
      {"classroom/1", "none"},
      {"//classroom/1", "none"},
      {"", "none"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(href_or_none(ql::links::watch_url(c.path)), on_host(c.want)) << c.path;
  }
}

// {"c":"","m":"","p":true,"s":""} with every byte but letters and digits escaped.
constexpr const char* kLowPerfOnly = "qlav=%7B%22c%22%3A%22%22%2C%22m%22%3A%22%22%2C%22p%22%3Atrue%2C%22s%22%3A%22%22%7D";

TEST(LinksAvPrefs, Table) {
  const AvPrefs none{};
  // The members fill c, m, s and p in that order, but the keys of the written entry are
  // alphabetical, so p comes before s.
  const AvPrefs low{"", "", "", true};
  const AvPrefs devices{"cam 1", "mic/\xC3\xA9", "spk\"", false};
  // Text is JSON-escaped first and percent-encoded second: the quote after spk becomes \" and then
  // %5C%22. The accented letter becomes its two UTF-8 bytes, %C3%A9.
  const std::string devices_entry =
      "qlav=%7B%22c%22%3A%22cam%201%22%2C%22m%22%3A%22mic%2F%C3%A9%22%2C%22p%22%3Afalse%2C%22s%22%3A%22spk%5C%22%22%7D";
  struct Case {
    const char* address;
    AvPrefs prefs;
    std::string want;
  };
  // The entry joins an existing fragment with &, so #tab=2 stays in front. A fragment that begins
  // with qlav is replaced to its end: #qlav=old&tab=2 leaves the new entry alone. With
  // mode=observer, or on a live-class page with child=3, the address stays unchanged;
  // mode=Observer does not count, as case matters.
  const Case cases[] = {
      {"https://h.example/classroom/1", none, "https://h.example/classroom/1"},
      {"https://h.example/classroom/1#tab=2", none, "https://h.example/classroom/1#tab=2"},
      {"https://h.example/classroom/1", low, std::string("https://h.example/classroom/1#") + kLowPerfOnly},
      {"https://h.example/classroom/1#", low, std::string("https://h.example/classroom/1#") + kLowPerfOnly},
      {"https://h.example/classroom/1#tab=2", low, std::string("https://h.example/classroom/1#tab=2&") + kLowPerfOnly},
      {"https://h.example/classroom/1#qlav=old&tab=2", low, std::string("https://h.example/classroom/1#") + kLowPerfOnly},
      {"https://h.example/classroom/1?a=1", devices, "https://h.example/classroom/1?a=1#" + devices_entry},
      {"https://h.example/classroom/1?mode=observer", low, "https://h.example/classroom/1?mode=observer"},
      {"https://h.example/classroom/1?mode=Observer", low,
       std::string("https://h.example/classroom/1?mode=Observer#") + kLowPerfOnly},
      {"https://h.example/parent/live-class?child=3", devices, "https://h.example/parent/live-class?child=3"},
      {"https://h.example/parent/live-class?child=x", low,
       std::string("https://h.example/parent/live-class?child=x#") + kLowPerfOnly},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ql::links::attach_av_prefs(must_parse(c.address), c.prefs).href(), c.want) << c.address;
  }
}

// One member is enough: a single string with the flag off, or the flag with the strings empty.
TEST(LinksAvPrefs, CountAsSet) {
  EXPECT_FALSE(AvPrefs{}.is_set());
  EXPECT_TRUE((AvPrefs{"c", "", "", false}.is_set()));
  EXPECT_TRUE((AvPrefs{"", "m", "", false}.is_set()));
  EXPECT_TRUE((AvPrefs{"", "", "s", false}.is_set()));
  EXPECT_TRUE((AvPrefs{"", "", "", true}.is_set()));
}

TEST(LinksMediaParam, Table) {
  struct Case {
    const char* address;
    bool video;
    const char* want;
  };
  // Two path shapes take the parameter, /desktop/ring/42/join and /classroom/7, both matched from
  // the start of the path. A signature does not stop the ring address from getting it, but leaves
  // the classroom address as it is. An existing ql_av is kept even when empty, so ?ql_av= is not
  // turned into video.
  const Case cases[] = {
      {"https://h.example/desktop/ring/42/join", true, "https://h.example/desktop/ring/42/join?ql_av=video"},
      {"https://h.example/desktop/ring/42/join/", false, "https://h.example/desktop/ring/42/join/?ql_av=audio"},
      {"https://h.example/desktop/ring/42/join?signature=abc", true,
       "https://h.example/desktop/ring/42/join?signature=abc&ql_av=video"},
      {"https://h.example/desktop/ring/x/join", true, "https://h.example/desktop/ring/x/join"},
      {"https://h.example/desktop/ring//join", true, "https://h.example/desktop/ring//join"},
      {"https://h.example/desktop/ring/42/join/more", true, "https://h.example/desktop/ring/42/join/more"},
      {"https://h.example/x/desktop/ring/42/join", true, "https://h.example/x/desktop/ring/42/join"},
      {"https://h.example/classroom/7", true, "https://h.example/classroom/7?ql_av=video"},
      {"https://h.example/classroom/7?a=1#f", false, "https://h.example/classroom/7?a=1&ql_av=audio#f"},
      {"https://h.example/classroom/7?signature=abc", true, "https://h.example/classroom/7?signature=abc"},
      {"https://h.example/classroom", true, "https://h.example/classroom"},
      {"https://h.example/classroom/", true, "https://h.example/classroom/?ql_av=video"},
      {"https://h.example/classroom/7?ql_av=audio", true, "https://h.example/classroom/7?ql_av=audio"},
      {"https://h.example/classroom/7?ql_av=", true, "https://h.example/classroom/7?ql_av="},
      {"https://h.example/classroom/7?mode=observer", true, "https://h.example/classroom/7?mode=observer"},
      {"https://h.example/parent/live-class?child=2", true, "https://h.example/parent/live-class?child=2"},
      {"https://h.example/meeting/7", true, "https://h.example/meeting/7"},
      {"::", true, "none"},
  };
  for (const auto& c : cases) {
    // An address that does not qualify comes back unchanged; "none" stands for one that does not
    // parse, such as "::".
    EXPECT_EQ(href_or_none(ql::links::add_media_param(c.address, c.video)), c.want) << c.address;
  }
}

}  // namespace
