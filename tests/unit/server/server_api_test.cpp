// Pure helpers of the request conventions: numeric headers, entity tags, header checks,
// query building, error field names, the fixed headers of a request.
#include <gtest/gtest.h>

#include "core/json/reader.h"
#include "core/policy/policy.h"
#include "src/server/api.h"
#include "src/server/http_client.h"

namespace ql::server {
namespace {

// Pins the small rules that the server client's requests and responses follow, mostly by passing
// literals to free functions and comparing the results. Values read from a response go through
// strict readers, which answer nullopt or an empty list for input they refuse. Values meant for a
// request are checked or encoded before they become part of a header or the target. The last two
// tests look at larger things: the bundled root certificates, and the options of a client that was
// really created. No test depends on another.
TEST(HeaderU64, Table) {
  // Blanks and tabs around the number are trimmed and one leading plus is accepted. The largest
  // 64-bit value still parses; one more, ending in 616, gives nullopt instead of wrapping round to
  // 0.
  struct Case {
    std::string value;
    std::optional<std::uint64_t> want;
  } const cases[] = {
      {" 120 ", 120},
      {"\t7\t", 7},
      {"+5", 5},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"123456789012345678901", std::nullopt},
      {"-5", std::nullopt},
      {"1.5", std::nullopt},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"++5", std::nullopt},
      {"5 5", std::nullopt},
      {"5\xC3\xA9", std::nullopt},
      {std::string("5\x01", 2), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(header_u64({{"Retry-After", c.value}}, "Retry-After"), c.want) << ::testing::PrintToString(c.value);
  }
}

TEST(HeaderU64, FirstValueAnyCase) {
  // Both entries match whatever the case of the name, so the result also shows that the earlier
  // one wins: 30, not 40.
  const Headers h{{"x-next-poll", "30"}, {"X-Next-Poll", "40"}};
  EXPECT_EQ(header_u64(h, "X-NEXT-POLL"), 30u);
  EXPECT_EQ(header_u64(h, "Retry-After"), std::nullopt);
}

TEST(EntityTag, KeptOnlyWhenPrintable) {
  EXPECT_EQ(entity_tag({{"etag", "\"v1\""}}), "\"v1\"");
  EXPECT_EQ(entity_tag({{"ETag", ""}}), "");  // empty, not none
  EXPECT_EQ(entity_tag({{"ETag", "W/\"a\tb\""}}), "W/\"a\tb\"");
  // Stricter than is_valid_header_value, which accepts these same two bytes: the tag is dropped
  // whole, not cut at the bad byte.
  EXPECT_EQ(entity_tag({{"ETag", "\"caf\xC3\xA9\""}}), std::nullopt);
  EXPECT_EQ(entity_tag({{"ETag", "\"a\x7F\""}}), std::nullopt);
  EXPECT_EQ(entity_tag({}), std::nullopt);
}

TEST(HeaderChecks, NamesAndValues) {
  EXPECT_TRUE(is_valid_header_name("X-QL-App-Version"));
  EXPECT_TRUE(is_valid_header_name("If-None-Match"));
  for (const char* bad : {"", "Bad Name", "a:b", "a\r\nb", "caf\xC3\xA9"}) {
    EXPECT_FALSE(is_valid_header_name(bad)) << bad;
  }
  EXPECT_TRUE(is_valid_header_value(""));
  EXPECT_TRUE(is_valid_header_value("Bearer qld_abc-._~+/="));
  EXPECT_TRUE(is_valid_header_value("a\tb"));
  EXPECT_TRUE(is_valid_header_value("caf\xC3\xA9"));  // obs-text cannot split the head
  // The length 3 keeps the zero byte in the string; without it the text would end at "a" and pass
  // the check.
  for (const std::string& bad : {std::string("a\rb"), std::string("a\nb"), std::string("a\0b", 3),
                                 std::string("a\x1b"), std::string("a\x7F")}) {
    EXPECT_FALSE(is_valid_header_value(bad)) << ::testing::PrintToString(bad);
  }
}

TEST(Request, FixedHeadersAndInvalidToken) {
  const Request r = api_request(Method::Get, "/desktop/v1", "qld_x");
  // Compared as a whole, so the order counts too, and the version literal must change together
  // with the one api_request sends.
  const Headers want{{"Authorization", "Bearer qld_x"}, {"Accept", "application/json"}, {"X-QL-App-Version", "0.1.7"}};
  EXPECT_EQ(r.headers, want);
  EXPECT_FALSE(r.invalid);

  // Without a token the Authorization entry is left out rather than sent empty, which moves Accept
  // to the front.
  const Request pairing = api_request(Method::Post, "/desktop/v1/pair", std::nullopt);
  ASSERT_EQ(pairing.headers.size(), 2u);
  EXPECT_EQ(pairing.headers[0].first, "Accept");

  Request broken(Method::Get, "/desktop/v1");
  // The line break would end the header line and start a second one, so the request is marked
  // invalid and gets no header at all.
  with_bearer_token(broken, "qld_x\r\nX-Injected: 1");
  EXPECT_TRUE(broken.invalid);
  EXPECT_TRUE(broken.headers.empty());
}

TEST(BuildTarget, FormEncodedPairs) {
  EXPECT_EQ(build_target("/desktop/v1", {}), "/desktop/v1");
  // Pairs keep the order given. A space becomes a plus and a comma becomes %2C.
  EXPECT_EQ(build_target("/desktop/v1", {{"cursor", "c 1"}, {"include", "attendance,schedule"}, {"days", "30"}}),
            "/desktop/v1?cursor=c+1&include=attendance%2Cschedule&days=30");
  // A target that already has a query is continued with & instead of a second question mark.
  EXPECT_EQ(build_target("/m?signature=a", {{"k", "&="}}), "/m?signature=a&k=%26%3D");
}

TEST(ErrorFieldNames, SortedKeysOfAnObject) {
  auto v = json::parse_value(R"({"text":1,"photo":2,"Voice":3,"_a":4})");
  ASSERT_TRUE(v.ok());
  // Sorted by byte value, not alphabetically: V (0x56) comes before the underscore (0x5F), and
  // both before the lowercase letters.
  EXPECT_EQ(error_field_names(*v), (std::vector<std::string>{"Voice", "_a", "photo", "text"}));
  EXPECT_TRUE(error_field_names(json::Value(json::Array{json::Value("text")})).empty());
  EXPECT_TRUE(error_field_names(json::Value("text")).empty());
}

TEST(ErrorCodes, NotPairedAndReadStatuses) {
  EXPECT_EQ(not_paired_error(), "not_paired");
  EXPECT_EQ(map_read_error(401, {}), "signed_out");
  EXPECT_EQ(map_read_error(403, {}), "server_403");
  EXPECT_EQ(map_read_error(429, {{"Retry-After", "9"}}), "rate_limited:9");
  EXPECT_EQ(map_read_error(302, {}), "server_302");
}

TEST(ParseBody, LaterRepeatedKeyWins) {
  auto v = parse_body(R"({"code":"a","code":"b"})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->find("code")->as_string(), "b");
  // A byte order mark is not skipped, even before a valid object.
  EXPECT_FALSE(parse_body("\xEF\xBB\xBF{}").ok());
  EXPECT_FALSE(parse_body("").ok());
}

TEST(CompiledInRoots, PemBundle) {
  const std::string_view roots = compiled_in_roots();
  EXPECT_TRUE(roots.starts_with("-----BEGIN CERTIFICATE-----")) << roots.substr(0, 40);
  // The size bound catches a bundle that was cut short or holds a single certificate, which the
  // two marker checks would let through.
  EXPECT_GT(roots.size(), 100000u);
  EXPECT_NE(roots.find("-----END CERTIFICATE-----"), std::string_view::npos);
}

TEST(HttpClientOptions, BaseAddressDefaultsToThePolicyHost) {
  auto client = HttpClient::create({});
  ASSERT_TRUE(client.ok()) << client.error();
  EXPECT_EQ((*client)->base_address(), "https://" + policy::load_policy().app_host);
  EXPECT_EQ((*client)->options().request_timeout, std::chrono::seconds(15));
  EXPECT_EQ((*client)->options().connect_timeout, std::chrono::seconds(8));
  EXPECT_EQ((*client)->options().max_redirects, 10);

  HttpClientOptions o;
  // The trailing slash is trimmed because targets begin with one; joining the two would otherwise
  // double it.
  o.base_address = "http://127.0.0.1:1/";
  auto trimmed = HttpClient::create(o);
  ASSERT_TRUE(trimmed.ok());
  EXPECT_EQ((*trimmed)->base_address(), "http://127.0.0.1:1");
}

}  // namespace
}  // namespace ql::server
