// Ring answers and test rings on the headless backend with recorded effects: the effects
// table, consumption of the payload, the announcement key rule, the payload command, the
// delayed close and the built-in examples.
#include "src/shell/ring/ring_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/policy/policy.h"
#include "core/feed/feed.h"
#include "core/ring/ring_json.h"
#include "src/platform/headless/headless_app.h"
#include "src/server/action_dispatcher.h"
#include "src/server/scheduler.h"
#include "src/shell/ring/ring_windows.h"
#include "tests/unit/shell/ring/ring_fixture.h"
#include "tests/unit/state/fake_shell_services.h"
#include "tests/unit/state/state_test_support.h"

namespace ql::shell {
namespace {

using platform::headless::HeadlessApp;
using ring::RingPayload;
using namespace ring_testing;

struct RingCommandsTest : ::testing::Test {
  HeadlessApp app;
  state::AppState state{"/nonexistent/quillora-data", nullptr};
  RecordingEffects fx;
  DelayedJobs delayed;

  void open(const RingPayload& p) {
    auto failed = p.type == "emergency" ? open_emergency_window(app, state, p) : open_ring_window(app, state, p);
    ASSERT_FALSE(failed.has_value()) << *failed;
  }
  nlohmann::json act(std::string_view label, std::string_view outcome, bool camera = false) {
    auto r = ring_action(app, state, fx, delayed, label, outcome, camera);
    EXPECT_TRUE(r.ok()) << (r ? "" : r.error());
    return r ? *r : nlohmann::json("error");
  }
  template <class Pred>
  bool pump_until(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end) {
      app.pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    app.pump();
    return done();
  }
};

TEST_F(RingCommandsTest, EffectsOfEachAnswer) {
  const std::string call_link = in_app("/desktop/ring/77/join");
  struct Case {
    const char* name;
    RingPayload payload;
    const char* outcome;
    bool camera;
    bool quiet;
    std::vector<std::string> want;
  };
  RingPayload class_no_key = class_ring();
  class_no_key.key.reset();
  RingPayload call_no_id = call_ring();
  call_no_id.call_id.reset();
  // A call nobody named: the card says the academy calls, the notice never puts that in a name's place.
  RingPayload call_no_name = call_ring();
  call_no_name.title = "Your academy is calling";
  call_no_name.caller_name.reset();
  RingPayload starting = class_ring();
  starting.title = "Algebra is starting";
  RingPayload unnamed = class_ring();
  unnamed.title = "Physics is starting";
  unnamed.key = "c9-s1";
  const Case cases[] = {
      {"call accepted with audio", call_ring(), "accept_audio", false, false,
       {"app " + call_link + "?media=audio&recording_notice_ack=1"}},
      {"call accepted with video", call_ring(), "accept_video", true, false,
       {"app " + call_link + "?media=video&recording_notice_ack=1"}},
      {"call declined", call_ring(), "decline", false, false, {"decline 77"}},
      {"call declined without id", call_no_id, "decline", false, false, {}},
      {"call missed", call_ring(), "timeout", false, false, {"notify Missed call | Front office called you."}},
      {"call missed in quiet hours", call_ring(), "timeout", false, true, {}},
      {"call nobody named missed", call_no_name, "timeout", false, false, {"notify Missed call | Your academy called you."}},
      {"class joined with camera", class_ring(), "join", true, false, {"app " + in_app("/classroom/5?ql_av=video")}},
      {"class joined without camera", class_ring(), "join", false, false,
       {"app " + in_app("/classroom/5?ql_av=audio")}},
      {"class device check", class_ring(), "device_check", false, false,
       {"navigate /device-check?join=https%3A%2F%2F" + policy::load_policy().app_host + "%2Fclassroom%2F5"}},
      {"class declined", class_ring(), "decline", false, false,
       {R"(ack {"event":"declined","key":"c5-s1","kind":"ring"})"}},
      {"class declined without key", class_no_key, "decline", false, false, {}},
      {"class missed", class_ring(), "timeout", false, false,
       {R"(ack {"event":"missed","key":"c5-s1","kind":"ring"})",
        "notify Missed class | Algebra has started. Open Quillora to join."}},
      // The class by its name, never the card's "… is starting".
      {"class missed: told by its name", starting, "timeout", false, false,
       {R"(ack {"event":"missed","key":"c5-s1","kind":"ring"})",
        "notify Missed class | Algebra has started. Open Quillora to join."}},
      {"class missed that neither the feed nor the history names", unnamed, "timeout", false, false,
       {R"(ack {"event":"missed","key":"c9-s1","kind":"ring"})",
        "notify Missed class | Your class has started. Open Quillora to join."}},
      {"class missed in quiet hours: the ack still goes", class_ring(), "timeout", false, true,
       {R"(ack {"event":"missed","key":"c5-s1","kind":"ring"})"}},
      {"alert opened on the web", alert_ring(), "open_web", false, false, {"outside " + in_app("/admin/alerts/9")}},
      {"alert opened in the app", alert_ring(), "open_app", false, false, {"app " + in_app("/admin/alerts/9")}},
      {"alert dismissed", alert_ring(), "dismiss", false, false, {}},
      {"unknown outcome only closes", class_ring(), "maybe", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingEffects effects;
    effects.quiet = c.quiet;
    open(c.payload);
    auto r = ring_action(app, state, effects, delayed, kRingWindowLabel, c.outcome, c.camera);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(r.value().is_null());
    EXPECT_EQ(effects.lines(), c.want);
    EXPECT_FALSE(state.current_ring.copy().has_value()) << "the answer takes the payload";
  }
  // The missed-ring notifications speak the user's language, each a right-to-left paragraph
  // even where a Latin name comes first.
  const std::string fsi = "\u2068", pdi = "\u2069", rlm = "\u200F";
  const struct {
    RingPayload payload;
    std::vector<std::string> want;
  } urdu[] = {
      {call_ring(), {"notify چھوٹی ہوئی کال | " + rlm + fsi + "Front office" + pdi + " نے آپ کو کال کی۔"}},
      {call_no_name, {"notify چھوٹی ہوئی کال | آپ کی اکیڈمی نے آپ کو کال کی۔"}},
      {starting,
       {R"(ack {"event":"missed","key":"c5-s1","kind":"ring"})",
        "notify کلاس چھوٹ گئی | " + rlm + fsi + "Algebra" + pdi + " شروع ہو چکی ہے۔ شامل ہونے کے لیے Quillora کھولیں۔"}},
      {unnamed,
       {R"(ack {"event":"missed","key":"c9-s1","kind":"ring"})",
        "notify کلاس چھوٹ گئی | آپ کی کلاس شروع ہو چکی ہے۔ شامل ہونے کے لیے Quillora کھولیں۔"}},
  };
  for (const auto& c : urdu) {
    RecordingEffects effects;
    effects.lang = "ur";
    open(c.payload);
    ASSERT_TRUE(ring_action(app, state, effects, delayed, kRingWindowLabel, "timeout", false).ok());
    EXPECT_EQ(effects.lines(), c.want);
  }
}

// A parent's class card that nobody answered names the child in its notice, as the card did.
TEST_F(RingCommandsTest, MissedChildsClassNamesTheChild) {
  const std::string fsi = "\u2068", pdi = "\u2069", rlm = "\u200F";
  const struct {
    const char* lang;
    std::string want;
  } cases[] = {
      {"en", "notify Missed class | Mia's class has started: Algebra. Open Quillora to join."},
      {"ur", "notify کلاس چھوٹ گئی | " + rlm + fsi + "Mia" + pdi + " کی کلاس (" + fsi + "Algebra" + pdi +
                 ") شروع ہو چکی ہے۔ شامل ہونے کے لیے Quillora کھولیں۔"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    RecordingEffects effects;
    effects.lang = c.lang;
    effects.class_names["c5-s1"] = {"Algebra", "Mia"};
    open(class_ring());
    ASSERT_TRUE(ring_action(app, state, effects, delayed, kRingWindowLabel, "timeout", false).ok());
    EXPECT_EQ(effects.lines(), (std::vector<std::string>{R"(ack {"event":"missed","key":"c5-s1","kind":"ring"})", c.want}));
  }
}

// A caller without a usable name, in a feed beside a class about to ring: the feed is read, the
// class rings, and the call's card and its missed-call notice name the academy (or say that the
// academy calls), never blanks. A name is cleaned before it is chosen.
TEST_F(RingCommandsTest, ACallerWithoutAUsableNameIsTheAcademy) {
  struct Hooks final : server::DispatchHooks {
    void queue_ack(nlohmann::json) override {}
    bool in_quiet_hours() override { return false; }
    std::string format_clock_time(std::optional<time::Instant> at) override { return at ? "4:30 PM" : ""; }
  } hooks;
  const std::string academy_calls = "Your academy is calling";
  const std::string academy_called = "Missed call | Your academy called you.";
  const struct {
    const char* label;
    const char* from;  // the member's JSON
    std::string academy;
    std::string name;  // the card's name line
    std::string caller;
    std::string notice;
  } cases[] = {
      {"null", "null", "", academy_calls, "", academy_called},
      {"blanks", R"("   ")", "", academy_calls, "", academy_called},
      {"line break and tab", R"("\n\t")", "", academy_calls, "", academy_called},
      {"no-break and ideographic spaces", R"("\u00a0\u3000")", "", academy_calls, "", academy_called},
      {"not text", "7", "", academy_calls, "", academy_called},
      {"null, the academy known", "null", "Noorbagh Academy", "Noorbagh Academy", "Noorbagh Academy",
       "Missed call | Noorbagh Academy called you."},
      {"blanks, the academy known", R"("\t  ")", "Noorbagh Academy", "Noorbagh Academy", "Noorbagh Academy",
       "Missed call | Noorbagh Academy called you."},
      {"blanks, the academy's name blank too", R"(" ")", " \n", academy_calls, "", academy_called},
      {"a name between blanks", R"(" Front desk\n")", "Noorbagh Academy", "Front desk", "Front desk",
       "Missed call | Front desk called you."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string body = std::string(R"({"sessions": [{"key": "c7", "title": "Algebra", "status": "scheduled",
        "ring": true, "starts_at": "2027-01-15T08:00:00Z", "action": "join", "open_path": "/classroom/7"}],
        "call": {"id": 9, "status": "ringing", "media": "audio", "from": )") + c.from +
                             R"(, "accept_path": "/desktop/ring/9/join"}})";
    auto feed = feed::parse_feed(body);
    ASSERT_TRUE(feed.ok()) << feed.error();
    state.install.with([&c](state::Install& i) { i.academy_name = c.academy; });
    const time::Instant start = time::Instant::from_unix(1'800'000'000);
    state::testing::FakeShellServices shell;
    shell.fake_clock.set_utc(start);
    for (const auto& action : server::run_schedule_pass({}, *feed, {}, start).actions) {
      server::dispatch_schedule_action(state, shell, hooks, action);
    }
    ASSERT_EQ(shell.ring_payloads.size(), 2u) << "the class and the call both ring";
    EXPECT_EQ(shell.ring_payloads[0].type, "class");
    EXPECT_EQ(shell.ring_payloads[0].title, "Algebra is starting");
    const RingPayload& card = shell.ring_payloads[1];
    EXPECT_EQ(card.type, "admin_call");
    // The card shows the caller's name, or its title when there is none.
    EXPECT_EQ(card.caller_name && !card.caller_name->empty() ? *card.caller_name : card.title, c.name);
    EXPECT_EQ(card.caller_name, c.caller);
    EXPECT_EQ(card.subtitle, "Audio call");

    RecordingEffects effects;
    open(card);
    ASSERT_TRUE(ring_action(app, state, effects, delayed, kRingWindowLabel, "timeout", false).ok());
    EXPECT_EQ(effects.lines(), std::vector<std::string>{"notify " + c.notice});
  }
}

// A test ring (the introduction's or the settings') takes nobody anywhere: its card has shown
// where the answer would go, and the person stays on the screen they were on. Nobody answering
// it missed nothing: no notice, whatever the ring and the names the feed knows. Other answers
// that open nothing behave as for a real ring.
TEST_F(RingCommandsTest, TestRingAnswersOpenNothing) {
  const struct {
    const char* kind;
    const char* outcome;
    std::vector<std::string> want;
  } cases[] = {
      {"class", "join", {}},
      {"admin_call", "accept_audio", {}},
      {"admin_call", "accept_video", {}},
      {"alert", "open_web", {}},
      {"alert", "open_app", {}},
      {"class", "device_check",
       {"navigate /device-check?join=https%3A%2F%2F" + policy::load_policy().app_host + "%2Fstudent%2Fclasses"}},
      {"class", "decline", {}},
      {"class", "timeout", {}},
      {"admin_call", "timeout", {}},
      {"alert", "timeout", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + c.outcome);
    RecordingEffects effects;
    open(example_ring_payload(c.kind));
    ASSERT_TRUE(ring_action(app, state, effects, delayed, kRingWindowLabel, c.outcome, true).ok());
    EXPECT_EQ(effects.lines(), c.want);
    EXPECT_FALSE(state.current_ring.copy().has_value()) << "the answer still takes the payload";
  }
  {
    // Even a test ring that carried a class's key tells the academy nothing of a missed class.
    RecordingEffects effects;
    RingPayload keyed = example_ring_payload("class");
    keyed.key = "c5-s1";
    open(keyed);
    ASSERT_TRUE(ring_action(app, state, effects, delayed, kRingWindowLabel, "timeout", false).ok());
    EXPECT_EQ(effects.lines(), std::vector<std::string>{});
  }
  RecordingEffects effects;
  open(example_ring_payload("emergency"));
  ASSERT_TRUE(ring_action(app, state, effects, delayed, kEmergencyWindowLabel, "open_app", false).ok());
  EXPECT_EQ(effects.lines(), std::vector<std::string>{});
  // The page learns it is an example from the payload itself.
  EXPECT_NE(ring::ring_payload_json_text(example_ring_payload("class")).find(R"("example":true)"), std::string::npos);
  EXPECT_EQ(ring::ring_payload_json_text(class_ring()).find(R"("example")"), std::string::npos);
}

// Alt+F4 or the window manager's close button is the card's own close, answered as its × and
// Escape answer: a call is declined, a class ring declined, an alert dismissed; never a missed
// ring, whatever the quiet hours. Nothing of it stays held (no "busy with a call" afterwards).
TEST_F(RingCommandsTest, WindowClosedByTheWindowManagerIsTheCardsOwnClose) {
  struct Case {
    const char* name;
    RingPayload payload;
    std::vector<std::string> want;
    std::string logged;  // how the log names the ring
  };
  const Case cases[] = {
      {"class", class_ring(), {R"(ack {"event":"declined","key":"c5-s1","kind":"ring"})"}, "class ring c5-s1"},
      {"academy call", call_ring(), {"decline 77"}, "academy call 77"},
      {"alert", alert_ring(), {}, "urgent alert"},
      {"announcement: not acknowledged", announcement(std::string(36, 'a')), {},
       "emergency announcement " + std::string(36, 'a')},
  };
  for (const Case& c : cases) {
    for (const bool quiet : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (quiet ? " in quiet hours" : ""));
      RecordingEffects effects;
      effects.quiet = quiet;
      open(c.payload);
      const bool emergency = c.payload.type == "emergency";
      const std::string label(emergency ? kEmergencyWindowLabel : kRingWindowLabel);
      const std::string logged = state::testing::logged_by([&] { ring_window_close_requested(state, effects, label); });
      EXPECT_EQ(effects.lines(), c.want);
      EXPECT_EQ(effects.cards_gone.load(), 1) << "the card going may bring back a class it pushed aside";
      EXPECT_NE(logged.find("ring: " + c.logged + " closed by the window manager"), std::string::npos) << logged;
      EXPECT_FALSE(state.current_ring.copy().has_value());
      EXPECT_FALSE(state.current_emergency.copy().has_value());
      // The close that follows an answer (or a second close) finds nothing left to do.
      ring_window_close_requested(state, effects, label);
      EXPECT_EQ(effects.lines(), c.want);
      EXPECT_EQ(effects.cards_gone.load(), 1);
    }
  }

  // After an academy call's window was closed that way, the next class rings.
  open(call_ring());
  ring_window_close_requested(state, fx, kRingWindowLabel);
  EXPECT_EQ(open_ring_window(app, state, class_ring()), std::nullopt);
  // Other windows are not ring cards.
  ring_window_close_requested(state, fx, "main");
  EXPECT_TRUE(state.current_ring.copy().has_value());
}

// Whatever answers a card or the announcement, it is gone: a class ring it pushed aside may
// come back.
TEST_F(RingCommandsTest, EveryAnswerLetsItsCardGo) {
  const struct {
    RingPayload payload;
    std::vector<const char*> outcomes;
  } cases[] = {
      {call_ring(), {"accept_audio", "accept_video", "decline", "timeout"}},
      {class_ring(), {"join", "decline", "timeout", "device_check"}},
      {alert_ring(), {"open_web", "open_app", "dismiss"}},
      {announcement(std::string(36, 'a')), {"ack", "open_app"}},
  };
  for (const auto& c : cases) {
    for (const char* outcome : c.outcomes) {
      SCOPED_TRACE(c.payload.type + " " + outcome);
      RecordingEffects effects;
      open(c.payload);
      const std::string label(c.payload.type == "emergency" ? kEmergencyWindowLabel : kRingWindowLabel);
      ASSERT_TRUE(ring_action(app, state, effects, delayed, label, outcome, false).ok());
      EXPECT_EQ(effects.cards_gone.load(), 1);
    }
  }
}

TEST_F(RingCommandsTest, SecondAnswerFindsNothingAndDoesNothing) {
  open(class_ring());
  EXPECT_TRUE(act(kRingWindowLabel, "decline").is_null());
  EXPECT_TRUE(act(kRingWindowLabel, "join", true).is_null());
  EXPECT_TRUE(act(kRingWindowLabel, "timeout").is_null());
  EXPECT_EQ(fx.lines().size(), 1u) << "only the first answer acts";

  open(announcement(std::string(36, 'A')));
  act(kEmergencyWindowLabel, "ack");
  // The announcement's window is gone at once, so a late second answer is refused or finds
  // nothing; either way nothing more happens.
  auto second = ring_action(app, state, fx, delayed, kEmergencyWindowLabel, "open_app", false);
  EXPECT_TRUE(!second.ok() || second.value().is_null());
  EXPECT_EQ(fx.lines().size(), 2u);
}

TEST_F(RingCommandsTest, AnnouncementKeyDecidesTheAcknowledgement) {
  const std::string uuid_upper = "0A1B2C3D-4E5F-6789-ABCD-EF0123456789";
  const struct {
    std::optional<std::string> key;
    bool qualifies;
  } keys[] = {
      {uuid_upper, true},
      {"0a1b2c3d-4e5f-6789-abcd-ef0123456789", true},
      {std::string(36, '-'), true},
      {uuid_upper.substr(0, 35), false},
      {"0G1B2C3D-4E5F-6789-ABCD-EF0123456789", false},
      {uuid_upper + "0", false},
      {"0A1B2C3D 4E5F-6789-ABCD-EF0123456789", false},
      {std::nullopt, false},
  };
  for (const auto& k : keys) {
    EXPECT_EQ(emergency_key_qualifies(k.key), k.qualifies) << k.key.value_or("<none>");
    for (const char* outcome : {"ack", "open_app", "dismiss"}) {
      SCOPED_TRACE(std::string(outcome) + " " + k.key.value_or("<none>"));
      RecordingEffects effects;
      open(announcement(k.key));
      ASSERT_TRUE(ring_action(app, state, effects, delayed, kEmergencyWindowLabel, outcome, false));
      std::vector<std::string> want;
      if (k.qualifies && std::string_view(outcome) != "dismiss") {
        want.push_back(R"(ack {"event":"acknowledged","id":")" + *k.key + R"(","kind":"alert"})");
      }
      if (std::string_view(outcome) == "open_app") want.push_back("app " + in_app("/notifications"));
      EXPECT_EQ(effects.lines(), want);
      app.pump();
      EXPECT_FALSE(app.has_window(kEmergencyWindowLabel)) << "an announcement closes at once";
    }
  }
}

TEST_F(RingCommandsTest, OnlyRingWindowsOnTheLocalOriginMayAsk) {
  open(class_ring());
  platform::WindowSpec main;
  main.label = "main";
  main.url = "ql-app://localhost/index.html";
  ASSERT_TRUE(app.create_window(main));
  for (const char* label : {"main", "side", ""}) {
    auto r = ring_action(app, state, fx, delayed, label, "join", true);
    ASSERT_FALSE(r.ok()) << label;
    EXPECT_EQ(r.error(), "forbidden");
    auto q = ring_payload_answer(app, state, label);
    ASSERT_FALSE(q.ok());
    EXPECT_EQ(q.error(), "forbidden");
  }
  // A ring window that was led away to a remote page has no say either.
  app.navigate(kRingWindowLabel, in_app("/student"));
  app.pump();
  auto r = ring_action(app, state, fx, delayed, kRingWindowLabel, "join", true);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "forbidden");
  EXPECT_TRUE(state.current_ring.copy().has_value()) << "a refused call leaves the payload";
  EXPECT_TRUE(fx.lines().empty());
}

TEST_F(RingCommandsTest, PayloadAnswerFollowsTheCallingWindow) {
  auto none = ring_payload_answer(app, state, kRingWindowLabel);
  EXPECT_FALSE(none.ok()) << "no window, no local page: forbidden";

  RingPayload c = class_ring();
  open(c);
  auto held = ring_payload_answer(app, state, kRingWindowLabel);
  ASSERT_TRUE(held.ok());
  EXPECT_EQ((*held)["title"], "Algebra");
  EXPECT_EQ((*held)["ringtone"], "ringtone") << "the user's ringtone was filled in";
  EXPECT_FALSE(held->contains("callId")) << "absent members are left out, never null";

  auto again = ring_payload_answer(app, state, kRingWindowLabel);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *held) << "asking does not take the payload";
  open(alert_ring());
  open(announcement(std::string(36, 'a')));
  auto em = ring_payload_answer(app, state, kEmergencyWindowLabel);
  ASSERT_TRUE(em.ok());
  EXPECT_EQ((*em)["type"], "emergency") << "the announcement while an alert's card is held";
  auto alert_held = ring_payload_answer(app, state, kRingWindowLabel);
  ASSERT_TRUE(alert_held.ok());
  EXPECT_EQ((*alert_held)["type"], "alert");

  act(kRingWindowLabel, "decline");
  // The window stays until its delayed close; meanwhile the page finds nothing.
  auto after = ring_payload_answer(app, state, kRingWindowLabel);
  ASSERT_TRUE(after.ok());
  EXPECT_TRUE(after->is_null());
}

TEST_F(RingCommandsTest, DelayedCloseLeavesANewerRingAlone) {
  open(class_ring());
  act(kRingWindowLabel, "decline");
  EXPECT_TRUE(app.has_window(kRingWindowLabel)) << "the answer does not close at once";
  EXPECT_TRUE(pump_until([&] { return !app.has_window(kRingWindowLabel); })) << "closed after the delay";

  open(class_ring());
  act(kRingWindowLabel, "timeout");
  RingPayload next = class_ring();
  next.title = "Physics";
  open(next);  // replaces the answered window before its close is due
  pump_until([] { return false; }, std::chrono::milliseconds(700));
  EXPECT_TRUE(app.has_window(kRingWindowLabel)) << "the newer ring keeps its window";
  ASSERT_TRUE(state.current_ring.copy().has_value());
  EXPECT_EQ(state.current_ring.copy()->title, "Physics");
}

TEST(DelayedJobsTest, RunsAfterTheDelayAndCancelsOnDestruction) {
  std::atomic<int> ran{0};
  {
    DelayedJobs jobs;
    ASSERT_TRUE(jobs.after(std::chrono::milliseconds(1), [&] { ++ran; }));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (ran.load() == 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(ran.load(), 1);
    ASSERT_TRUE(jobs.after(std::chrono::hours(1), [&] { ran += 10; }));
  }  // must not wait an hour
  EXPECT_EQ(ran.load(), 1) << "a cancelled wait never runs its job";
}

TEST(ExampleRingTest, EveryExamplePassesTheNormaliserUnchanged) {
  state::testing::use_source_ui_texts();
  const struct {
    const char* kind;
    const char* type;
    std::uint32_t timeout;
    const char* path;
  } cases[] = {
      {"alert", "alert", 60, "/admin"},
      {"emergency", "emergency", 0, "/notifications"},
      {"admin_call", "admin_call", 45, "/parent-calls"},
      {"class", "class", 30, "/student/classes"},
      {"lesson", "class", 30, "/student/classes"},
      {"", "class", 30, "/student/classes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    const RingPayload p = example_ring_payload(c.kind);
    auto normalized = ring::normalize_ring_payload(p);
    ASSERT_TRUE(normalized.ok()) << normalized.error();
    EXPECT_EQ(*normalized, p) << "nothing for the normaliser to correct";
    EXPECT_EQ(p.type, c.type);
    EXPECT_EQ(p.timeout_sec, c.timeout);
    EXPECT_EQ(p.join_url, in_app(c.path));
    EXPECT_FALSE(p.call_id || p.key || p.emergency_id || p.ringtone) << "examples reach nobody";
    EXPECT_FALSE(p.silent);
    const std::string names = p.title + " " + p.subtitle;
    EXPECT_NE(names.find("xample"), std::string::npos) << "marked as an example: " << names;
  }
  EXPECT_TRUE(example_ring_payload("admin_call").recording_notice);
  EXPECT_EQ(example_ring_payload("class").note, "Test ring (example) · you can still join from Home");
}

// A test ring is the card a real ring gives the person's own role: a class ring with the
// teacher's name (and so the teacher's letters on its badge) for every role, and a call named by
// its caller, about nobody. Each is the real ring's card of a made-up class or call, in both
// languages, with the test's own note and nothing that reaches the academy.
TEST(ExampleRingTest, TestRingIsTheRealCardOfThePersonsRole) {
  state::testing::use_source_ui_texts();
  const std::string teacher_en = "Ayesha Siddiqui (example)";
  const std::string teacher_ur = "عائشہ صدیقی (مثال)";
  const struct {
    const char* role;
    const char* lang;
    std::string title;
    std::string subtitle;
    const char* action;
    const char* path;
    std::string caller;
  } cases[] = {
      {"student", "en", "Mathematics is starting", teacher_en + " · 4:30 PM", "join", "/student/classes", teacher_en},
      {"", "en", "Mathematics is starting", teacher_en + " · 4:30 PM", "join", "/student/classes", teacher_en},
      {"parent", "en", "Zara's class is starting", "Mathematics · " + teacher_en + " · 4:30 PM", "watch",
       "/parent/live-class?child=1", teacher_en},
      {"teacher", "en", "Time to start Mathematics", teacher_en + " · 4:30 PM", "start", "/teacher/dashboard",
       teacher_en},
      {"student", "ur", "\u200F\u2068ریاضی\u2069 شروع ہو رہی ہے", teacher_ur + " · \u20684:30 PM\u2069", "join",
       "/student/classes", teacher_ur},
      {"teacher", "ur", "\u200F\u2068ریاضی\u2069 شروع کرنے کا وقت", teacher_ur + " · \u20684:30 PM\u2069", "start",
       "/teacher/dashboard", teacher_ur},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.role) + " " + c.lang);
    const ExampleText text{c.lang, "4:30 PM", c.role};
    const RingPayload p = example_ring_payload("class", text);
    EXPECT_EQ(p.title, c.title);
    EXPECT_EQ(p.subtitle, c.subtitle);
    EXPECT_EQ(p.action, c.action);
    EXPECT_EQ(p.join_url, in_app(c.path));
    EXPECT_EQ(p.caller_name, c.caller) << "the badge shows the teacher's letters";
    EXPECT_FALSE(p.key || p.call_id) << "a test ring reaches nobody";
    EXPECT_TRUE(p.example);
    auto normalized = ring::normalize_ring_payload(p);
    ASSERT_TRUE(normalized.ok()) << normalized.error();
    EXPECT_EQ(*normalized, p) << "nothing for the normaliser to correct";

    // The test call: the real call's card from a made-up caller, the same for every role.
    const RingPayload call = example_ring_payload("admin_call", text);
    const std::string caller = state::ui_text(c.lang, "ex_call_title");
    EXPECT_EQ(call.title, caller);
    EXPECT_EQ(call.caller_name, caller);
    EXPECT_EQ(call.subtitle, state::ui_text(c.lang, "rc_audio_call")) << "a call is about nobody";
    EXPECT_EQ(call.note, state::ui_text(c.lang, "ex_call_note"));
    EXPECT_EQ(call, example_ring_payload("admin_call", ExampleText{c.lang, "", "parent"}));
    EXPECT_FALSE(call.call_id || call.key) << "a test call declines nothing";
  }
}

// A real ring of the same made-up class or call gives the same card: the test rings are built
// by the real rings' rules, not by a copy of them.
TEST(ExampleRingTest, TestRingMatchesTheRealRingOfItsRecord) {
  state::testing::use_source_ui_texts();
  struct Hooks final : server::DispatchHooks {
    void queue_ack(nlohmann::json) override {}
    bool in_quiet_hours() override { return false; }
    std::string format_clock_time(std::optional<time::Instant> at) override { return at ? "4:30 PM" : ""; }
  } hooks;
  const time::Instant start = time::Instant::from_unix(1'800'000'000);
  for (const char* lang : {"en", "ur"}) {
    for (const char* role : {"student", "parent", "teacher"}) {
      SCOPED_TRACE(std::string(role) + " " + lang);
      const std::string r = role;
      state::AppState state("/nonexistent/quillora-data", nullptr);
      state.settings.with([lang](state::Settings& s) { s.lang = lang; });
      state::testing::FakeShellServices shell;
      shell.fake_clock.set_utc(start);
      feed::Session s;
      s.key = "c1";
      s.title = state::ui_text(lang, "ex_ring_subject");
      s.teacher = state::ui_text(lang, "ex_ring_teacher");
      s.starts_at = start;
      s.ring = true;
      s.action = r == "parent" ? "watch" : r == "teacher" ? "start" : "join";
      s.open_path = r == "parent" ? "/parent/live-class?child=1" : r == "teacher" ? "/teacher/dashboard" : "/student/classes";
      if (r == "parent") s.child = feed::Child{1, state::ui_text(lang, "ex_ring_child")};
      feed::Call k;
      k.id = 5;
      k.status = "ringing";
      k.media = "audio";
      k.from = state::ui_text(lang, "ex_call_title");
      k.accept_path = "/parent-calls";
      server::dispatch_schedule_action(state, shell, hooks, server::ScheduleAction::class_start(s));
      server::dispatch_schedule_action(state, shell, hooks, server::ScheduleAction::incoming_call(k));
      ASSERT_EQ(shell.ring_payloads.size(), 2u);

      const ExampleText text{lang, "4:30 PM", role};
      RingPayload real = shell.ring_payloads[0];
      RingPayload test = example_ring_payload("class", text);
      EXPECT_EQ(test.title, real.title);
      EXPECT_EQ(test.subtitle, real.subtitle);
      EXPECT_EQ(test.caller_name, real.caller_name);
      EXPECT_EQ(test.action, real.action);
      EXPECT_EQ(test.join_url, real.join_url);
      EXPECT_EQ(test.timeout_sec, real.timeout_sec);

      real = shell.ring_payloads[1];
      test = example_ring_payload("admin_call", text);
      EXPECT_EQ(test.title, real.title);
      EXPECT_EQ(test.subtitle, real.subtitle);
      EXPECT_EQ(test.caller_name, real.caller_name);
      EXPECT_EQ(test.media, real.media);
      EXPECT_EQ(test.join_url, real.join_url);
      EXPECT_EQ(test.timeout_sec, real.timeout_sec);
      EXPECT_EQ(test.recording_notice, real.recording_notice);
    }
  }
}

// The role the class test ring follows is the feed's.
TEST(ExampleRingTest, RoleIsTheFeeds) {
  state::AppState state("/nonexistent/quillora-data", nullptr);
  time::FakeClock clock(time::Instant::from_unix(1'800'000'000));
  EXPECT_EQ(example_text(state, clock).role, "");
  state.feed_cache.with([](state::FeedCache& cache) {
    cache.feed = feed::Feed{};
    cache.feed->user.role = "teacher";
  });
  EXPECT_EQ(example_text(state, clock).role, "teacher");
}

// The test rings as the settings view and the tray use them, through the recording shell.
// The class example names the moment it rings as its class time, as every screen shows a class
// time: in the academy's zone, with that zone's name where the computer's clock differs.
TEST(TestRingTest, ClassExampleNamesTheMomentItRings) {
  state::testing::use_source_ui_texts();
  state::AppState state("/nonexistent/quillora-data", nullptr);
  time::FakeClock clock(time::Instant::from_unix(1'800'000'000));  // 2027-01-15 08:00 UTC
  ASSERT_TRUE(clock.set_zone("Asia/Karachi").ok());
  const ExampleText here = example_text(state, clock);
  EXPECT_EQ(here.lang, "en");
  EXPECT_EQ(example_ring_payload("class", here).subtitle, "Ayesha Siddiqui (example) · 1:00 PM");
  clock.advance(std::chrono::minutes(47));
  EXPECT_EQ(example_ring_payload("class", example_text(state, clock)).subtitle,
            "Ayesha Siddiqui (example) · 1:47 PM");
  ASSERT_TRUE(clock.set_zone("Europe/London").ok());
  EXPECT_EQ(example_ring_payload("class", example_text(state, clock)).subtitle,
            "Ayesha Siddiqui (example) · 1:47 PM PKT");
  // In Urdu the clock of the notices: the part of the day, then the zone as an isolated Latin run.
  state.settings.with([](state::Settings& s) { s.lang = "ur"; });
  EXPECT_EQ(example_ring_payload("class", example_text(state, clock)).subtitle,
            "عائشہ صدیقی (مثال) · \u2068دوپہر \u20681:47\u2069 بجے (\u2068PKT\u2069)\u2069");
}

// Under the Urdu setting no English is left in what the ring windows and test rings say: the
// windows' titles, the chips of urgent alerts and announcements, and the class test ring.
TEST(TestRingTest, NoEnglishUnderTheUrduSetting) {
  state::testing::use_source_ui_texts();
  const auto english = [](std::string text) {
    for (const std::string keep : {"Quillora", "PM", "AM", "PKT"}) {
      for (auto at = text.find(keep); at != std::string::npos; at = text.find(keep)) text.erase(at, keep.size());
    }
    return std::any_of(text.begin(), text.end(), [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); });
  };
  const ExampleText urdu{"ur", "1:00 PM PKT", ""};
  const struct {
    std::string place;
    std::string text;
  } titles[] = {
      {"class ring window title", ring_window_title("class", "ur")},
      {"academy call window title", ring_window_title("admin_call", "ur")},
      {"alert window title", ring_window_title("alert", "ur")},
      {"announcement window title", emergency_window_title("ur")},
  };
  for (const auto& p : titles) {
    EXPECT_FALSE(p.text.empty()) << p.place;
    EXPECT_FALSE(english(p.text)) << p.place << ": " << p.text;
  }
  // Every line of every test ring that has it: the settings and the introduction offer all four.
  for (const char* kind : {"class", "admin_call", "alert", "emergency"}) {
    const RingPayload ur = example_ring_payload(kind, urdu);
    const RingPayload en = example_ring_payload(kind, ExampleText{"en", "1:00 PM PKT", ""});
    const struct {
      const char* line;
      std::string ur;
      std::string en;
    } lines[] = {
        {"title", ur.title, en.title},
        {"sub-line", ur.subtitle, en.subtitle},
        {"caller", ur.caller_name.value_or(""), en.caller_name.value_or("")},
        {"note", ur.note.value_or(""), en.note.value_or("")},
        {"chip", ur.label.value_or(""), en.label.value_or("")},
    };
    for (const auto& l : lines) {
      SCOPED_TRACE(std::string(kind) + " test ring " + l.line);
      EXPECT_EQ(l.ur.empty(), l.en.empty()) << "the same lines in both languages";
      EXPECT_FALSE(english(l.ur)) << l.ur;
      if (!l.en.empty()) {
        EXPECT_NE(l.ur, l.en);
      }
    }
  }
  // The English of the same places, for the record.
  EXPECT_EQ(ring_window_title("class", "en"), "Class is starting");
  EXPECT_EQ(ring_window_title("admin_call", "en"), "Incoming call");
  EXPECT_EQ(ring_window_title("alert", "en"), "Quillora alert");
  EXPECT_EQ(emergency_window_title("en"), "Quillora emergency announcement");
  EXPECT_EQ(example_ring_payload("class").title, "Mathematics is starting");
  EXPECT_EQ(example_ring_payload("alert").label, "Urgent alert");
}

TEST(TestRingTest, QuietHoursSilenceAllButAlertsAndBusyComesBack) {
  state::testing::FakeShellServices shell;
  const struct {
    const char* kind;
    bool quiet;
    bool silent;
  } cases[] = {
      {"class", true, true}, {"class", false, false}, {"admin_call", true, true},
      {"alert", true, false}, {"lesson", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + (c.quiet ? " quiet" : ""));
    shell.ring_payloads.clear();
    EXPECT_FALSE(show_test_ring(shell, c.kind, c.quiet).has_value());
    ASSERT_EQ(shell.ring_payloads.size(), 1u);
    EXPECT_EQ(shell.ring_payloads[0].silent, c.silent);
  }
  shell.emergency_payloads.clear();
  EXPECT_FALSE(show_test_ring(shell, "emergency", true).has_value());
  ASSERT_EQ(shell.emergency_payloads.size(), 1u);
  EXPECT_FALSE(shell.emergency_payloads[0].silent) << "an announcement always sounds";

  shell.ring_error = "busy with a call";
  EXPECT_EQ(show_test_ring(shell, "class", false), std::optional<std::string>("busy with a call"));
}

// The log tells a test ring from a real one: shown (or not, and why), and each answer.
TEST_F(RingCommandsTest, TestRingsAreLoggedAsTestRings) {
  state::testing::FakeShellServices shell;
  std::string logged = state::testing::logged_by([&] { (void)show_test_ring(shell, "class", false); });
  EXPECT_NE(logged.find("INFO  ring: test class ring shown\n"), std::string::npos) << logged;
  logged = state::testing::logged_by([&] { (void)show_test_ring(shell, "emergency", false); });
  EXPECT_NE(logged.find("INFO  ring: test emergency ring shown\n"), std::string::npos) << logged;
  shell.ring_error = "busy with a call";
  logged = state::testing::logged_by([&] { (void)show_test_ring(shell, "alert", false); });
  EXPECT_NE(logged.find("WARN  ring: test alert ring not shown: busy with a call\n"), std::string::npos) << logged;

  open(example_ring_payload("class"));
  logged = state::testing::logged_by([&] { (void)act(kRingWindowLabel, "join"); });
  EXPECT_NE(logged.find("ring: test class ring answered: join\n"), std::string::npos) << logged;
  // A real ring's answer names what rang: which class a decline answered, which call.
  open(class_ring());
  logged = state::testing::logged_by([&] { (void)act(kRingWindowLabel, "join"); });
  EXPECT_NE(logged.find("ring: class ring c5-s1 answered: join\n"), std::string::npos) << logged;
  open(class_ring());
  logged = state::testing::logged_by([&] { (void)act(kRingWindowLabel, "decline"); });
  EXPECT_NE(logged.find("ring: class ring c5-s1 answered: decline\n"), std::string::npos) << logged;
  open(call_ring());
  logged = state::testing::logged_by([&] { (void)act(kRingWindowLabel, "timeout"); });
  EXPECT_NE(logged.find("ring: academy call 77 answered: timeout\n"), std::string::npos) << logged;
  RingPayload keyed_alert = alert_ring();
  keyed_alert.key = "al-9";
  open(keyed_alert);
  logged = state::testing::logged_by([&] { (void)act(kRingWindowLabel, "dismiss"); });
  EXPECT_NE(logged.find("ring: urgent alert al-9 answered: dismiss\n"), std::string::npos) << logged;
  open(example_ring_payload("emergency"));
  logged = state::testing::logged_by([&] { ring_window_close_requested(state, fx, kEmergencyWindowLabel); });
  EXPECT_NE(logged.find("ring: test emergency ring closed by the window manager, not acknowledged\n"), std::string::npos)
      << logged;
}

}  // namespace
}  // namespace ql::shell
