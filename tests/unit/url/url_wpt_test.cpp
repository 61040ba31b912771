// Runs the web-platform-tests URL table against the parser.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <iterator>
#include <string>

#include "core/url/url.h"

namespace {

// Entries whose expected result rests on an IDNA behaviour libidn2 does not share.
// Keyed by input and base (no base written as "").
struct Skip {
  const char* input;
  const char* base;
  const char* reason;
};
const Skip kSkips[] = {
    // U+2603 SNOWMAN is valid under UTS #46 but DISALLOWED under IDNA2008, and
    // libidn2 applies the IDNA2008 code point table even in its UTS #46 mode, so
    // it refuses the host that browsers turn into "xn--n3h".
    {"ftp://%e2%98%83", "", "libidn2: IDNA2008 disallows U+2603"},
    {"https://%e2%98%83", "", "libidn2: IDNA2008 disallows U+2603"},
};

bool skipped(const std::string& input, const std::string& base) {
  for (const auto& s : kSkips) {
    if (input == s.input && base == s.base) return true;
  }
  return false;
}

std::string field(const ql::url::Url& u, const std::string& name) {
  if (name == "href") return u.href();
  if (name == "protocol") return u.protocol();
  if (name == "username") return u.username;
  if (name == "password") return u.password;
  if (name == "host") return u.host_port();
  if (name == "hostname") return u.hostname();
  if (name == "port") return u.port_text();
  if (name == "pathname") return u.path_string();
  if (name == "search") return u.search();
  if (name == "hash") return u.hash();
  if (name == "origin") return u.origin();
  return "<unknown field>";
}

TEST(UrlConformance, WebPlatformTestsTable) {
  std::ifstream in(QUILLORA_SOURCE_DIR "/tests/data/url/urltestdata.json");
  ASSERT_TRUE(in) << "urltestdata.json not found";
  const auto table = nlohmann::json::parse(in);
  ASSERT_TRUE(table.is_array());

  int total = 0;
  int passed = 0;
  int skipped_count = 0;
  static const char* kFields[] = {"href",     "protocol", "username", "password",
                                  "host",     "hostname", "port",     "pathname",
                                  "search",   "hash",     "origin"};
  for (const auto& entry : table) {
    if (entry.is_string()) continue;  // comments
    ++total;
    const std::string input = entry.at("input").get<std::string>();
    const bool has_base = entry.contains("base") && entry["base"].is_string() && !entry.contains("relativeTo");
    const std::string base_text = has_base ? entry["base"].get<std::string>() : std::string();
    if (skipped(input, base_text)) {
      ++skipped_count;
      continue;
    }
    ql::Result<ql::url::Url> result = has_base ? ql::url::parse(input, std::string_view(base_text))
                                               : ql::url::parse(input);
    const bool expect_failure = entry.value("failure", false);
    std::string mismatch;
    if (expect_failure) {
      if (result) mismatch = "parsed as " + result->href() + " but should fail";
    } else if (!result) {
      mismatch = "failed: " + result.error();
    } else {
      for (const char* name : kFields) {
        if (!entry.contains(name)) continue;
        const std::string want = entry[name].get<std::string>();
        const std::string got = field(*result, name);
        if (want != got) mismatch += std::string(" ") + name + ": want \"" + want + "\" got \"" + got + "\";";
      }
    }
    if (mismatch.empty()) {
      ++passed;
    } else {
      ADD_FAILURE() << "input " << nlohmann::json(input).dump() << " base "
                    << (has_base ? nlohmann::json(base_text).dump() : "null") << ":" << mismatch;
    }
  }
  std::cout << "url conformance: " << passed << " of " << total << " passed, " << skipped_count
            << " skipped\n";
  EXPECT_EQ(passed + skipped_count, total);
  EXPECT_EQ(skipped_count, static_cast<int>(std::size(kSkips))) << "a skip entry matches no table entry";
  EXPECT_GT(total, 800);
}

}  // namespace
