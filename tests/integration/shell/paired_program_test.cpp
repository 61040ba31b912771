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

#include "core/feed/feed.h"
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
    const std::vector<state::WaitingRing> line = st->waiting_rings.copy();
    ASSERT_EQ(line.size(), 1u) << "the class ring was pushed aside";
    EXPECT_EQ(line[0].payload.key, "c42-now");
    if (window_manager) {
      ASSERT_TRUE(f.app->simulate_close_request("ring"));
    } else {
      auto declined = f.call("ring", "ring_action", {{"outcome", "decline"}}, "ql-app://localhost/ring.html");
      ASSERT_TRUE(declined);
      ASSERT_EQ(declined->kind, platform::Reply::Kind::Ok) << declined->error;
    }

    ASSERT_TRUE(f.pump_until([&] { return showing("class"); }, 10s)) << f.app->log_text();
    EXPECT_EQ(st->current_ring.copy()->key, "c42-now");
    EXPECT_TRUE(st->waiting_rings.copy().empty());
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

// What the academy heard, each item as compact JSON, sorted: each acknowledgement goes in a
// task of its own, so they may arrive in any order.
std::vector<std::string> acks_heard(const fake::FakeAcademyServer& server) {
  std::vector<std::string> items;
  for (const auto& r : server.requests("POST /desktop/v1/ack")) {
    const json body = json::parse(r.body);
    for (const auto& item : body["items"]) items.push_back(item.dump());
  }
  std::sort(items.begin(), items.end());
  return items;
}

std::optional<platform::Reply> answer_card(ShellFixture& f, const char* outcome) {
  return f.call("ring", "ring_action", {{"outcome", outcome}}, "ql-app://localhost/ring.html");
}

// A parent whose two children's classes start in the same minute: both rings come in one
// pass. The first keeps the card, the second waits for it and rings when it goes; the academy
// hears "shown" for each only when its card is up, and the one nobody answers ends as missed,
// with its notice naming the child and the class, as the card named the child.
TEST(PairedProgram, TwoClassesInOneMinuteRingOneAfterTheOther) {
  fake::FakeAcademyServer server;
  server.add_token(kToken);
  json feed = json::parse(class_feed());
  feed["user"]["role"] = "parent";
  json first = feed["sessions"][0];
  first["action"] = "watch";
  first["child"] = {{"id", 3}, {"first_name", "Mia"}};
  json second = first;
  second["key"] = "c43-now";
  second["class_id"] = 43;
  second["title"] = "Physics";
  second["child"] = {{"id", 4}, {"first_name", "Omar"}};
  second["open_path"] = "/classroom/43";
  feed["sessions"] = {first, second};
  server.set_feed(feed.dump());
  ShellFixture f({"quillora", "--hidden"}, against(server, true));
  ASSERT_TRUE(f.started.ok()) << f.started.error();
  auto st = f.shell->app_state();
  const auto ringing = [&](const char* key) {
    const auto current = st->current_ring.copy();
    return current && current->key == key && f.app->window_state("ring").has_value();
  };

  ASSERT_TRUE(f.pump_until([&] { return ringing("c42-now"); }, 20s)) << f.app->log_text();
  EXPECT_EQ(st->current_ring.copy()->title, "Mia's class is starting");
  const std::vector<state::WaitingRing> line = st->waiting_rings.copy();
  ASSERT_EQ(line.size(), 1u) << "the second class waits for the first card";
  EXPECT_EQ(line[0].payload.key, "c43-now");
  EXPECT_FALSE(line[0].shown);
  ASSERT_TRUE(f.pump_until([&] { return !acks_heard(server).empty(); }, 10s)) << [&] {
    std::string all;
    for (const auto& r : server.requests()) all += r.method + " " + r.path + " " + r.body + "\n";
    return all;
  }() << f.app->log_text();
  std::this_thread::sleep_for(500ms);  // time for a wrong "shown" of the waiting class to arrive
  f.app->pump();
  EXPECT_EQ(acks_heard(server), std::vector<std::string>{R"({"event":"shown","key":"c42-now","kind":"ring"})"});

  // Mia's card is declined: Omar's rings, and only now is it "shown".
  auto declined = answer_card(f, "decline");
  ASSERT_TRUE(declined);
  ASSERT_TRUE(f.pump_until([&] { return ringing("c43-now"); }, 10s)) << f.app->log_text();
  EXPECT_EQ(st->current_ring.copy()->title, "Omar's class is starting");
  // Nobody answers it: missed, told by the child's name and the class's.
  auto timed_out = answer_card(f, "timeout");
  ASSERT_TRUE(timed_out);
  ASSERT_TRUE(f.pump_until([&] { return acks_heard(server).size() >= 4; }, 10s));
  std::this_thread::sleep_for(500ms);
  f.app->pump();
  EXPECT_EQ(acks_heard(server), (std::vector<std::string>{R"({"event":"declined","key":"c42-now","kind":"ring"})",
                                                          R"({"event":"missed","key":"c43-now","kind":"ring"})",
                                                          R"({"event":"shown","key":"c42-now","kind":"ring"})",
                                                          R"({"event":"shown","key":"c43-now","kind":"ring"})"}));
  EXPECT_EQ(f.app->fake_notifier().shown(),
            (std::vector<std::pair<std::string, std::string>>{
                {"Missed class", "Omar's class has started: Physics. Open Quillora to join."}}));
  EXPECT_TRUE(st->waiting_rings.copy().empty());
}

// A class that starts and an urgent alert that arrives while an academy call rings wait for the
// call's card; when it goes they ring in turn, each acknowledged when its card is up.
TEST(PairedProgram, AClassAndAnAlertThatComeDuringACallRingAfterIt) {
  fake::FakeAcademyServer server;
  server.add_token(kToken);
  json feed = json::parse(class_feed());
  feed["sessions"] = json::array();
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

  // A poll brings a class that starts now and an urgent alert, while the call still rings.
  st->feed_cache.with([&](state::FeedCache& cache) {
    ASSERT_TRUE(cache.feed.has_value());
    feed::Session s;
    s.key = "c42-now";
    s.title = "Algebra";
    // The feed's times are the academy's: its clock is this machine's (the feed said so).
    s.starts_at = time::from_system(std::chrono::system_clock::now() - 5s);
    s.ends_at = time::add_seconds(*s.starts_at, 2700);
    s.status = "scheduled";
    s.action = "join";
    s.ring = true;
    s.open_path = "/classroom/42";
    cache.feed->sessions.push_back(s);
    feed::Alert a;
    a.id = "al-7";
    a.type = "safety";
    a.severity = "critical";
    a.title = "Phone number shared";
    a.body = "In class";
    cache.feed->alerts.push_back(a);
  });
  st->wake_scheduler.signal();
  ASSERT_TRUE(f.pump_until([&] { return st->waiting_rings.copy().size() == 2; }, 10s)) << f.app->log_text();
  EXPECT_TRUE(showing("admin_call")) << "the call keeps its card";
  std::this_thread::sleep_for(500ms);  // time for a wrong "shown" to arrive
  f.app->pump();
  EXPECT_EQ(acks_heard(server), std::vector<std::string>{R"({"event":"ringing","id":88,"kind":"call"})"});

  // The urgent alert came after the class but goes first, as it would take the class's card.
  ASSERT_TRUE(answer_card(f, "decline"));
  ASSERT_TRUE(f.pump_until([&] { return showing("alert"); }, 10s)) << f.app->log_text();
  EXPECT_EQ(st->current_ring.copy()->key, "al-7");
  ASSERT_TRUE(answer_card(f, "dismiss"));
  ASSERT_TRUE(f.pump_until([&] { return showing("class"); }, 10s)) << f.app->log_text();
  EXPECT_EQ(st->current_ring.copy()->key, "c42-now");
  ASSERT_TRUE(answer_card(f, "decline"));
  ASSERT_TRUE(f.pump_until([&] { return acks_heard(server).size() >= 4; }, 10s));
  std::this_thread::sleep_for(500ms);
  f.app->pump();
  EXPECT_EQ(acks_heard(server), (std::vector<std::string>{R"({"event":"declined","key":"c42-now","kind":"ring"})",
                                                          R"({"event":"ringing","id":88,"kind":"call"})",
                                                          R"({"event":"shown","id":"al-7","kind":"alert"})",
                                                          R"({"event":"shown","key":"c42-now","kind":"ring"})"}));
  EXPECT_TRUE(st->waiting_rings.copy().empty());
}

// A call nobody answers passes its `expires_at`: the academy's end of it comes first (the card
// counts down to the same moment), and the person is told of the missed call once, whichever
// end comes first.
TEST(PairedProgram, ACallThatExpiresUnansweredIsToldAsMissedOnce) {
  fake::FakeAcademyServer server;
  server.add_token(kToken);
  json feed = json::parse(class_feed());
  feed["sessions"] = json::array();
  feed["call"] = {{"id", 89},           {"status", "ringing"},       {"media", "audio"},
                  {"from", "Front office"}, {"expires_at", at(6)}, {"accept_path", "/meeting/89"}};
  server.set_feed(feed.dump());
  ShellFixture f({"quillora", "--hidden"}, against(server, true));
  ASSERT_TRUE(f.started.ok()) << f.started.error();
  auto st = f.shell->app_state();
  ASSERT_TRUE(f.pump_until([&] { return st->current_ring.copy().has_value(); }, 20s)) << f.app->log_text();
  const auto told = [&] { return f.app->fake_notifier().shown(); };
  ASSERT_TRUE(f.pump_until([&] { return !told().empty(); }, 20s)) << "no notice after the call expired\n"
                                                                  << f.app->log_text();
  EXPECT_FALSE(st->current_ring.copy().has_value());
  EXPECT_FALSE(f.pump_until([&] { return f.app->window_state("ring").has_value(); }, 1s)) << "its card is gone";
  // The card's own time-out, a moment later, finds the ring over.
  ASSERT_TRUE(answer_card(f, "timeout"));
  f.app->pump();
  EXPECT_EQ(told(), (std::vector<std::pair<std::string, std::string>>{{"Missed call", "Front office called you."}}));
}

// An announcement covers a class's card; its page process ends twice and it becomes a
// notification: the class comes back to the card like after any other card.
TEST(PairedProgram, AClassCoveredByAnAnnouncementWhosePageDiesTwiceComesBack) {
  fake::FakeAcademyServer server;
  server.add_token(kToken);
  server.set_feed(class_feed());
  ShellFixture f({"quillora", "--hidden"}, against(server, true));
  ASSERT_TRUE(f.started.ok()) << f.started.error();
  auto st = f.shell->app_state();
  const auto class_card = [&] {
    const auto current = st->current_ring.copy();
    return current && current->key == "c42-now" && f.app->window_state("ring").has_value();
  };
  ASSERT_TRUE(f.pump_until(class_card, 20s)) << f.app->log_text();

  st->feed_cache.with([&](state::FeedCache& cache) {
    ASSERT_TRUE(cache.feed.has_value());
    feed::Alert a;
    a.id = "em-1";
    a.type = "emergency";
    a.title = "School closed";
    a.body = "Heavy rain";
    a.created_at = time::from_system(std::chrono::system_clock::now());
    cache.feed->alerts.push_back(a);
  });
  st->wake_scheduler.signal();
  ASSERT_TRUE(f.pump_until([&] { return f.app->window_state("emergency").has_value(); }, 10s)) << f.app->log_text();
  EXPECT_FALSE(st->current_ring.copy().has_value()) << "the class's card went under the announcement";

  f.app->simulate_page_process_gone("emergency");
  ASSERT_TRUE(f.pump_until([&] { return f.app->window_state("emergency").has_value(); }, 5s)) << "shown again";
  f.app->simulate_page_process_gone("emergency");
  ASSERT_TRUE(f.pump_until([&] { return !f.app->fake_notifier().shown().empty(); }, 5s));
  EXPECT_EQ(f.app->fake_notifier().shown()[0].first, "School closed");
  EXPECT_TRUE(f.pump_until(class_card, 10s)) << "the class never came back\n" << f.app->log_text();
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
