// The fake academy server itself: routing, scripted answers, the log and the built-in academy
// (pairing, tokens, conditional feed), as later integration tests rely on them.
#include <httplib.h>

#include <cstdlib>
#include <future>
#include <regex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/crypto/base64.h"
#include "core/crypto/sha256.h"
#include "src/server/api.h"
#include "src/server/http_client.h"
#include "tests/integration/fake_server/fake_server.h"

namespace ql::fake {
namespace {

using namespace std::chrono_literals;
using server::api_request;
using server::HttpClient;
using server::Method;

const bool kNoProxy = [] { return setenv("NO_PROXY", "127.0.0.1,localhost", 1) == 0; }();

std::shared_ptr<HttpClient> client_for(const FakeAcademyServer& s) {
  server::HttpClientOptions o;
  o.base_address = s.base_address();
  o.request_timeout = 5000ms;
  auto c = HttpClient::create(o);
  return c.ok() ? *c : nullptr;
}

TEST(FakeServerRoutes, Matching) {
  struct Case {
    const char* route;
    const char* method;
    const char* path;
    bool match;
  } const cases[] = {
      {"GET /desktop/v1", "GET", "/desktop/v1", true},
      {"GET /desktop/v1", "GET", "/desktop/v1/", false},
      {"GET /desktop/v1", "POST", "/desktop/v1", false},
      {"GET /favicon.ico", "HEAD", "/favicon.ico", true},
      {"HEAD /favicon.ico", "GET", "/favicon.ico", false},
      {"POST /desktop/v1/calls/{id}/decline", "POST", "/desktop/v1/calls/42/decline", true},
      {"POST /desktop/v1/calls/{id}/decline", "POST", "/desktop/v1/calls//decline", false},
      {"POST /desktop/v1/calls/{id}/decline", "POST", "/desktop/v1/calls/4/2/decline", false},
      {"DELETE /desktop/v1/devices/{id}", "DELETE", "/desktop/v1/devices/current", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(route_matches(c.route, c.method, c.path), c.match) << c.route << " vs " << c.method << " " << c.path;
  }
}

TEST(FakeServer, QueueThenDefaultThenBuiltIn) {
  ASSERT_TRUE(kNoProxy);
  FakeAcademyServer s;
  s.add_token("qld_t");
  auto c = client_for(s);
  ASSERT_NE(c, nullptr);
  auto status = [&](const std::string& path) {
    return c->send(api_request(Method::Delete, path, "qld_t")).response.status;
  };
  s.push("DELETE /desktop/v1/devices/{id}", Answer::json(500, ""));
  s.push("DELETE /desktop/v1/devices/{id}", Answer::json(409, ""));
  s.set_default("DELETE /desktop/v1/devices/{id}", Answer::json(202, ""));
  // The literal route beats the one with a placeholder.
  s.push("DELETE /desktop/v1/devices/d-9", Answer::json(404, ""));
  EXPECT_EQ(status("/desktop/v1/devices/d-9"), 404);
  EXPECT_EQ(status("/desktop/v1/devices/d-1"), 500);
  EXPECT_EQ(status("/desktop/v1/devices/d-1"), 409);
  EXPECT_EQ(status("/desktop/v1/devices/d-1"), 202);
  EXPECT_EQ(status("/desktop/v1/devices/d-1"), 202);
  s.reset("DELETE /desktop/v1/devices/{id}");
  EXPECT_EQ(status("/desktop/v1/devices/d-1"), 204);  // built in
  EXPECT_EQ(status("/not/a/route"), 404);

  const auto log = s.requests("DELETE /desktop/v1/devices/{id}");
  ASSERT_EQ(log.size(), 6u);
  EXPECT_EQ(log[0].method, "DELETE");
  EXPECT_EQ(log[0].path, "/desktop/v1/devices/d-9");
  EXPECT_EQ(s.requests().size(), 7u);
}

TEST(FakeServer, DelayedAnswerAndWaitingForTheLog) {
  FakeAcademyServer s;
  s.add_token("qld_t");
  auto c = client_for(s);
  ASSERT_NE(c, nullptr);
  Answer slow{204, {}, "", ""};
  slow.delay = 200ms;
  s.push("POST /desktop/v1/ack", slow);
  auto sent = std::async(std::launch::async, [&] { return c->send(api_request(Method::Post, "/desktop/v1/ack", "qld_t")); });
  // Logged on arrival, before the answer goes out.
  EXPECT_TRUE(s.wait_for_requests(1, 5000ms));
  EXPECT_EQ(sent.get().response.status, 204);
  EXPECT_FALSE(s.wait_for_requests(2, 50ms));
}

TEST(FakeServer, PairingTokensAndSignOut) {
  FakeAcademyServer s;
  auto c = client_for(s);
  ASSERT_NE(c, nullptr);
  const std::string verifier(64, 'v');
  const auto digest = crypto::sha256(verifier);
  const std::string challenge = crypto::base64url_encode(std::span<const std::uint8_t>(digest.data(), digest.size()));

  // The connect page answers with the app link; it is read without following it.
  httplib::Client browser("127.0.0.1", s.port());
  auto page = browser.Get("/desktop/connect?challenge=" + challenge + "&platform=linux&install_id=lin-1");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->status, 302);
  std::smatch m;
  const std::string location = page->get_header_value("Location");
  ASSERT_TRUE(std::regex_match(location, m, std::regex("quillora://paired\\?code=([A-Za-z0-9]{32})"))) << location;
  const std::string code = m[1];
  EXPECT_EQ(s.last_pairing_code(), code);

  auto pair = [&](const std::string& with_code, const std::string& with_verifier) {
    server::Request r = api_request(Method::Post, "/desktop/v1/pair", std::nullopt);
    r.json_body(nlohmann::json{{"app_version", "0.1.7"},
                               {"code", with_code},
                               {"install_id", "lin-1"},
                               {"name", "Linux PC (box)"},
                               {"platform", "linux"},
                               {"verifier", with_verifier}}
                    .dump());
    return c->send(r);
  };
  EXPECT_EQ(pair(code, std::string(64, 'w')).response.status, 422);
  auto paired = pair(code, verifier);
  ASSERT_EQ(paired.response.status, 200);
  const auto body = nlohmann::json::parse(paired.response.body);
  const std::string token = body.at("token");
  EXPECT_TRUE(token.starts_with("qld_"));
  EXPECT_EQ(body.at("device").at("name"), "Linux PC (box)");
  EXPECT_EQ(pair(code, verifier).response.status, 422);  // a code is good once

  EXPECT_EQ(c->send(api_request(Method::Get, "/desktop/v1", "qld_unknown")).response.status, 401);
  auto feed = c->send(api_request(Method::Get, "/desktop/v1", token));
  ASSERT_EQ(feed.response.status, 200);

  // Rotation hands out a new accepted token.
  auto rotated = c->send(api_request(Method::Post, "/desktop/v1/rotate", token));
  ASSERT_EQ(rotated.response.status, 200);
  const std::string fresh = nlohmann::json::parse(rotated.response.body).at("token");
  EXPECT_TRUE(s.token_accepted(fresh));

  // Signing this device out revokes the token that asked.
  EXPECT_EQ(c->send(api_request(Method::Delete, "/desktop/v1/devices/current", fresh)).response.status, 204);
  EXPECT_FALSE(s.token_accepted(fresh));
  EXPECT_EQ(c->send(api_request(Method::Get, "/desktop/v1/devices", fresh)).response.status, 401);
}

TEST(FakeServer, FeedAnswersConditionally) {
  FakeAcademyServer s;
  s.add_token("qld_t");
  auto c = client_for(s);
  ASSERT_NE(c, nullptr);
  s.set_feed(R"({"v":1,"user":{"role":"teacher"}})");
  auto first = c->send(api_request(Method::Get, "/desktop/v1", "qld_t"));
  ASSERT_EQ(first.response.status, 200);
  const auto tag = first.response.header("ETag");
  ASSERT_TRUE(tag);
  server::Request again = api_request(Method::Get, "/desktop/v1", "qld_t");
  again.add_header("If-None-Match", *tag);
  EXPECT_EQ(c->send(again).response.status, 304);
  s.set_feed(R"({"v":1,"user":{"role":"student"}})");
  auto changed = c->send(again);
  EXPECT_EQ(changed.response.status, 200);
  EXPECT_EQ(changed.response.body, R"({"v":1,"user":{"role":"student"}})");
}

}  // namespace
}  // namespace ql::fake
