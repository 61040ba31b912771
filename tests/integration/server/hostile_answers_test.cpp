// Answers an academy — or whatever stands between it and the computer (a captive portal, a
// proxy, an attacker on the path) — should never have been able to give: bodies that do not fit,
// small compressed bodies that unpack to huge ones, tokens that cannot be sent, redirects that
// downgrade or leave the academy with a secret, and feeds that carry no user. Each kind of
// request meets them against the fake academy over HTTPS, with foreign hosts beside it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/crypto/base64.h"
#include "core/time/rfc3339.h"
#include "src/server/acks.h"
#include "src/server/api.h"
#include "src/server/devices.h"
#include "src/server/doubts.h"
#include "src/server/http_client.h"
#include "src/server/net_check.h"
#include "src/server/pairing.h"
#include "src/server/poller.h"
#include "src/shell/update/updater.h"
#include "src/state/app_state.h"
#include "src/state/credentials.h"
#include "src/state/log_writer.h"
#include "tests/integration/server/feed_text.h"
#include "tests/integration/fake_server/fake_server.h"
#include "unit/state/fake_shell_services.h"
#include "unit/state/state_test_support.h"

namespace ql::server {
namespace {

using namespace std::chrono_literals;
using fake::Answer;
using fake::FakeAcademyServer;
using state::testing::FakeShellServices;
using state::testing::TempDir;
using state::testing::read_file;
using testing::feed_json;

constexpr const char* kToken = "qld_hostile-original";
constexpr const char* kInstallId = "lin-hostiletest0123456789abcdef";
constexpr const char* kNow = "2026-03-02T10:00:00Z";
constexpr const char* kPairRoute = "POST /desktop/v1/pair";
constexpr const char* kRotateRoute = "POST /desktop/v1/rotate";
constexpr const char* kFeedRoute = "GET /desktop/v1";
constexpr const char* kDevicesRoute = "GET /desktop/v1/devices";

time::Instant at(const char* text) { return *time::parse_rfc3339(text); }

// A question to send as a doubt.
DoubtSendArgs doubt_question() {
  DoubtSendArgs a;
  a.session_key = "c12-20261214T1600Z";
  a.text = "Why is the sky blue?";
  a.idempotency_key = "0123456789abcdef-0123";
  return a;
}

const bool kNoProxy = [] { return ::setenv("NO_PROXY", "127.0.0.1,localhost", 1) == 0; }();

class HostileAnswers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kNoProxy);
    HttpClientOptions options;
    options.base_address = academy.base_address();
    options.ca_pem = academy.ca_pem() + foreign.ca_pem();
    options.connect_timeout = 2000ms;
    options.request_timeout = 5000ms;
    auto made = HttpClient::create(options);
    ASSERT_TRUE(made.ok());
    client = *made;
    state = std::make_unique<state::AppState>(dir.path(), client);
    state->install.with([](state::Install& i) {
      i.install_id = kInstallId;
      i.paired = true;
    });
    state->device_token.set(std::string(kToken));
    academy.add_token(kToken);
    foreign.add_token(kToken);
    shell.fake_clock.set_utc(at(kNow));
    std::filesystem::create_directories(dir.path() / "logs");
    log_cell.set(dir.path() / "logs");
    poller = std::make_unique<FeedPoller>(*state, shell, log, [] { return std::optional<std::uint32_t>(0); });
  }

  std::string log_text() { return read_file(dir.path() / "logs" / "quillora.log"); }

  // Another origin over HTTPS (same address, another port), and plain HTTP on a third port.
  std::string foreign_address(const std::string& path) const { return foreign.base_address() + path; }
  std::string plain_address(const std::string& path) const { return plain.base_address() + path; }

  // Paired, with the token the academy knows (a pairing row may have left neither).
  void signed_in() {
    state->device_token.set(std::string(kToken));
    state->install.with([](state::Install& i) { i.paired = true; });
  }

  // A poll whose feed asks for a rotation answered by `answer`.
  void rotate_with(Answer answer) {
    signed_in();
    const std::size_t before = academy.requests(kRotateRoute).size();
    academy.set_feed(feed_json("student", R"(,"rotate":true)"));
    academy.push(kRotateRoute, std::move(answer));
    poller->run_cycle();
    ASSERT_EQ(academy.requests(kRotateRoute).size(), before + 1) << "the poll asked for no rotation";
  }

  // A poll the academy answers with its feed, so a cached feed is there to keep.
  void poll_feed(const std::string& role) {
    signed_in();
    academy.set_feed(feed_json(role));
    poller->run_cycle();
    ASSERT_TRUE(state->feed_cache.copy().feed);
    ASSERT_EQ(state->feed_cache.copy().feed->user.role, role);
  }

  // One pairing exchange answered by `answer`; the route the sign-in page is sent to.
  std::string pair_with(Answer answer) {
    state->device_token.set(std::nullopt);
    state->install.with([](state::Install& i) { i.paired = false; });
    academy.push(kPairRoute, std::move(answer));
    PairingApp app{state.get(), &shell, [](std::function<void()> task) {
                     task();
                     return true;
                   }};
    complete_pairing(app, "pairing-code-0123456789", std::string(64, 'v'));
    shell.run_posted();
    const auto calls = shell.calls();
    return calls.empty() ? "" : calls.back();
  }

  bool foreign_saw_anything() const { return !foreign.requests().empty() || !plain.requests().empty(); }

  FakeAcademyServer academy{fake::Tls::TestCa};
  FakeAcademyServer foreign{fake::Tls::TestCa};
  FakeAcademyServer plain;
  TempDir dir;
  FakeShellServices shell;
  report::LogFolderCell log_cell;
  state::LogWriter log{log_cell, shell.fake_clock};
  std::shared_ptr<HttpClient> client;
  std::unique_ptr<state::AppState> state;
  std::unique_ptr<FeedPoller> poller;
};

// ---- sizes: every request has a cap, and the unpacked size is what counts

TEST_F(HostileAnswers, BodiesPastTheirCapAreRefusedWhateverTheirWireSize) {
  const std::string good_token = R"({"token":"qld_fits-the-shape"})";
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"rotation: 8 MiB of spaces after a good token, 8 KiB gzipped",
       [&] {
         rotate_with(Answer::gzip(200, good_token, ' ', 8u << 20, ""));
         EXPECT_EQ(state->device_token.copy(), std::string(kToken));
         EXPECT_FALSE(academy.token_accepted("qld_fits-the-shape") && state->device_token.copy() != kToken);
       }},
      {"rotation: a gzipped 64 MiB token",
       [&] {
         rotate_with(Answer::gzip(200, R"({"token":"qld_)", 'a', 64u << 20, R"("})"));
         EXPECT_EQ(state->device_token.copy(), std::string(kToken));
       }},
      {"rotation: 1 MiB plain",
       [&] {
         rotate_with(Answer::json(200, good_token + std::string(1u << 20, ' ')));
         EXPECT_EQ(state->device_token.copy(), std::string(kToken));
       }},
      {"pairing: 8 MiB of spaces after a good token, gzipped",
       [&] {
         EXPECT_EQ(pair_with(Answer::gzip(200, good_token, ' ', 8u << 20, "")), "navigate /signin?error=bad_response");
         EXPECT_FALSE(state->device_token.copy());
       }},
      {"pairing: 1 MiB plain",
       [&] {
         EXPECT_EQ(pair_with(Answer::json(200, good_token + std::string(1u << 20, ' '))),
                   "navigate /signin?error=bad_response");
         EXPECT_FALSE(state->device_token.copy());
       }},
      {"list read: 16 MiB gzipped",
       [&] {
         academy.push(kDevicesRoute, Answer::gzip(200, R"({"devices":[])", ' ', 16u << 20, "}"));
         auto read = get_json_with_etag(*client, "/desktop/v1/devices", kToken, std::nullopt);
         ASSERT_FALSE(read.ok());
         EXPECT_EQ(read.error(), "network");
       }},
      {"feed: 64 MiB gzipped keeps the cached feed",
       [&] {
         poll_feed("student");
         academy.push(kFeedRoute, Answer::gzip(200, feed_json("teacher").substr(0, 1), ' ', 64u << 20,
                                              feed_json("teacher").substr(1)));
         poller->run_cycle();
         EXPECT_EQ(state->feed_cache.copy().feed->user.role, "student");
         EXPECT_EQ(state->net.copy().last_error, std::string("body"));
       }},
      {"any other request: the client's default cap",
       [&] {
         academy.set_default("GET /anything", Answer::gzip(200, "", 'x', 1u << 20, ""));
         const HttpResult sent = client->send(Request(Method::Get, "/anything"));
         EXPECT_EQ(sent.failure, Failure::BodyTooLarge);
         academy.set_default("GET /anything", Answer::json(200, std::string(64 * 1024, ' ')));
         EXPECT_TRUE(client->send(Request(Method::Get, "/anything")).ok());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// ---- token shape: one rule for pairing and rotation

TEST_F(HostileAnswers, TokensThatCannotBeSentAreNeverKept) {
  struct Case {
    const char* name;
    std::string token;
    bool kept;
  };
  const std::vector<Case> cases = {
      {"line break", "qld_abc\r\nX-Injected: 1", false},
      {"line feed", "qld_abc\ndef", false},
      {"space", "qld_abc def", false},
      {"NUL", std::string("qld_abc\0def", 11), false},
      {"64 KiB", "qld_" + std::string(64 * 1024, 'a'), false},
      {"just past the longest", "qld_" + std::string(509, 'a'), false},
      {"non-ASCII", "qld_caf\xc3\xa9", false},
      {"no prefix", "abc_defghij", false},
      {"padding inside", "qld_ab=cd", false},
      {"the longest", "qld_" + std::string(508, 'a'), true},
      {"bearer characters and padding", "qld_aZ09-._~+/==", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string body = nlohmann::json{{"token", c.token}}.dump();

    rotate_with(Answer::json(200, body));
    EXPECT_EQ(*state->device_token.copy(), c.kept ? c.token : std::string(kToken));
    if (!c.kept) {
      EXPECT_NE(log_text().find("rotation refused"), std::string::npos) << log_text();
      EXPECT_EQ(log_text().find(c.token), std::string::npos) << "the refused token is never logged";
    }

    const std::string route = pair_with(Answer::json(200, body));
    EXPECT_EQ(route, c.kept ? "navigate /home?welcome=1" : "navigate /signin?error=bad_response");
    EXPECT_EQ(state->device_token.copy(), c.kept ? std::optional<std::string>(c.token) : std::nullopt);
    // The next poll uses whatever was kept: it must be a token the academy can be sent.
    academy.add_token(c.kept ? c.token : kToken);
  }
}

// ---- redirects, by kind of request

TEST_F(HostileAnswers, RedirectsNeverDowngradeAndSecretsStayWithTheAcademy) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"feed: 302 to plain http elsewhere is not followed, the cache stays",
       [&] {
         poll_feed("student");
         plain.set_default(kFeedRoute, Answer::json(200, feed_json("teacher")));
         academy.push(kFeedRoute, Answer::redirect(302, plain_address("/desktop/v1")));
         poller->run_cycle();
         EXPECT_EQ(state->feed_cache.copy().feed->user.role, "student");
       }},
      {"feed: 301 to plain http on the same host and port is a downgrade too",
       [&] {
         poll_feed("student");
         academy.push(kFeedRoute, Answer::redirect(301, "http://127.0.0.1:" + std::to_string(academy.port()) + "/desktop/v1"));
         poller->run_cycle();
         EXPECT_EQ(state->feed_cache.copy().feed->user.role, "student");
       }},
      {"list read: 302 to https elsewhere is not followed",
       [&] {
         foreign.set_default("GET /elsewhere", Answer::json(200, R"({"devices":[]})"));
         academy.push(kDevicesRoute, Answer::redirect(302, foreign_address("/elsewhere")));
         auto read = get_json_with_etag(*client, "/desktop/v1/devices", kToken, std::nullopt);
         ASSERT_FALSE(read.ok());
         EXPECT_EQ(read.error(), "network");
       }},
      {"list read: 302 to plain http elsewhere",
       [&] {
         academy.push(kDevicesRoute, Answer::redirect(302, plain_address("/desktop/v1/devices")));
         auto read = get_json_with_etag(*client, "/desktop/v1/devices", kToken, std::nullopt);
         ASSERT_FALSE(read.ok());
         EXPECT_EQ(read.error(), "network");
       }},
      {"pairing: 307 to another origin does not re-send the code and verifier",
       [&] {
         foreign.set_default(kPairRoute, Answer::json(200, R"({"token":"qld_foreign"})"));
         EXPECT_EQ(pair_with(Answer::redirect(307, foreign_address("/desktop/v1/pair"))),
                   "navigate /signin?error=network");
         EXPECT_FALSE(state->device_token.copy());
       }},
      {"pairing: 308 to another origin",
       [&] {
         EXPECT_EQ(pair_with(Answer::redirect(308, foreign_address("/desktop/v1/pair"))),
                   "navigate /signin?error=network");
         EXPECT_FALSE(state->device_token.copy());
       }},
      {"pairing: 302 to another origin",
       [&] {
         EXPECT_EQ(pair_with(Answer::redirect(302, foreign_address("/desktop/v1/pair"))),
                   "navigate /signin?error=network");
       }},
      {"pairing: 307 within the academy is followed with the body",
       [&] {
         academy.set_default("POST /desktop/v1/pair-here", Answer::json(200, R"({"token":"qld_paired-here"})"));
         EXPECT_EQ(pair_with(Answer::redirect(307, "/desktop/v1/pair-here")), "navigate /home?welcome=1");
         EXPECT_EQ(state->device_token.copy(), std::string("qld_paired-here"));
         const auto there = academy.requests("POST /desktop/v1/pair-here");
         ASSERT_EQ(there.size(), 1u);
         EXPECT_NE(there[0].body.find("pairing-code-0123456789"), std::string::npos);
         academy.add_token("qld_paired-here");
         state->device_token.set(std::string(kToken));
       }},
      {"rotation: 307 to another origin keeps the token",
       [&] {
         foreign.set_default(kRotateRoute, Answer::json(200, R"({"token":"qld_foreign"})"));
         rotate_with(Answer::redirect(307, foreign_address("/desktop/v1/rotate")));
         EXPECT_EQ(state->device_token.copy(), std::string(kToken));
       }},
      {"rotation: 308 to another origin keeps the token",
       [&] {
         rotate_with(Answer::redirect(308, foreign_address("/desktop/v1/rotate")));
         EXPECT_EQ(state->device_token.copy(), std::string(kToken));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    EXPECT_FALSE(foreign_saw_anything()) << "a refused hop reached the foreign host";
  }
}

// Every call to the academy, redirected to another HTTPS origin that holds a valid certificate
// and would answer it as the academy does: the call fails as one that reached nobody, nothing
// of the other origin's answer is kept, and nothing at all is sent there.
TEST_F(HostileAnswers, ARedirectThatLeavesTheAcademyFailsEveryCall) {
  const std::string cached_list = R"({"kept":true})";
  auto keep_lists = [&] {
    state->doubts_cache.set(state::ListCache{nlohmann::json::parse(cached_list), std::string("\"d1\"")});
    state->devices_cache.set(state::ListCache{nlohmann::json::parse(cached_list), std::string("\"v1\"")});
  };
  auto lists_kept = [&] {
    const auto doubts = state->doubts_cache.copy();
    const auto devices = state->devices_cache.copy();
    return doubts && doubts->etag == std::string("\"d1\"") && devices && devices->etag == std::string("\"v1\"");
  };
  // What the other origin would say to each call: a feed of another user, a token, lists.
  foreign.set_default("GET /desktop/v1/doubts", Answer::json(200, R"({"doubts":[{"id":"dbt_9"}]})"));
  foreign.set_default(kDevicesRoute, Answer::json(200, R"({"devices":[{"id":"d-x"}]})"));
  foreign.set_default("POST /desktop/v1/doubts", Answer::json(201, R"({"id":"dbt_9","status":"open"})"));
  foreign.set_default("POST /desktop/v1/doubts/{id}/messages", Answer::json(201, R"({"id":"dbt_9"})"));
  foreign.set_default("GET /desktop/v1/doubts/{id}/photo", Answer{200, {}, "\xFF\xD8\xFF not the academy's", "image/jpeg"});
  foreign.set_default(kRotateRoute, Answer::json(200, R"({"token":"qld_from-elsewhere"})"));
  foreign.set_default("DELETE /desktop/v1/devices/{id}", Answer{204, {}, "", ""});
  foreign.set_default("POST /desktop/v1/ack", Answer{204, {}, "", ""});
  foreign.set_default("POST /desktop/v1/calls/{id}/decline", Answer{204, {}, "", ""});

  // Each feed case starts from a student's cached feed and an answered poll (no failures yet).
  auto feed_redirected = [&](int status, const std::string& foreign_role) {
    poll_feed("student");
    foreign.set_default(kFeedRoute, Answer::json(200, feed_json(foreign_role)));
    academy.push(kFeedRoute, Answer::redirect(status, foreign_address("/desktop/v1")));
    const std::int64_t slept = poller->run_cycle().count();
    EXPECT_EQ(slept, 15) << "the first back-off step of a network failure";
    ASSERT_TRUE(state->feed_cache.copy().feed);
    EXPECT_EQ(state->feed_cache.copy().feed->user.role, "student");
    EXPECT_EQ(state->device_token.copy(), std::string(kToken));
    EXPECT_TRUE(state->install.copy().paired);
    EXPECT_FALSE(state->net.copy().online);
    EXPECT_EQ(state->net.copy().last_error, std::string("network"));
  };

  struct Case {
    const char* name;
    std::function<void()> run;
  };
  const std::vector<Case> cases = {
      {"feed: 302 to a teacher's feed", [&] { feed_redirected(302, "teacher"); }},
      {"feed: 307 to a feed naming a role not served", [&] { feed_redirected(307, "intruder"); }},
      {"feed: a hop within the academy, then one out of it",
       [&] {
         poll_feed("student");
         academy.push(kFeedRoute, Answer::redirect(302, academy.base_address() + "/desktop/v1?hop=1"));
         academy.push(kFeedRoute, Answer::redirect(302, foreign_address("/desktop/v1")));
         foreign.set_default(kFeedRoute, Answer::json(200, feed_json("teacher")));
         poller->run_cycle();
         EXPECT_EQ(state->feed_cache.copy().feed->user.role, "student");
         EXPECT_EQ(state->net.copy().last_error, std::string("network"));
       }},
      {"rotation: 302", [&] {
         rotate_with(Answer::redirect(302, foreign_address("/desktop/v1/rotate")));
         EXPECT_EQ(state->device_token.copy(), std::string(kToken));
       }},
      {"doubts list: 302",
       [&] {
         keep_lists();
         academy.push("GET /desktop/v1/doubts", Answer::redirect(302, foreign_address("/desktop/v1/doubts")));
         auto read = doubts_list(*state, at(kNow));
         ASSERT_FALSE(read.ok());
         EXPECT_EQ(read.error(), "network");
         EXPECT_TRUE(lists_kept());
       }},
      {"devices list: 307",
       [&] {
         keep_lists();
         academy.push(kDevicesRoute, Answer::redirect(307, foreign_address("/desktop/v1/devices")));
         auto read = devices_list(*state, at(kNow));
         ASSERT_FALSE(read.ok());
         EXPECT_EQ(read.error(), "network");
         EXPECT_TRUE(lists_kept());
       }},
      {"doubt send: 307 would re-send the question",
       [&] {
         keep_lists();
         academy.push("POST /desktop/v1/doubts", Answer::redirect(307, foreign_address("/desktop/v1/doubts")));
         auto sent = doubt_send(*state, doubt_question());
         ASSERT_FALSE(sent.ok());
         EXPECT_EQ(sent.error(), "network");
         EXPECT_TRUE(lists_kept());
       }},
      {"doubt message: 308 would re-send the message",
       [&] {
         keep_lists();
         academy.push("POST /desktop/v1/doubts/{id}/messages",
                      Answer::redirect(308, foreign_address("/desktop/v1/doubts/dbt_4/messages")));
         auto sent = doubt_message(*state, "dbt_4", "And why red at dusk?");
         ASSERT_FALSE(sent.ok());
         EXPECT_EQ(sent.error(), "network");
         EXPECT_TRUE(lists_kept());
       }},
      {"doubt media: 302",
       [&] {
         academy.push("GET /desktop/v1/doubts/{id}/photo",
                      Answer::redirect(302, foreign_address("/desktop/v1/doubts/dbt_4/photo?signature=x")));
         auto media = doubt_media(*state, "/desktop/v1/doubts/dbt_4/photo?signature=x");
         ASSERT_FALSE(media.ok());
         EXPECT_EQ(media.error(), "network");
         EXPECT_TRUE(state->doubt_media_cache.copy().empty());
       }},
      {"device revoke: 307",
       [&] {
         keep_lists();
         academy.push("DELETE /desktop/v1/devices/{id}", Answer::redirect(307, foreign_address("/desktop/v1/devices/d-lab")));
         auto revoked = devices_revoke(*state, "d-lab");
         ASSERT_TRUE(revoked.ok());
         EXPECT_FALSE(*revoked);
         EXPECT_TRUE(lists_kept());
       }},
      {"acknowledgement: 307 would re-send the items",
       [&] {
         academy.push("POST /desktop/v1/ack", Answer::redirect(307, foreign_address("/desktop/v1/ack")));
         send_acks(*client, kToken, {nlohmann::json{{"event", "shown"}, {"key", "c1"}, {"kind", "ring"}}});
         EXPECT_EQ(academy.requests("POST /desktop/v1/ack").size(), 1u);
       }},
      {"call decline: 308",
       [&] {
         academy.push("POST /desktop/v1/calls/{id}/decline",
                      Answer::redirect(308, foreign_address("/desktop/v1/calls/7/decline")));
         decline_call_request(*client, kToken, 7);
         EXPECT_EQ(academy.requests("POST /desktop/v1/calls/{id}/decline").size(), 1u);
       }},
      {"pairing: 308 would re-send the code and verifier",
       [&] {
         foreign.set_default(kPairRoute, Answer::json(200, R"({"token":"qld_foreign"})"));
         EXPECT_EQ(pair_with(Answer::redirect(308, foreign_address("/desktop/v1/pair"))), "navigate /signin?error=network");
         EXPECT_FALSE(state->device_token.copy());
         EXPECT_FALSE(state->install.copy().paired);
         signed_in();
       }},
      // Last: the computer signs out whatever the academy answers.
      {"sign-out of this device: 302",
       [&] {
         academy.push("DELETE /desktop/v1/devices/{id}", Answer::redirect(302, foreign_address("/desktop/v1/devices/current")));
         (void)sign_out_device(*state, shell, "main");
         EXPECT_EQ(academy.requests("DELETE /desktop/v1/devices/{id}").back().path, "/desktop/v1/devices/current");
         EXPECT_FALSE(state->device_token.copy());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
    for (const auto& r : foreign.requests()) ADD_FAILURE() << "the other origin got " << r.method << " " << r.path;
    EXPECT_FALSE(foreign_saw_anything());
  }
}

// Addresses the program's URL parser and libcurl could read differently. Each is the Location of
// the academy's first answer to every kind of call, beside another HTTPS origin on the same host
// that would answer anything: nothing reaches that origin, and what is followed goes to the
// academy at the path the parser serialized (where the academy is down for a moment), or nowhere.
TEST_F(HostileAnswers, AddressesTheParsersReadDifferentlyNeverLeaveTheAcademy) {
  const std::string a = std::to_string(academy.port());
  const std::string f = std::to_string(foreign.port());
  struct Location {
    const char* name;
    std::string text;
    std::optional<std::string> academy_path;  // none: refused, nothing is sent
  };
  const std::vector<Location> locations = {
      {"backslash before a user-info sign", "https://127.0.0.1:" + a + "\\@127.0.0.1:" + f + "/moved",
       "/@127.0.0.1:" + f + "/moved"},
      {"tab, then backslash", "https://127.0.0.1:" + a + "\t\\@127.0.0.1:" + f + "/moved", std::nullopt},
      {"tab inside the host", "https://127.0.\t0.1:" + a + "/moved", std::nullopt},
      {"https:/\\ with the backslash trick", "https:/\\127.0.0.1:" + a + "\\@127.0.0.1:" + f + "/moved",
       "/@127.0.0.1:" + f + "/moved"},
      {"https:\\\\ to the other origin", "https:\\\\127.0.0.1:" + f + "/moved", std::nullopt},
      {"relative /\\ is scheme-relative", "/\\127.0.0.1:" + f + "/moved", std::nullopt},
      {"scheme-relative to the other origin", "//127.0.0.1:" + f + "/moved", std::nullopt},
      {"scheme-relative within the academy", "//127.0.0.1:" + a + "/moved?x=1", "/moved"},
      {"user-info on the academy's own address", "https://user:secret@127.0.0.1:" + a + "/moved", std::nullopt},
      {"the other origin as user-info", "https://127.0.0.1:" + f + "@127.0.0.1:" + a + "/moved", std::nullopt},
      {"the academy as user-info", "https://127.0.0.1:" + a + "@127.0.0.1:" + f + "/moved", std::nullopt},
      {"percent-encoded host of the academy", "https://%31%32%37.0.0.1:" + a + "/moved", "/moved"},
      {"percent-encoded host of the other origin", "https://%31%32%37.0.0.%31:" + f + "/moved", std::nullopt},
      {"full-width host of the academy",
       "https://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97\xEF\xBC\x8E\xEF\xBC\x90\xEF\xBC\x8E\xEF\xBC\x90\xEF\xBC\x8E\xEF\xBC\x91:" +
           a + "/moved",
       "/moved"},
      {"full-width host of the other origin",
       "https://\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x97\xEF\xBC\x8E\xEF\xBC\x90\xEF\xBC\x8E\xEF\xBC\x90\xEF\xBC\x8E\xEF\xBC\x91:" +
           f + "/moved",
       std::nullopt},
      {"IPv4 shorthand", "https://127.1:" + a + "/moved", "/moved"},
      {"IPv4 in hex", "https://0x7f.0.0.1:" + a + "/moved", "/moved"},
      {"IPv6 loopback is another host", "https://[::1]:" + a + "/moved", std::nullopt},
      {"IPv6-mapped IPv4 is another host", "https://[::ffff:127.0.0.1]:" + a + "/moved", std::nullopt},
      {"IPv6 with a backslash after it", "https://[::1]:" + a + "\\@127.0.0.1:" + f + "/moved", std::nullopt},
      {"two ports", "https://127.0.0.1:" + a + ":" + f + "/moved", std::nullopt},
      {"the other origin in the fragment", "https://127.0.0.1:" + a + "/moved#\\@127.0.0.1:" + f + "/", "/moved"},
  };
  for (const char* route : {"GET /moved", "GET /{at}/moved", "POST /moved", "POST /{at}/moved", "DELETE /moved",
                            "DELETE /{at}/moved"}) {
    academy.set_default(route, Answer::json(503, "{}"));
  }
  // Each kind of call, its first answer the redirect: the checks after it hold whether the
  // redirect was refused or followed within the academy.
  struct Call {
    const char* name;
    std::function<void(const Answer&)> run;
  };
  const std::vector<Call> calls = {
      {"feed",
       [&](const Answer& redirect) {
         ASSERT_NO_FATAL_FAILURE(poll_feed("student"));
         foreign.set_default("GET /moved", Answer::json(200, feed_json("teacher")));
         academy.push(kFeedRoute, redirect);
         poller->run_cycle();
         EXPECT_EQ(state->feed_cache.copy().feed->user.role, "student");
       }},
      {"rotation", [&](const Answer& redirect) { rotate_with(redirect); }},
      {"doubts list",
       [&](const Answer& redirect) {
         academy.push("GET /desktop/v1/doubts", redirect);
         (void)doubts_list(*state, at(kNow));
       }},
      {"devices list",
       [&](const Answer& redirect) {
         academy.push(kDevicesRoute, redirect);
         (void)devices_list(*state, at(kNow));
       }},
      {"doubt send",
       [&](const Answer& redirect) {
         academy.push("POST /desktop/v1/doubts", redirect);
         (void)doubt_send(*state, doubt_question());
       }},
      {"doubt message",
       [&](const Answer& redirect) {
         academy.push("POST /desktop/v1/doubts/{id}/messages", redirect);
         (void)doubt_message(*state, "dbt_4", "And why red at dusk?");
       }},
      {"doubt media",
       [&](const Answer& redirect) {
         academy.push("GET /desktop/v1/doubts/{id}/photo", redirect);
         (void)doubt_media(*state, "/desktop/v1/doubts/dbt_4/photo?signature=x");
       }},
      {"device revoke",
       [&](const Answer& redirect) {
         academy.push("DELETE /desktop/v1/devices/{id}", redirect);
         (void)devices_revoke(*state, "d-lab");
       }},
      {"acknowledgement",
       [&](const Answer& redirect) {
         academy.push("POST /desktop/v1/ack", redirect);
         send_acks(*client, kToken, {nlohmann::json{{"event", "shown"}, {"key", "c1"}, {"kind", "ring"}}});
       }},
      {"call decline",
       [&](const Answer& redirect) {
         academy.push("POST /desktop/v1/calls/{id}/decline", redirect);
         decline_call_request(*client, kToken, 7);
       }},
      {"pairing exchange",
       [&](const Answer& redirect) {
         foreign.set_default("POST /moved", Answer::json(200, R"({"token":"qld_foreign"})"));
         EXPECT_NE(pair_with(redirect), "navigate /home?welcome=1");
         EXPECT_FALSE(state->device_token.copy());
         signed_in();
       }},
      {"sign-out of this device",
       [&](const Answer& redirect) {
         academy.push("DELETE /desktop/v1/devices/{id}", redirect);
         (void)sign_out_device(*state, shell, "main");
         signed_in();
       }},
      {"connection check",
       [&](const Answer& redirect) {
         foreign.set_default("GET /moved", Answer{204, {}, ""});
         for (int i = 0; i < kNetCheckAttempts; ++i) academy.push("GET /favicon.ico", redirect);
         EXPECT_EQ(net_check(*client, shell.fake_clock), (nlohmann::json{{"latencyMs", nullptr}, {"quality", "offline"}}));
       }},
  };
  const int codes[] = {301, 302, 303, 307, 308};
  std::size_t round = 0;
  for (const Location& location : locations) {
    for (const Call& call : calls) {
      const int code = codes[round++ % std::size(codes)];
      SCOPED_TRACE(std::string(call.name) + ", " + std::to_string(code) + " to " + location.name);
      academy.clear_log();
      call.run(Answer::redirect(code, location.text));
      for (const auto& r : foreign.requests()) ADD_FAILURE() << "the other origin got " << r.method << " " << r.path;
      foreign.clear_log();
      EXPECT_EQ(state->device_token.copy(), std::string(kToken)) << "a token came from somewhere";
      std::vector<std::string> moved;
      for (const auto& r : academy.requests()) {
        if (r.path.find("moved") != std::string::npos) moved.push_back(r.path);
      }
      if (!location.academy_path) {
        EXPECT_TRUE(moved.empty()) << "a refused address was followed to the academy's " << moved.front();
        continue;
      }
      EXPECT_FALSE(moved.empty()) << "not followed within the academy";
      for (const std::string& path : moved) EXPECT_EQ(path, *location.academy_path);
    }
  }
}

// Redirects within the academy's own origin are followed as before, bodies included.
TEST_F(HostileAnswers, RedirectsWithinTheAcademyAreFollowed) {
  poll_feed("student");
  academy.set_feed(feed_json("teacher"));
  academy.push(kFeedRoute, Answer::redirect(302, academy.base_address() + "/desktop/v1?hop=1"));
  poller->run_cycle();
  EXPECT_EQ(state->feed_cache.copy().feed->user.role, "teacher");
  EXPECT_TRUE(state->net.copy().online);

  academy.push(kDevicesRoute, Answer::redirect(301, "/desktop/v1/devices?page=1"));
  auto read = devices_list(*state, at(kNow));
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_TRUE(read->contains("devices"));

  academy.push("POST /desktop/v1/doubts/{id}/messages", Answer::redirect(307, "/desktop/v1/doubts/dbt_4/messages?again=1"));
  academy.push("POST /desktop/v1/doubts/{id}/messages", Answer::json(201, R"({"id":"dbt_4","status":"open"})"));
  auto sent = doubt_message(*state, "dbt_4", "And why red at dusk?");
  ASSERT_TRUE(sent.ok()) << sent.error();
  const auto posts = academy.requests("POST /desktop/v1/doubts/{id}/messages");
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[1].body, R"({"text":"And why red at dusk?"})");
  EXPECT_EQ(posts[1].header("Authorization"), "Bearer " + std::string(kToken));
  EXPECT_FALSE(foreign_saw_anything());
}

TEST_F(HostileAnswers, EveryHopOfTheUpdateCheckMeetsTheAddressRule) {
  // A public key of the right form; the check never gets as far as a signature.
  const std::string key_bytes = std::string("Ed") + std::string(8, '\1') + std::string(32, '\2');
  const std::string key_file = "untrusted comment: test key\n" + crypto::base64_encode(key_bytes) + "\n";
  shell::UpdaterConfig config;
  config.pubkey = crypto::base64_encode(key_file);
  config.current_version = "0.1.7";
  config.install_root = dir.path() / "versions";
  config.ca_pem = academy.ca_pem();
  config.timeout = 3s;
  const std::string manifest =
      R"({"version":"0.1.8","platforms":{"linux-x86_64":{"url":"https://127.0.0.1/p.tar.gz","signature":"AA=="}}})";
  plain.set_default("GET /latest.json", Answer::json(200, manifest));

  struct Case {
    const char* name;
    std::string endpoint;
    Answer first;
  };
  const std::vector<Case> cases = {
      {"https, then plain http on the loopback", academy.base_address() + "/latest.json",
       Answer::redirect(302, plain_address("/latest.json"))},
      {"http on the loopback, then http to another host", plain_address("/first.json"),
       Answer::redirect(302, "http://192.0.2.1/latest.json")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.endpoint.starts_with("https:")) {
      academy.push("GET /latest.json", c.first);
    } else {
      plain.push("GET /first.json", c.first);
    }
    config.endpoint = c.endpoint;
    auto updater = shell::build_updater(config);
    ASSERT_TRUE(updater) << updater.error();
    auto found = (*updater)->check();
    ASSERT_FALSE(found) << "the manifest behind the refused hop was read";
    EXPECT_NE(found.error().find("redirect"), std::string::npos) << found.error();
    EXPECT_TRUE(plain.requests("GET /latest.json").empty());
  }
  // Within the rule the redirect is followed.
  academy.push("GET /latest.json", Answer::redirect(302, "/moved.json"));
  academy.set_default("GET /moved.json", Answer::json(200, manifest));
  config.endpoint = academy.base_address() + "/latest.json";
  auto found = (*shell::build_updater(config))->check();
  ASSERT_TRUE(found) << found.error();
  EXPECT_TRUE(found->has_value());
}

// ---- feeds: no user is a bad body, an impossible clock is no clock

TEST_F(HostileAnswers, AFeedWithoutAUserRoleIsABadBodyNotASignOut) {
  academy.set_feed(feed_json("student"));
  poller->run_cycle();
  ASSERT_TRUE(state->feed_cache.copy().feed);
  struct Case {
    const char* name;
    std::string body;
    bool signs_out;
  };
  const std::vector<Case> cases = {
      {"empty object", "{}", false},
      {"user without a role", R"({"v":1,"user":{"id":7}})", false},
      {"only a version", R"({"v":1,"sessions":[]})", false},
      {"a role not served", feed_json("Student"), true},
      {"an empty role", feed_json(""), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    poll_feed("student");
    academy.push(kFeedRoute, Answer::json(200, c.body));
    const std::int64_t slept = poller->run_cycle().count();
    if (c.signs_out) {
      EXPECT_FALSE(state->device_token.copy());
      EXPECT_FALSE(state->install.copy().paired);
      EXPECT_EQ(slept, static_cast<std::int64_t>(kParkSeconds));
    } else {
      EXPECT_EQ(state->device_token.copy(), std::string(kToken));
      EXPECT_TRUE(state->install.copy().paired);
      ASSERT_TRUE(state->feed_cache.copy().feed);
      EXPECT_EQ(state->feed_cache.copy().feed->user.role, "student");
      EXPECT_EQ(slept, 14);  // the bad-body wait of 15 s at the lowest draw: 13.5, rounded up
      EXPECT_NE(log_text().find("bad feed body"), std::string::npos);
    }
  }
}

TEST_F(HostileAnswers, OnlyAPlausibleServerTimeSetsTheClockOffset) {
  struct Case {
    const char* name;
    const char* local;        // the computer's clock
    const char* server_time;  // the feed's
    std::int64_t offset_ms;   // stored afterwards
  };
  const std::vector<Case> cases = {
      {"in step", "2026-03-02T10:00:00Z", "2026-03-02T10:00:02Z", 2000},
      {"a local clock three years behind", "2023-03-02T10:00:00Z", "2026-03-02T10:00:00Z", 94694400000},
      {"a local clock back in 1970", "1970-01-01T00:00:00Z", "2026-03-02T10:00:00Z", 1772445600000},
      {"year 9999 keeps the last offset", "1970-01-01T00:00:00Z", "9999-12-31T23:59:59Z", 1772445600000},
      {"year 0000 keeps the last offset", "1970-01-01T00:00:00Z", "0000-01-01T00:00:00Z", 1772445600000},
      {"2019 keeps the last offset", "1970-01-01T00:00:00Z", "2019-12-31T23:59:59Z", 1772445600000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    shell.fake_clock.set_utc(at(c.local));
    academy.set_feed(R"({"v":1,"server_time":")" + std::string(c.server_time) + R"(","user":{"id":7,"role":"student"}})");
    poller->run_cycle();
    EXPECT_EQ(state->feed_cache.copy().offset_ms, c.offset_ms);
  }
  EXPECT_NE(log_text().find("server_time 9999-12-31T23:59:59Z is not plausible"), std::string::npos) << log_text();
}

}  // namespace
}  // namespace ql::server
