// Rings nobody answered when the program ended, or when the account signed out: each run of the
// program on one data folder against the fake academy server, with a fake clock. Between runs
// only the files go on (as after SIGKILL); the poller and the scheduler are driven by hand and
// every moment is carried out by the real dispatcher, its acknowledgements sent to the academy.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time/rfc3339.h"
#include "src/server/action_dispatcher.h"
#include "src/server/http_client.h"
#include "src/server/poller.h"
#include "src/server/scheduler.h"
#include "src/state/app_state.h"
#include "src/state/feed_cache_file.h"
#include "src/state/history_files.h"
#include "src/state/kept_moments.h"
#include "src/state/log_writer.h"
#include "src/state/sign_out.h"
#include "src/state/unanswered_rings.h"
#include "tests/integration/fake_server/fake_server.h"
#include "unit/state/fake_shell_services.h"
#include "unit/state/state_test_support.h"

namespace ql::server {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using state::testing::FakeShellServices;
using state::testing::TempDir;

constexpr std::int64_t T = 1'800'000'000;  // a class starts here
constexpr const char* kToken = "qld_rings-after-an-ending";
constexpr const char* kClass = "c5-algebra";
constexpr const char* kOther = "c6-physics";

time::Instant at(std::int64_t offset) { return time::Instant::from_unix(T + offset); }
std::string iso(std::int64_t offset) { return time::format_rfc3339(at(offset)); }

json session(const std::string& key, const std::string& title, std::int64_t start) {
  return {{"key", key},          {"title", title},      {"starts_at", iso(start)}, {"ends_at", iso(start + 2'700)},
          {"status", "scheduled"}, {"action", "join"}, {"ring", true},            {"open_path", "/classroom/5"}};
}

json urgent_alert(std::int64_t created) {
  return {{"id", "al-9"},           {"type", "safety"},   {"severity", "critical"}, {"title", "Phone number shared"},
          {"body", "In class 6-B"}, {"created_at", iso(created)}};
}

class InlineExecutor final : public Executor {
 public:
  bool spawn(std::function<void()> task) override {
    task();
    return true;
  }
};

class RingsAfterAnEnding : public ::testing::Test {
 public:  // the cases' changes of the academy reach in
  RingsAfterAnEnding() {
    server.add_token(kToken);
    std::filesystem::create_directories(dir.path() / "logs");
    log_cell.set(dir.path() / "logs");
    academy = {{"v", 1},
               {"academy", {{"id", 3}, {"name", "Noorbagh"}}},
               {"user", {{"id", 41}, {"role", "student"}}},
               {"sessions", json::array({session(kClass, "Algebra", 0)})},
               {"alerts", json::array()},
               {"call", nullptr}};
  }

  // A start of the program: what start-up reads from the folder, paired, with its token.
  void start() {
    HttpClientOptions options;
    options.base_address = server.base_address();
    options.connect_timeout = 1000ms;
    options.request_timeout = 2000ms;
    auto client = HttpClient::create(options);
    ASSERT_TRUE(client.ok());
    scheduler.reset();
    poller.reset();
    state = std::make_unique<state::AppState>(dir.path(), *client);
    state->install.with([](state::Install& i) {
      i.install_id = "lin-rings-after-an-ending";
      i.paired = true;
    });
    // Rings and notices at any hour; no reminders, which are not what these tests follow.
    state->settings.with([](state::Settings& s) {
      s.quiet.enabled = false;
      s.notify.reminder = false;
    });
    state->device_token.set(std::string(kToken));
    state->feed_cache.exchange(state::load_feed_cache(dir.path()));
    state->scheduler.exchange(state::load_scheduler_state(dir.path()));
    state->kept_moments.exchange(state::load_kept_moments(dir.path(), shell.fake_clock.utc_now()));
    poller = std::make_unique<FeedPoller>(*state, shell, log, [] { return std::optional<std::uint32_t>(0); });
    scheduler = std::make_unique<SchedulerTask>(*state, shell, [this](const ScheduleAction& a) {
      dispatch_schedule_action(*state, shell, executor, a);
    });
  }

  // The academy answers the next poll with its feed as it stands, at the time of the clock.
  void poll_at(std::int64_t offset) {
    shell.fake_clock.set_utc(at(offset));
    academy["server_time"] = iso(offset);
    server.set_feed(academy.dump());
    (void)poller->run_cycle();
    shell.run_posted();
  }
  void tick_at(std::int64_t offset) {
    shell.fake_clock.set_utc(at(offset));
    scheduler->tick();
    shell.run_posted();
  }
  json& first_session() { return academy["sessions"][0]; }

  // What the person was shown since `mark` (rings and notices).
  std::vector<std::string> seen_since(std::size_t mark) const {
    const std::vector<std::string> all = shell.calls();
    std::vector<std::string> out;
    for (std::size_t i = mark; i < all.size(); ++i) {
      if (all[i].starts_with("open_ring") || all[i].starts_with("notify")) out.push_back(all[i]);
    }
    return out;
  }
  std::size_t mark() const { return shell.calls().size(); }
  // The acknowledgements the academy received, in order: "<event> <key or id>".
  std::vector<std::string> heard() const {
    std::vector<std::string> out;
    for (const fake::LoggedRequest& r : server.requests("POST /desktop/v1/ack")) {
      const json body = json::parse(r.body);
      for (const json& item : body["items"]) {
        out.push_back(item["event"].get<std::string>() + " " +
                      (item.contains("key") ? item["key"].get<std::string>() : item["id"].get<std::string>()));
      }
    }
    return out;
  }

  // The first run: the class rings while another card holds the screen, so it waits, written
  // down as unanswered; then the program is killed (nothing but the files goes on).
  void a_class_waits_then_the_program_is_killed() {
    start();
    poll_at(5);
    shell.ring_error = std::string(state::kRingWaits);
    tick_at(5);
    shell.ring_error.reset();
    ASSERT_EQ(state::load_scheduler_state(dir.path()).unanswered,
              (std::vector<state::UnansweredRing>{{std::string("ring:") + kClass, false}}));
    ASSERT_EQ(heard(), std::vector<std::string>{});
  }

  fake::FakeAcademyServer server;
  TempDir dir;
  FakeShellServices shell;
  InlineExecutor executor;
  report::LogFolderCell log_cell;
  state::LogWriter log{log_cell, shell.fake_clock};
  json academy;
  std::unique_ptr<state::AppState> state;
  std::unique_ptr<FeedPoller> poller;
  std::unique_ptr<SchedulerTask> scheduler;
};

// The academy changes the class while the program is down. At the next start the waiting ring
// is judged on the academy's first answer, never on the feed cached before the ending: nothing
// rings before that answer, and then the person sees what the academy now says. When the
// academy cannot be reached the cached feed is all there is, and the class rings on it once the
// first poll has failed: a dead network must not lose a class.
TEST_F(RingsAfterAnEnding, AWaitingRingIsJudgedOnTheAcademysFirstAnswerAfterTheStart) {
  const std::string shown = std::string("shown ") + kClass;
  const std::string missed = std::string("missed ") + kClass;
  struct Case {
    const char* label;
    std::function<void(RingsAfterAnEnding&)> meanwhile;
    std::vector<std::string> seen;   // after the first poll's answer
    std::vector<std::string> acks;   // what the academy heard
    const char* logged;
  } cases[] = {
      {"cancelled", [](RingsAfterAnEnding& t) { t.first_session()["status"] = "cancelled"; },
       {"notify Class cancelled | Algebra was cancelled."}, {}, "judged on the academy's feed after the start"},
      {"removed from the feed", [](RingsAfterAnEnding& t) { t.academy["sessions"] = json::array(); }, {}, {},
       "unanswered ring:c5-algebra dropped: the feed no longer rings it"},
      {"its end moved into the past", [](RingsAfterAnEnding& t) { t.first_session()["ends_at"] = iso(20); },
       {"notify Missed class | Algebra has ended."}, {missed}, "missed class c5-algebra (over before its card came)"},
      {"moved two minutes later", [](RingsAfterAnEnding& t) {
         t.first_session()["starts_at"] = iso(120);
         t.first_session()["ends_at"] = iso(2'820);
       },
       {}, {}, "class ring c5-algebra not back: the class now starts at"},
      {"unchanged, the academy out of reach",
       [](RingsAfterAnEnding& t) { t.server.set_default("GET /desktop/v1", fake::Answer::json(503, "{}")); },
       {"open_ring class"}, {shown}, "judged on the feed cached before it ended: the academy could not be reached"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path() / "logs");
    server.reset("GET /desktop/v1");
    server.clear_log();
    academy["sessions"] = json::array({session(kClass, "Algebra", 0)});
    a_class_waits_then_the_program_is_killed();

    c.meanwhile(*this);
    start();
    std::size_t before = mark();
    // The scheduler's first pass runs at once, before the first poll has answered.
    tick_at(30);
    tick_at(31);
    EXPECT_EQ(seen_since(before), std::vector<std::string>{}) << "before the academy's first answer";
    EXPECT_EQ(heard(), std::vector<std::string>{});

    const std::string logged = state::testing::logged_by([&] {
      poll_at(32);
      tick_at(32);
    });
    EXPECT_EQ(seen_since(before), c.seen);
    EXPECT_EQ(heard(), c.acks);
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    if (!c.seen.empty() && c.seen.back() == "open_ring class") {
      // The person declines the card that rang.
      ring::RingPayload card;
      card.type = "class";
      card.key = kClass;
      state::settle_ring(*state, card);
    }

    // Nothing more at the next ticks nor at the next start; the class moved later rings at its
    // new start, once.
    before = mark();
    tick_at(33);
    start();
    poll_at(40);
    tick_at(40);
    EXPECT_EQ(seen_since(before), std::vector<std::string>{}) << "told once";
    if (std::string_view(c.label) == "moved two minutes later") {
      tick_at(120);
      EXPECT_EQ(seen_since(before), std::vector<std::string>{"open_ring class"}) << "at its new start";
      EXPECT_EQ(heard(), std::vector<std::string>{shown});
    }
    EXPECT_EQ(heard().size(), c.acks.size() + (std::string_view(c.label) == "moved two minutes later" ? 1u : 0u));
  }
}

// A ring answered on its card is settled on disk before the answer acts: a program killed the
// moment after (the class joined, the file not yet written by the scheduler's next pass) does
// not ring it again at the next start.
TEST_F(RingsAfterAnEnding, ARingAnsweredIsWrittenDownBeforeTheAnswerActs) {
  start();
  poll_at(5);
  tick_at(5);
  ASSERT_EQ(seen_since(0), std::vector<std::string>{"open_ring class"});
  ring::RingPayload card;
  card.type = "class";
  card.key = kClass;
  state::settle_ring(*state, card);
  // Killed here: no tick after the answer.
  EXPECT_EQ(state::load_scheduler_state(dir.path()).unanswered, std::vector<state::UnansweredRing>{});

  start();
  const std::size_t before = mark();
  poll_at(20);
  tick_at(20);
  tick_at(21);
  EXPECT_EQ(seen_since(before), std::vector<std::string>{});
  EXPECT_EQ(heard(), std::vector<std::string>{std::string("shown ") + kClass});
}

// A class or an urgent alert waiting for the card, or on it, when the same account signs out
// and in again: it rings once after the return, as a waiting class does after a restart, and
// the academy hears "shown" of it once in all.
TEST_F(RingsAfterAnEnding, ARingWaitingOrUpAtASignOutRingsOnceAfterTheReturn) {
  struct Case {
    const char* label;
    bool alert;
    bool waits;  // another card held the screen; else its own card was up
    const char* ring;
    const char* ack;
  } cases[] = {
      {"a class waiting", false, true, "open_ring class", "shown c5-algebra"},
      {"a class on its card", false, false, "open_ring class", "shown c5-algebra"},
      {"an urgent alert waiting", true, true, "open_ring alert", "shown al-9"},
      {"an urgent alert on its card", true, false, "open_ring alert", "shown al-9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path() / "logs");
    server.clear_log();
    // The class starts at 10 (the alert's cases keep it out of the way).
    academy["sessions"] = json::array({session(kClass, "Algebra", c.alert ? 3'000 : 10)});
    academy["alerts"] = json::array();
    start();
    poll_at(5);
    tick_at(5);  // the alerts of the feed are taken in
    if (c.alert) academy["alerts"].push_back(urgent_alert(6));
    if (c.waits) shell.ring_error = std::string(state::kRingWaits);
    poll_at(10);
    tick_at(10);
    shell.ring_error.reset();
    ASSERT_EQ(heard(), c.waits ? std::vector<std::string>{} : std::vector<std::string>{c.ack});

    state::local_sign_out(*state, shell, state::kSignOutByUser);
    shell.run_posted();
    // The same account pairs again: its token, a paired install, the first poll.
    (void)state::start_new_account(*state, std::string(kToken));
    state->install.with([](state::Install& i) { i.paired = true; });
    const std::size_t before = mark();
    poll_at(60);
    tick_at(60);
    tick_at(61);
    EXPECT_EQ(seen_since(before), std::vector<std::string>{c.ring});
    EXPECT_EQ(heard(), std::vector<std::string>{c.ack}) << "shown once";
  }
}

// scheduler.json edited while the program was stopped. A bad entry of its unanswered list goes
// on its own: the fired keys stay, so a class declined earlier does not ring again, and the
// entries that read still ring. A ring whose class the academy's feed no longer holds is
// dropped: the academy hears of no key it never issued, and the person is told nothing of it.
TEST_F(RingsAfterAnEnding, ABrokenUnansweredListKeepsTheRestOfTheMemory) {
  const std::string good = R"({"key": "ring:c6-physics", "shown": false})";
  const auto file = [&good](const std::string& more_entries, bool cut = false) {
    std::string text = R"({"fired": {"ring:c5-algebra": 1800009900, "prelive:c5-algebra": 1800009900,)"
                       R"( "ring:c6-physics": 1800009900, "prelive:c6-physics": 1800009900},)"
                       R"( "alerts_primed": true, "account": null, "unanswered": [)" +
                       good + more_entries;
    if (!cut) text += "]}";
    return text;
  };
  const auto many_gone = [](int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += R"(, {"key": "ring:gone-)" + std::to_string(i) + R"(", "shown": false})";
    return out;
  };
  const struct {
    const char* label;
    std::string text;
    const char* logged;
  } cases[] = {
      {"a string entry", file(R"(, "ring:c5-algebra")"),
       "scheduler.json: unanswered ring entry 1 dropped: invalid type: string"},
      {"wrong types", file(R"(, {"key": 5, "shown": "no"})"),
       "scheduler.json: unanswered ring entry 1 dropped: invalid type: integer"},
      {"a repeated member", file(R"(, {"key": "ring:c5-algebra", "key": "ring:c5-algebra", "shown": true})"),
       "scheduler.json: unanswered ring entry 1 dropped: duplicate field `key`"},
      {"cut inside the list", file(R"(, {"key": "ring:c5-alg)", true),
       "scheduler.json ends early (EOF while parsing a string"},
      {"two keys the academy never issued", file(many_gone(2)), "unanswered ring:gone-1 dropped: the feed no longer rings it"},
      {"a thousand of them", file(many_gone(1'000)), "unanswered rings dropped: more than the 64 a program can have waiting"},
      {"a hundred thousand of them", file(many_gone(100'000)),
       "unanswered rings dropped: more than the 64 a program can have waiting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path() / "logs");
    server.clear_log();
    academy["sessions"] = json::array({session(kClass, "Algebra", 0), session(kOther, "Physics", 0)});
    state::testing::write_file(dir.path() / "scheduler.json", c.text);

    std::size_t before = 0;
    const std::string logged = state::testing::logged_by([&] {
      start();
      EXPECT_LE(state->scheduler.copy().unanswered.size(), state::kMaxUnansweredRings);
      before = mark();
      poll_at(30);
      tick_at(30);
      tick_at(31);
    });
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    // Physics, never shown, rings; Algebra, declined before, does not.
    EXPECT_EQ(seen_since(before), std::vector<std::string>{"open_ring class"});
    ASSERT_FALSE(shell.ring_payloads.empty());
    EXPECT_EQ(shell.ring_payloads.back().key, kOther);
    EXPECT_EQ(heard(), std::vector<std::string>{std::string("shown ") + kOther});
    EXPECT_EQ(state::load_scheduler_state(dir.path()).unanswered,
              (std::vector<state::UnansweredRing>{{std::string("ring:") + kOther, true}}));
  }
}

}  // namespace
}  // namespace ql::server
