// The whole program on the headless backend against the fake academy server: a paired
// install polls its feed and rings for a class that starts, and a browser sign-in that comes
// back through a second launch pairs the computer.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "core/time/instant.h"
#include "core/time/rfc3339.h"
#include "core/url/url.h"
#include "src/state/credentials.h"
#include "tests/integration/fake_server/fake_server.h"
#include "unit/shell/shell_fixture.h"

namespace ql::shell {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ShellFixture;
namespace fs = std::filesystem;

constexpr const char* kInstallId = "lin-test-install-0001";
constexpr const char* kToken = "qld_paired-device-token";

std::string at(std::int64_t seconds_from_now) {
  return time::format_rfc3339(time::add_seconds(time::from_system(std::chrono::system_clock::now()), seconds_from_now));
}

// A student's feed with one class that started a moment ago and rings.
std::string class_feed() {
  json session = {{"key", "c42-now"},      {"class_id", 42},        {"title", "Algebra"},
                  {"starts_at", at(-5)},   {"ends_at", at(2700)},   {"status", "scheduled"},
                  {"teacher", "Ms. Rana"}, {"action", "join"},      {"ring", true},
                  {"open_path", "/classroom/42"}};
  return json{{"v", 1}, {"server_time", at(0)}, {"user", {{"id", 7}, {"role", "student"}}}, {"sessions", {session}}}
      .dump();
}

ShellFixture::Prepare against(const fake::FakeAcademyServer& server, bool paired) {
  return [&server, paired](Shell& shell, platform::headless::HeadlessApp& app, const fs::path& root) {
    server::HttpClientOptions options;
    options.base_address = server.base_address();
    options.connect_timeout = 2000ms;
    options.request_timeout = 4000ms;
    shell.set_http_options(options);
    if (!paired) return;
    fs::create_directories(root / "data");
    std::ofstream(root / "data" / "install.json") << json{{"installId", kInstallId}, {"paired", true}}.dump();
    ASSERT_TRUE(app.fake_secrets().set(state::device_token_account(kInstallId), kToken).ok());
  };
}

TEST(PairedProgram, RingsForAClassThatStarts) {
  fake::FakeAcademyServer server;
  server.add_token(kToken);
  server.set_feed(class_feed());
  ShellFixture f({"quillora", "--hidden"}, against(server, true));
  ASSERT_TRUE(f.started.ok()) << f.started.error();

  ASSERT_TRUE(f.pump_until([&] { return f.app->window_state("ring").has_value(); }, 20s))
      << "no ring window; log:\n" << f.app->log_text();
  auto ring = f.app->window_state("ring");
  EXPECT_TRUE(ring->visible);
  EXPECT_TRUE(ring->desc.always_on_top);
  EXPECT_EQ(ring->url, "ql-app://localhost/ring.html");
  auto current = f.shell->app_state()->current_ring.copy();
  ASSERT_TRUE(current);
  EXPECT_EQ(current->type, "class");
  EXPECT_EQ(current->title, "Algebra is starting");
  EXPECT_EQ(current->key, "c42-now");
  EXPECT_EQ(current->join_url, "https://app.quillora.example/classroom/42");
  EXPECT_EQ(current->ringtone, "ringtone") << "the user's ringtone fills an absent one";

  // The feed was asked for with the stored token, and the server heard that the class rang.
  auto feeds = server.requests("GET /desktop/v1");
  ASSERT_FALSE(feeds.empty());
  EXPECT_EQ(feeds[0].header("Authorization"), std::string("Bearer ") + kToken);
  ASSERT_TRUE(f.pump_until([&] { return !server.requests("POST /desktop/v1/ack").empty(); }, 10s));
  auto acks = server.requests("POST /desktop/v1/ack");
  EXPECT_EQ(json::parse(acks[0].body),
            (json{{"items", {{{"event", "shown"}, {"key", "c42-now"}, {"kind", "ring"}}}}}));
  EXPECT_EQ(acks[0].header("Authorization"), std::string("Bearer ") + kToken);

  // Once only: later ticks of the same class ring no more.
  std::this_thread::sleep_for(2500ms);
  f.app->pump();
  EXPECT_EQ(server.requests("POST /desktop/v1/ack").size(), 1u);
}

// The class and an academy call ring in the same second: the call's card replaces the class's.
// Once the call's card goes, declined from the card or closed by the window manager, the class
// rings again; the academy hears of the class once ("shown"), never that it was missed.
TEST(PairedProgram, AClassRingACallPushedAsideRingsAgainWhenTheCallsCardGoes) {
  for (const bool window_manager : {false, true}) {
    SCOPED_TRACE(window_manager ? "closed by the window manager" : "declined on the card");
    fake::FakeAcademyServer server;
    server.add_token(kToken);
    json feed = json::parse(class_feed());
    feed["call"] = {{"id", 88},           {"status", "ringing"},        {"media", "audio"},
                    {"from", "Front office"}, {"expires_at", at(120)}, {"accept_path", "/meeting/88"}};
    server.set_feed(feed.dump());
    ShellFixture f({"quillora", "--hidden"}, against(server, true));
    ASSERT_TRUE(f.started.ok()) << f.started.error();
    auto st = f.shell->app_state();
    const auto showing = [&](const char* type) {
      const auto current = st->current_ring.copy();
      return current && current->type == type && f.app->window_state("ring").has_value();
    };

    ASSERT_TRUE(f.pump_until([&] { return showing("admin_call"); }, 20s)) << f.app->log_text();
    ASSERT_TRUE(st->displaced_ring.copy().has_value()) << "the class ring was pushed aside";
    EXPECT_EQ(st->displaced_ring.copy()->key, "c42-now");
    if (window_manager) {
      ASSERT_TRUE(f.app->simulate_close_request("ring"));
    } else {
      auto declined = f.call("ring", "ring_action", {{"outcome", "decline"}}, "ql-app://localhost/ring.html");
      ASSERT_TRUE(declined);
      ASSERT_EQ(declined->kind, platform::Reply::Kind::Ok) << declined->error;
    }

    ASSERT_TRUE(f.pump_until([&] { return showing("class"); }, 10s)) << f.app->log_text();
    EXPECT_EQ(st->current_ring.copy()->key, "c42-now");
    EXPECT_FALSE(st->displaced_ring.copy().has_value());
    ASSERT_TRUE(f.pump_until([&] { return !server.requests("POST /desktop/v1/calls/88/decline").empty(); }, 10s))
        << "the call is declined either way";
    ASSERT_TRUE(f.pump_until([&] { return server.requests("POST /desktop/v1/ack").size() >= 2; }, 10s));
    std::this_thread::sleep_for(500ms);
    f.app->pump();
    // Each acknowledgement goes in a task of its own, so they may arrive in either order.
    std::vector<std::string> items;
    for (const auto& r : server.requests("POST /desktop/v1/ack")) items.push_back(json::parse(r.body)["items"][0].dump());
    std::sort(items.begin(), items.end());
    EXPECT_EQ(items, (std::vector<std::string>{R"({"event":"ringing","id":88,"kind":"call"})",
                                               R"({"event":"shown","key":"c42-now","kind":"ring"})"}));
  }
}

TEST(PairedProgram, BrowserSignInCompletesThroughASecondLaunch) {
  fake::FakeAcademyServer server;
  ShellFixture f({"quillora"}, against(server, false));
  ASSERT_TRUE(f.started.ok()) << f.started.error();
  auto st = f.shell->app_state();
  ASSERT_FALSE(st->install.copy().paired);

  auto begun = f.call("main", "begin_pairing");
  ASSERT_TRUE(begun);
  ASSERT_EQ(begun->kind, platform::Reply::Kind::Ok) << begun->error;

  // The browser: the connect page the main window was sent to, asked of the fake server, which
  // answers with the app link.
  auto connect = url::parse(f.app->window_state("main")->url);
  ASSERT_TRUE(connect);
  ASSERT_EQ(connect->path_string(), "/desktop/connect");
  httplib::Client browser("127.0.0.1", server.port());
  auto page = browser.Get(connect->path_string() + connect->search());
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 302);
  const std::string link = page->get_header_value("Location");
  ASSERT_EQ(link.rfind("quillora://paired?code=", 0), 0u) << link;

  // The system hands the link to a second launch, which passes it to this instance.
  f.app->simulate_second_instance({"quillora", link}, "/home/someone");
  ASSERT_TRUE(f.pump_until([&] { return st->install.copy().paired; }, 15s)) << f.app->log_text();
  ASSERT_TRUE(f.pump_until(
      [&] { return f.app->window_state("main")->url == "ql-app://localhost/index.html#/home?welcome=1"; }, 5s))
      << f.app->window_state("main")->url;

  const auto token = st->device_token.copy();
  ASSERT_TRUE(token);
  EXPECT_TRUE(server.token_accepted(*token));
  const std::string install_id = st->install.copy().install_id;
  auto stored = f.app->fake_secrets().get(state::device_token_account(install_id));
  EXPECT_EQ(stored.secret, *token);
  auto on_disk = json::parse(std::ifstream(f.root / "data" / "install.json"));
  EXPECT_EQ(on_disk["paired"], true);
  EXPECT_EQ(on_disk["installId"], install_id);

  // The poller, woken by the pairing, asks for the feed with the new token.
  ASSERT_TRUE(f.pump_until([&] { return !server.requests("GET /desktop/v1").empty(); }, 10s));
  EXPECT_EQ(server.requests("GET /desktop/v1")[0].header("Authorization"), "Bearer " + *token);

  // The same link again finds no sign-in waiting.
  f.app->simulate_second_instance({"quillora", link}, "/home/someone");
  ASSERT_TRUE(f.pump_until(
      [&] { return f.app->window_state("main")->url == "ql-app://localhost/index.html#/signin?error=expired"; }, 5s));
  EXPECT_EQ(st->device_token.copy(), token);
}

}  // namespace
}  // namespace ql::shell
