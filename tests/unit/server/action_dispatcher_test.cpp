#include "src/server/action_dispatcher.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <memory>
#include <string>
#include <vector>

#include "core/history/history.h"
#include "core/policy/policy.h"
#include "core/report/log_folder.h"
#include "core/time/rfc3339.h"
#include "core/ring/ring_json.h"
#include "src/server/http_client.h"
#include "src/server/scheduler.h"
#include "src/state/app_state.h"
#include "tests/unit/state/fake_shell_services.h"
#include "tests/unit/state/first_strong.h"
#include "tests/unit/state/state_test_support.h"

namespace ql::server {
namespace {

using time::Instant;
using nlohmann::json;

constexpr std::int64_t T = 1'800'000'000;
Instant at(std::int64_t offset) { return Instant::from_unix(T + offset); }

std::string app(const std::string& path) { return "https://" + policy::load_policy().app_host + path; }

// Keeps every payload that reached a window, besides the fake's call log.
class RecordingShell : public state::testing::FakeShellServices {
 public:
  std::optional<std::string> open_ring_window(ring::RingPayload payload) override {
    rings.push_back(payload);
    return FakeShellServices::open_ring_window(std::move(payload));
  }
  std::optional<std::string> open_emergency_window(ring::RingPayload payload) override {
    emergencies.push_back(payload);
    return FakeShellServices::open_emergency_window(std::move(payload));
  }
  void prepare_ring_card(std::optional<ring::RingPayload> payload) override { ahead.push_back(std::move(payload)); }
  std::vector<ring::RingPayload> rings;
  std::vector<ring::RingPayload> emergencies;
  std::vector<std::optional<ring::RingPayload>> ahead;
};

class FakeHooks : public DispatchHooks {
 public:
  void queue_ack(json item) override { acks.push_back(std::move(item)); }
  bool in_quiet_hours() override { return quiet; }
  std::string format_clock_time(std::optional<Instant> t) override {
    if (!t) return "";
    auto found = clock_texts.find(t->seconds);
    return found == clock_texts.end() ? "?" : found->second;
  }
  std::vector<json> acks;
  bool quiet = false;
  std::map<std::int64_t, std::string> clock_texts{{T, "4:30 PM"}, {T + 3'600, "5:30 PM"}};
};

feed::Session session() {
  feed::Session s;
  s.key = "c7-20270115T0800Z";
  s.title = "Algebra";
  s.starts_at = at(0);
  s.status = "scheduled";
  s.action = "join";
  s.ring = true;
  s.open_path = "/classroom/7";
  return s;
}

feed::Call call() {
  feed::Call c;
  c.id = 42;
  c.status = "ringing";
  c.media = "video";
  c.from = "Front desk";
  c.accept_path = "/meeting/42";
  return c;
}

feed::Alert alert(std::string type, std::string severity = "info") {
  feed::Alert a;
  a.id = "al-1";
  a.type = std::move(type);
  a.severity = std::move(severity);
  a.title = "Heads up";
  a.body = "Body text";
  return a;
}

json ring_ack(const char* event) { return {{"event", event}, {"key", "c7-20270115T0800Z"}, {"kind", "ring"}}; }
const json kCallAck = {{"event", "ringing"}, {"id", 42}, {"kind", "call"}};
const json kAlertAck = {{"event", "shown"}, {"id", "al-1"}, {"kind", "alert"}};

class ActionDispatcherTest : public ::testing::Test {
 protected:
  ActionDispatcherTest() : state("/nonexistent", nullptr) { shell.fake_clock.set_utc(at(0)); }
  void dispatch(const ScheduleAction& a) { dispatch_schedule_action(state, shell, hooks, a); }

  RecordingShell shell;
  FakeHooks hooks;
  state::AppState state;
};

// Every kind against the switches and quiet hours: what the user sees and what the server hears.
TEST_F(ActionDispatcherTest, KindsBySwitchesAndQuietHours) {
  struct Case {
    const char* label;
    ScheduleAction action;
    void (*settings)(state::Notify_&);
    bool quiet;
    std::vector<std::string> calls;
    std::vector<json> acks;
  } cases[] = {
      {"reminder", ScheduleAction::reminder(session()), [](state::Notify_&) {}, false,
       {"notify Class starts in 5 minutes | Algebra · 4:30 PM"}, {}},
      {"reminder, quiet", ScheduleAction::reminder(session()), [](state::Notify_&) {}, true, {}, {}},
      {"reminder, off", ScheduleAction::reminder(session()), [](state::Notify_& n) { n.reminder = false; }, false,
       {}, {}},
      {"class start", ScheduleAction::class_start(session()), [](state::Notify_&) {}, false, {"open_ring class"},
       {ring_ack("shown")}},
      {"class start, quiet: rings silently", ScheduleAction::class_start(session()), [](state::Notify_&) {}, true,
       {"open_ring class"}, {ring_ack("shown")}},
      {"class live", ScheduleAction::class_live(session()), [](state::Notify_&) {}, false, {"open_ring class"},
       {ring_ack("shown")}},
      {"class start, ring off", ScheduleAction::class_start(session()),
       [](state::Notify_& n) { n.class_call = false; }, false, {"notify Class is starting | Algebra"}, {}},
      {"class start, ring off, quiet", ScheduleAction::class_start(session()),
       [](state::Notify_& n) { n.class_call = false; }, true, {}, {}},
      {"missed", ScheduleAction::missed(session()),
       [](state::Notify_& n) { n = {false, false, false, false, false}; }, false,
       {"notify Missed class | Algebra is on now. Open Quillora to join."}, {ring_ack("missed")}},
      {"missed, quiet", ScheduleAction::missed(session()), [](state::Notify_&) {}, true, {}, {ring_ack("missed")}},
      {"call", ScheduleAction::incoming_call(call()), [](state::Notify_&) {}, true, {"open_ring admin_call"},
       {kCallAck}},
      {"call, off", ScheduleAction::incoming_call(call()), [](state::Notify_& n) { n.calls = false; }, false, {},
       {}},
      {"emergency, quiet, all off", ScheduleAction::alert(alert("emergency")),
       [](state::Notify_& n) { n = {false, false, false, false, false}; }, true, {"open_emergency emergency"},
       {kAlertAck}},
      {"announcement", ScheduleAction::alert(alert("announcement")), [](state::Notify_& n) { n.alerts = false; },
       false, {"notify Heads up | Body text"}, {kAlertAck}},
      {"announcement, off", ScheduleAction::alert(alert("announcement")),
       [](state::Notify_& n) { n.announcements = false; }, false, {}, {kAlertAck}},
      {"announcement, quiet", ScheduleAction::alert(alert("announcement")), [](state::Notify_&) {}, true, {},
       {kAlertAck}},
      {"other alert", ScheduleAction::alert(alert("fee")), [](state::Notify_& n) { n.announcements = false; }, false,
       {"notify Heads up | Body text"}, {kAlertAck}},
      {"other alert, both off", ScheduleAction::alert(alert("fee")),
       [](state::Notify_& n) { n.announcements = n.alerts = false; }, false, {}, {kAlertAck}},
      {"critical alert, both off, quiet", ScheduleAction::alert(alert("fee", "critical")),
       [](state::Notify_& n) { n.announcements = n.alerts = false; }, true, {"open_ring alert"}, {kAlertAck}},
      {"emergency clear, nothing shown", ScheduleAction::alert(alert("emergency_clear")),
       [](state::Notify_& n) { n.announcements = n.alerts = false; }, false, {"notify Heads up | Body text"},
       {kAlertAck}},
      {"call ended, no ring", ScheduleAction::call_ended(42), [](state::Notify_&) {}, false, {}, {}},
  };
  for (const auto& c : cases) {
    RecordingShell own_shell;
    // Where the scheduler hands a reminder over: five minutes before the start.
    own_shell.fake_clock.set_utc(at(-300));
    FakeHooks own_hooks;
    own_hooks.quiet = c.quiet;
    state::AppState own("/nonexistent", nullptr);
    own.settings.with([&c](state::Settings& s) { c.settings(s.notify); });
    dispatch_schedule_action(own, own_shell, own_hooks, c.action);
    EXPECT_EQ(own_shell.calls(), c.calls) << c.label;
    EXPECT_EQ(own_hooks.acks, c.acks) << c.label;
    for (const auto& r : own_shell.rings) {
      // Only class and call rings follow quiet hours; critical alerts always sound.
      EXPECT_EQ(r.silent, c.quiet && r.type != "alert") << c.label;
    }
    for (const auto& e : own_shell.emergencies) EXPECT_FALSE(e.silent) << c.label;
  }
}

// A parent's reminder and, with class calls off, the class's start name the child, as every
// notice of a child's class does; the line keeps its language's direction whatever script the
// child's name is in (read as a notification daemon reads it).
TEST_F(ActionDispatcherTest, ClassNoticesNameTheChild) {
  const std::string fsi = "\u2068", pdi = "\u2069", lrm = "\u200E", rlm = "\u200F";
  const auto I = [&](const std::string& v) { return fsi + v + pdi; };
  const struct {
    const char* lang;
    const char* child;
    bool reminder;  // else the class's start with class calls off
    std::string title;
    std::string body;
  } cases[] = {
      {"en", "Mia", true, "Class starts in 5 minutes", "Mia: Algebra · 4:30 PM"},
      {"en", "Mia", false, "Class is starting", "Mia: Algebra"},
      {"en", "زارا", false, "Class is starting", lrm + I("زارا") + ": Algebra"},
      {"en", "زارا", true, "Class starts in 5 minutes", lrm + I("زارا") + ": Algebra · 4:30 PM"},
      {"ur", "Mia", false, state::ui_text("ur", kClassStartingTitle), rlm + I("Mia") + ": " + I("Algebra")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.child + (c.reminder ? " reminder" : " start"));
    RecordingShell own_shell;
    own_shell.fake_clock.set_utc(at(-300));
    FakeHooks own_hooks;
    state::AppState own("/nonexistent", nullptr);
    own.settings.with([&c](state::Settings& st) {
      st.lang = c.lang;
      st.notify.class_call = false;
    });
    feed::Session s = session();
    s.child = feed::Child{3, c.child};
    dispatch_schedule_action(own, own_shell, own_hooks,
                             c.reminder ? ScheduleAction::reminder(s) : ScheduleAction::class_start(s));
    EXPECT_EQ(own_shell.calls(), std::vector<std::string>{"notify " + c.title + " | " + c.body});
    const auto want = std::string(c.lang) == "en" ? test_bidi::Direction::LeftToRight : test_bidi::Direction::RightToLeft;
    EXPECT_EQ(test_bidi::first_strong_direction(c.body), want);
  }
}

// A reminder handed over late (the program started, or the computer woke, inside the five
// minutes) says the minutes really left, to the nearest minute, or that the class is starting;
// the same for every role, in both languages.
TEST_F(ActionDispatcherTest, LateReminderSaysTheMinutesReallyLeft) {
  const std::string fsi = "\u2068", pdi = "\u2069";
  const struct {
    std::int64_t left;
    std::string en;
    std::string ur;
  } times[] = {
      {300, "Class starts in 5 minutes", "کلاس " + fsi + "5" + pdi + " منٹ میں شروع ہو گی"},
      {299, "Class starts in 5 minutes", "کلاس " + fsi + "5" + pdi + " منٹ میں شروع ہو گی"},
      {170, "Class starts in 3 minutes", "کلاس " + fsi + "3" + pdi + " منٹ میں شروع ہو گی"},
      {149, "Class starts in 2 minutes", "کلاس " + fsi + "2" + pdi + " منٹ میں شروع ہو گی"},
      {89, "Class starts in 1 minute", "کلاس ایک منٹ میں شروع ہو گی"},
      {30, "Class starts in 1 minute", "کلاس ایک منٹ میں شروع ہو گی"},
      {29, "Class is starting now", "کلاس ابھی شروع ہو رہی ہے"},
      {0, "Class is starting now", "کلاس ابھی شروع ہو رہی ہے"},
  };
  const struct {
    const char* role;
    std::string action;
    bool child;
    std::string body;
    std::string body_ur;  // each value isolated, the line right to left
  } roles[] = {
      {"student", "join", false, "Algebra · 4:30 PM", "\u200F" + fsi + "Algebra" + pdi + " · " + fsi + "4:30 PM" + pdi},
      {"parent", "watch", true, "Mia: Algebra · 4:30 PM",
       "\u200F" + fsi + "Mia" + pdi + ": " + fsi + "Algebra" + pdi + " · " + fsi + "4:30 PM" + pdi},
      {"teacher", "start", false, "Algebra · 4:30 PM", "\u200F" + fsi + "Algebra" + pdi + " · " + fsi + "4:30 PM" + pdi},
  };
  for (const auto& r : roles) {
    for (const auto& t : times) {
      for (const std::string lang : {"en", "ur"}) {
        RecordingShell own_shell;
        own_shell.fake_clock.set_utc(at(-t.left));
        FakeHooks own_hooks;
        state::AppState own("/nonexistent", nullptr);
        own.settings.with([&lang](state::Settings& st) { st.lang = lang; });
        feed::Session s = session();
        s.action = r.action;
        if (r.child) s.child = feed::Child{3, "Mia"};
        dispatch_schedule_action(own, own_shell, own_hooks, ScheduleAction::reminder(s));
        const std::string title = lang == "ur" ? t.ur : t.en;
        EXPECT_EQ(own_shell.calls(), std::vector<std::string>{"notify " + title + " | " + (lang == "ur" ? r.body_ur : r.body)})
            << r.role << " " << lang << " " << t.left << " s left";
      }
    }
  }
}

TEST_F(ActionDispatcherTest, ClassRingPayloadByAction) {
  struct Case {
    const char* label;
    std::string action;
    std::optional<std::string> teacher;
    bool child;
    std::string title;
    std::string subtitle;
    std::string caller;
    std::string join_url;
  } cases[] = {
      {"join", "join", "Ms. Rao", false, "Algebra is starting", "Ms. Rao · 4:30 PM", "Ms. Rao",
       app("/classroom/7")},
      {"join, empty teacher", "join", "", false, "Algebra is starting", "4:30 PM", "Algebra", app("/classroom/7")},
      {"start", "start", std::nullopt, false, "Time to start Algebra", "4:30 PM", "Algebra", app("/classroom/7")},
      {"watch for a child", "watch", "Ms. Rao", true, "Mia's class is starting", "Algebra · Ms. Rao · 4:30 PM",
       "Ms. Rao", app("/classroom/7?mode=observer")},
      {"watch, no child", "watch", std::nullopt, false, "Algebra is starting", "Algebra · 4:30 PM", "Algebra",
       app("/classroom/7?mode=observer")},
  };
  for (const auto& c : cases) {
    RecordingShell own_shell;
    FakeHooks own_hooks;
    feed::Session s = session();
    s.action = c.action;
    s.teacher = c.teacher;
    if (c.child) s.child = feed::Child{3, "Mia"};
    dispatch_schedule_action(state, own_shell, own_hooks, ScheduleAction::class_start(s));
    ASSERT_EQ(own_shell.rings.size(), 1u) << c.label;
    const auto& p = own_shell.rings[0];
    EXPECT_EQ(p.type, "class");
    EXPECT_EQ(p.title, c.title) << c.label;
    EXPECT_EQ(p.subtitle, c.subtitle) << c.label;
    EXPECT_EQ(p.caller_name, c.caller) << c.label;
    EXPECT_EQ(p.join_url, c.join_url) << c.label;
    EXPECT_EQ(p.timeout_sec, 30u);
    EXPECT_EQ(p.action, c.action);
    EXPECT_EQ(p.key, s.key);
    EXPECT_FALSE(p.recording_notice);
    EXPECT_EQ(p.note, std::nullopt) << c.label;  // no ends_at
    EXPECT_EQ(p.call_id, std::nullopt);
    EXPECT_EQ(p.label, std::nullopt);
  }
}

// The card made ready ahead is the card the class's ring opens, as things stand when it is made;
// none for a class whose ring is switched off, or when no class comes.
TEST_F(ActionDispatcherTest, TheCardMadeReadyIsTheCardTheRingOpens) {
  const struct {
    const char* label;
    bool quiet;
    bool class_call;
    bool child;
  } cases[] = {
      {"plain", false, true, false},
      {"a child's, in quiet hours", true, true, true},
      {"class rings switched off", false, false, false},
  };
  for (const auto& c : cases) {
    RecordingShell own_shell;
    FakeHooks own_hooks;
    own_hooks.quiet = c.quiet;
    state.settings.with([&c](state::Settings& s) { s.notify.class_call = c.class_call; });
    feed::Session s = session();
    s.ends_at = at(3'600);
    if (c.child) s.child = feed::Child{3, "Mia"};
    dispatch_schedule_action(state, own_shell, own_hooks, ScheduleAction::class_ahead(s));
    dispatch_schedule_action(state, own_shell, own_hooks, ScheduleAction::class_start(s));
    dispatch_schedule_action(state, own_shell, own_hooks, ScheduleAction::class_ahead(std::nullopt));
    ASSERT_EQ(own_shell.ahead.size(), 2u) << c.label;
    EXPECT_EQ(own_shell.ahead[1], std::nullopt) << c.label;
    if (!c.class_call) {
      EXPECT_EQ(own_shell.ahead[0], std::nullopt) << c.label;
      EXPECT_TRUE(own_shell.rings.empty()) << c.label;
      continue;
    }
    ASSERT_TRUE(own_shell.ahead[0].has_value()) << c.label;
    ASSERT_EQ(own_shell.rings.size(), 1u) << c.label;
    EXPECT_EQ(ring::ring_payload_json_text(*own_shell.ahead[0]), ring::ring_payload_json_text(own_shell.rings[0]))
        << c.label;
    EXPECT_EQ(own_shell.ahead[0]->silent, c.quiet) << c.label;
  }
  state.settings.with([](state::Settings& s) { s.notify.class_call = true; });
}

// The card's note names the end with the card's own verb: a teacher starts the class, everyone
// else joins it.
TEST_F(ActionDispatcherTest, ClassRingNoteNamesTheEnd) {
  const std::string fsi = "\u2068", pdi = "\u2069";
  const struct {
    const char* action;
    const char* lang;
    std::string note;
  } cases[] = {
      {"join", "en", "You can still join from Home until 5:30 PM"},
      {"start", "en", "You can still start it from Home until 5:30 PM"},
      {"join", "ur", "آپ اب بھی " + fsi + "5:30 PM" + pdi + " تک ہوم سے شامل ہو سکتے ہیں"},
      {"start", "ur", "آپ اب بھی " + fsi + "5:30 PM" + pdi + " تک ہوم سے کلاس شروع کر سکتے ہیں"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.action) + " " + c.lang);
    RecordingShell own_shell;
    FakeHooks own_hooks;
    state::AppState own("/nonexistent", nullptr);
    own.settings.with([&c](state::Settings& st) { st.lang = c.lang; });
    feed::Session s = session();
    s.action = c.action;
    s.ends_at = at(3'600);
    dispatch_schedule_action(own, own_shell, own_hooks, ScheduleAction::class_live(s));
    ASSERT_EQ(own_shell.rings.size(), 1u);
    EXPECT_EQ(own_shell.rings[0].note, c.note);
  }
}

// In Urdu every text the dispatcher makes comes from the Urdu table; the names inside stay as
// they are, each isolated so it keeps its order in right-to-left text.
TEST_F(ActionDispatcherTest, TextsFollowTheLanguage) {
  const std::string fsi = "\u2068", pdi = "\u2069", rlm = "\u200F";
  auto urdu = [] {
    auto s = std::make_unique<state::AppState>("/nonexistent", nullptr);
    s->settings.with([](state::Settings& st) { st.lang = "ur"; });
    return s;
  };
  feed::Session s = session();
  s.ends_at = at(3'600);
  {
    RecordingShell own_shell;
    FakeHooks own_hooks;
    auto own = urdu();
    dispatch_schedule_action(*own, own_shell, own_hooks, ScheduleAction::class_start(s));
    ASSERT_EQ(own_shell.rings.size(), 1u);
    EXPECT_EQ(own_shell.rings[0].title, rlm + fsi + "Algebra" + pdi + " شروع ہو رہی ہے");
    EXPECT_EQ(own_shell.rings[0].note, "آپ اب بھی " + fsi + "5:30 PM" + pdi + " تک ہوم سے شامل ہو سکتے ہیں");
  }
  const struct {
    ScheduleAction action;
    std::string call;
  } cases[] = {
      // Each value of the reminder isolated and the line right to left: a Latin title before
      // the time would otherwise take the time into its run ("… · AM PKT 10:59").
      {ScheduleAction::reminder(s), "notify کلاس " + fsi + "5" + pdi + " منٹ میں شروع ہو گی | " + rlm + fsi + "Algebra" +
                                        pdi + " · " + fsi + "4:30 PM" + pdi},
      // A notice that opens with a Latin name is still a right-to-left paragraph.
      {ScheduleAction::missed(s),
       "notify کلاس چھوٹ گئی | " + rlm + fsi + "Algebra" + pdi + " اب جاری ہے۔ شامل ہونے کے لیے Quillora کھولیں۔"},
  };
  for (const auto& c : cases) {
    RecordingShell own_shell;
    own_shell.fake_clock.set_utc(at(-300));
    FakeHooks own_hooks;
    auto own = urdu();
    dispatch_schedule_action(*own, own_shell, own_hooks, c.action);
    EXPECT_EQ(own_shell.calls(), std::vector<std::string>{c.call});
  }
  RecordingShell call_shell;
  FakeHooks call_hooks;
  auto own = urdu();
  feed::Call anonymous = call();
  anonymous.from.clear();
  dispatch_schedule_action(*own, call_shell, call_hooks, ScheduleAction::incoming_call(anonymous));
  ASSERT_EQ(call_shell.rings.size(), 1u);
  EXPECT_EQ(call_shell.rings[0].title, "آپ کی اکیڈمی کال کر رہی ہے");
  EXPECT_EQ(call_shell.rings[0].caller_name, "") << "no name, never the sentence in a name's place";
  EXPECT_EQ(call_shell.rings[0].subtitle, "ویڈیو کال");
  // The chips of an urgent alert and an announcement are the card's own Urdu, not English.
  dispatch_schedule_action(*own, call_shell, call_hooks, ScheduleAction::alert(alert("fee", "critical")));
  dispatch_schedule_action(*own, call_shell, call_hooks, ScheduleAction::alert(alert("emergency")));
  ASSERT_EQ(call_shell.rings.size(), 2u);
  EXPECT_EQ(call_shell.rings[1].label, "فوری الرٹ");
  ASSERT_EQ(call_shell.emergencies.size(), 1u);
  EXPECT_EQ(call_shell.emergencies[0].label, "ہنگامی اعلان");
}

// On a parent's computer every notice of a missed class names the child whose class it was, as
// the reminder and the card do: two children in classes of the same title can tell whose it
// was. The scheduler's missed class, a waiting ring judged when its turn comes and a class
// whose card could not come, in both languages; a class the feed no longer holds is named
// by the history.
TEST_F(ActionDispatcherTest, MissedClassNoticesNameTheChild) {
  const std::string fsi = "\u2068", pdi = "\u2069", rlm = "\u200F";
  const auto I = [&](const std::string& v) { return fsi + v + pdi; };
  feed::Session child_class = session();
  child_class.action = "watch";
  child_class.child = feed::Child{3, "Mia"};
  child_class.ends_at = at(3'600);
  const auto with = [&child_class](const std::function<void(feed::Session&)>& change) {
    feed::Session s = child_class;
    change(s);
    return s;
  };
  const auto keep = [](feed::Session&) {};
  enum class Path { Scheduler, Waiting, CardRefused };
  const struct {
    const char* name;
    Path path;
    std::optional<feed::Session> in_feed;  // none: gone from the feed, the history names it
    std::int64_t now;
    std::string en;
    std::string ur;
  } cases[] = {
      {"missed at the end of its time to ring", Path::Scheduler, child_class, 600,
       "Mia's class is on now: Algebra. Open Quillora to join.",
       rlm + I("Mia") + " کی کلاس (" + I("Algebra") + ") اب جاری ہے۔ شامل ہونے کے لیے Quillora کھولیں۔"},
      {"waited past its time to ring", Path::Waiting, child_class, 600,
       "Mia's class is on now: Algebra. Open Quillora to join.",
       rlm + I("Mia") + " کی کلاس (" + I("Algebra") + ") اب جاری ہے۔ شامل ہونے کے لیے Quillora کھولیں۔"},
      {"over before its card came", Path::Waiting, child_class, 3'600, "Mia's class has ended: Algebra.",
       rlm + I("Mia") + " کی کلاس (" + I("Algebra") + ") ختم ہو چکی ہے۔"},
      {"gone from the feed, named by the history", Path::Waiting, std::nullopt, 60,
       "Mia's class can no longer be joined: Algebra.",
       rlm + I("Mia") + " کی کلاس (" + I("Algebra") + ") میں اب شامل نہیں ہوا جا سکتا۔"},
      {"its card could not come", Path::CardRefused, with(keep), 60,
       "Mia's class has started: Algebra. Open Quillora to join.",
       rlm + I("Mia") + " کی کلاس (" + I("Algebra") + ") شروع ہو چکی ہے۔ شامل ہونے کے لیے Quillora کھولیں۔"},
      {"cancelled", Path::Waiting, with([](feed::Session& s) { s.status = "cancelled"; }), 60,
       "Mia's class was cancelled: Algebra.", rlm + I("Mia") + " کی کلاس (" + I("Algebra") + ") منسوخ کر دی گئی ہے۔"},
  };
  for (const auto& c : cases) {
    for (const std::string lang : {"en", "ur"}) {
      SCOPED_TRACE(std::string(c.name) + " " + lang);
      state::AppState own("/nonexistent", nullptr);
      own.settings.with([&lang](state::Settings& st) { st.lang = lang; });
      RecordingShell own_shell;
      own_shell.fake_clock.set_utc(at(c.now));
      FakeHooks own_hooks;
      feed::Feed f;
      if (c.in_feed) f.sessions.push_back(*c.in_feed);
      own.feed_cache.with([&f](state::FeedCache& cache) { cache.feed = f; });
      own.history.set({history::history_item_from_session(child_class)});
      if (c.path == Path::Scheduler) {
        dispatch_schedule_action(own, own_shell, own_hooks, ScheduleAction::missed(*c.in_feed));
      } else {
        if (c.path == Path::CardRefused) own_shell.ring_error = "no display";
        ring::RingPayload pushed;
        pushed.type = "class";
        pushed.key = child_class.key;
        own.waiting_rings.set({state::WaitingRing{pushed, false}});
        return_displaced_ring(own, own_shell, own_hooks);
      }
      const std::vector<std::string> calls = own_shell.calls();
      ASSERT_FALSE(calls.empty());
      const std::string body = lang == "en" ? c.en : c.ur;
      EXPECT_TRUE(calls.back().starts_with("notify ") && calls.back().ends_with(" | " + body)) << calls.back();
    }
  }
}

using state::testing::process_log_text;

// When a class did not ring, the log is where to look: every ring, reminder, missed class, call
// and announcement leaves one line.
TEST_F(ActionDispatcherTest, RingsCallsAndAnnouncementsAreLogged) {
  auto read = [] { return process_log_text(); };
  const struct {
    ScheduleAction action;
    const char* line;
  } cases[] = {
      {ScheduleAction::class_start(session()), "INFO  ring: class ring "},
      {ScheduleAction::reminder(session()), "INFO  ring: reminder for class c7-20270115T0800Z\n"},
      {ScheduleAction::missed(session()), "INFO  ring: missed class "},
      {ScheduleAction::incoming_call(call()), "INFO  ring: academy call 42 ringing"},
      {ScheduleAction::alert(alert("emergency")), "INFO  ring: emergency announcement al-1 shown"},
      {ScheduleAction::alert(alert("fee", "critical")), "INFO  ring: urgent alert al-1 shown\n"},
      {ScheduleAction::alert(alert("announcement")), "INFO  ring: announcement al-1 shown as a notification\n"},
      {ScheduleAction::alert(alert("fee")), "INFO  ring: alert al-1 shown as a notification\n"},
  };
  for (const auto& c : cases) {
    const std::size_t before = read().size();
    RecordingShell own_shell;
    FakeHooks own_hooks;
    state::AppState own("/nonexistent", nullptr);
    dispatch_schedule_action(own, own_shell, own_hooks, c.action);
    const std::string added = read().substr(before);
    EXPECT_NE(added.find(c.line), std::string::npos) << c.line << "\n" << added;
  }
}

// Class session keys are no secret: every ring and reminder line names the class in full,
// whoever's ring it is, so the log can say which class rang.
TEST_F(ActionDispatcherTest, RingKeysStandInFullInTheLog) {
  for (const char* key : {"c7-20270115T0800Z", "c7-20270115T0800Z-s902", "c1234-20270115T0800Z",
                          "c5201-20261216T0610Z"}) {
    for (const bool reminder : {false, true}) {
      feed::Session s = session();
      s.key = key;
      RecordingShell own_shell;
      FakeHooks own_hooks;
      state::AppState own("/nonexistent", nullptr);
      const std::string added = state::testing::logged_by([&] {
        dispatch_schedule_action(own, own_shell, own_hooks,
                                 reminder ? ScheduleAction::reminder(s) : ScheduleAction::class_start(s));
      });
      const std::string want = std::string(reminder ? "ring: reminder for class " : "ring: class ring ") + key + "\n";
      EXPECT_NE(added.find(want), std::string::npos) << key << "\n" << added;
    }
  }
}

TEST_F(ActionDispatcherTest, ClassRingsThatProduceNothing) {
  struct Case {
    const char* label;
    void (*change)(feed::Session&);
  } cases[] = {
      {"no open_path", [](feed::Session& s) { s.open_path.reset(); }},
      {"no action", [](feed::Session& s) { s.action.reset(); }},
      {"unknown action", [](feed::Session& s) { s.action = "view"; }},
      {"path that is no app path", [](feed::Session& s) { s.open_path = "//evil.example/x"; }},
      {"watch outside the classroom", [](feed::Session& s) {
         s.action = "watch";
         s.open_path = "/student/home";
       }},
  };
  for (const auto& c : cases) {
    RecordingShell own_shell;
    FakeHooks own_hooks;
    feed::Session s = session();
    c.change(s);
    dispatch_schedule_action(state, own_shell, own_hooks, ScheduleAction::class_start(s));
    EXPECT_TRUE(own_shell.calls().empty()) << c.label;
    EXPECT_TRUE(own_hooks.acks.empty()) << c.label;
  }
}

TEST_F(ActionDispatcherTest, RefusedRingIsNotAcknowledged) {
  shell.ring_error = "busy with a call";
  dispatch(ScheduleAction::class_start(session()));
  dispatch(ScheduleAction::incoming_call(call()));
  EXPECT_EQ(shell.rings.size(), 2u);
  EXPECT_TRUE(hooks.acks.empty());
}

TEST_F(ActionDispatcherTest, CallPayloadAndTimeout) {
  struct Case {
    const char* label;
    std::optional<std::int64_t> expires_in;
    std::int64_t offset_ms;
    std::uint32_t timeout;
  } cases[] = {
      {"no expiry", std::nullopt, 0, 45},
      {"3 s away", 3, 0, 5},
      {"already past", -10, 0, 5},
      {"29.1 s left truncates", 30, 900, 29},  // server clock ahead by 0.9 s
      {"200 s away", 200, 0, 60},
  };
  for (const auto& c : cases) {
    RecordingShell own_shell;
    own_shell.fake_clock.set_utc(at(0));
    FakeHooks own_hooks;
    state::AppState own("/nonexistent", nullptr);
    own.feed_cache.with([&c](state::FeedCache& fc) { fc.offset_ms = c.offset_ms; });
    feed::Call k = call();
    if (c.expires_in) k.expires_at = at(*c.expires_in);
    dispatch_schedule_action(own, own_shell, own_hooks, ScheduleAction::incoming_call(k));
    ASSERT_EQ(own_shell.rings.size(), 1u) << c.label;
    EXPECT_EQ(own_shell.rings[0].timeout_sec, c.timeout) << c.label;
  }

  feed::Call audio = call();
  audio.media = "Video";  // exact comparison only
  audio.from = "";
  dispatch(ScheduleAction::incoming_call(audio));
  ASSERT_EQ(shell.rings.size(), 1u);
  const auto& p = shell.rings[0];
  EXPECT_EQ(p.type, "admin_call");
  EXPECT_EQ(p.title, "Your academy is calling");
  EXPECT_EQ(p.subtitle, "Audio call");
  EXPECT_EQ(p.media, "audio");
  EXPECT_EQ(p.caller_name, "");
  EXPECT_EQ(p.call_id, 42u);
  EXPECT_TRUE(p.recording_notice);
  EXPECT_EQ(p.note, "Calls are logged by the academy · Number stays private");
  EXPECT_EQ(p.action, std::nullopt);
  EXPECT_EQ(p.key, std::nullopt);

  feed::Call video = call();
  RecordingShell other;
  FakeHooks other_hooks;
  dispatch_schedule_action(state, other, other_hooks, ScheduleAction::incoming_call(video));
  ASSERT_EQ(other.rings.size(), 1u);
  EXPECT_EQ(other.rings[0].title, "Front desk");
  EXPECT_EQ(other.rings[0].subtitle, "Video call");
  EXPECT_EQ(other.rings[0].media, "video");

  feed::Call no_path = call();
  no_path.accept_path.reset();
  RecordingShell none;
  dispatch_schedule_action(state, none, other_hooks, ScheduleAction::incoming_call(no_path));
  EXPECT_TRUE(none.calls().empty());
}

// The academy ends a call ("missed", "active", or it passes its `expires_at`): only that call's
// card closes. A call still on the card was not answered here: unless the academy says it was
// answered elsewhere, the person hears of the missed call once, as from the card's own time-out.
TEST_F(ActionDispatcherTest, ACallTheAcademyEndsClosesOnlyItsCardAndIsToldAsMissed) {
  const std::string missed = "notify Missed call | Front desk called you.";
  const struct {
    const char* label;
    std::optional<std::uint64_t> ringing;  // none: a class ring is on the card
    std::optional<std::string> feed_status;  // the call in the feed now; none: gone from it
    bool quiet;
    std::vector<std::string> calls;
  } cases[] = {
      {"marked missed", 42, "missed", false, {"close_ring", missed}},
      {"past its expiry, still ringing in the feed", 42, "ringing", false, {"close_ring", missed}},
      {"gone from the feed", 42, std::nullopt, false, {"close_ring", missed}},
      {"marked missed, quiet hours", 42, "missed", true, {"close_ring"}},
      {"answered elsewhere", 42, "active", false, {"close_ring"}},
      {"another call's card", 43, "missed", false, {}},
      {"a class ring's card", std::nullopt, "missed", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    RecordingShell own_shell;
    FakeHooks own_hooks;
    own_hooks.quiet = c.quiet;
    state::AppState own("/nonexistent", nullptr);
    if (c.feed_status) {
      feed::Feed f;
      f.call = call();
      f.call->status = *c.feed_status;
      own.feed_cache.with([&f](state::FeedCache& cache) { cache.feed = f; });
    }
    ring::RingPayload current;
    current.type = c.ringing ? "admin_call" : "class";
    current.call_id = c.ringing;
    current.caller_name = "Front desk";
    own.current_ring.set(current);
    dispatch_schedule_action(own, own_shell, own_hooks, ScheduleAction::call_ended(42));
    EXPECT_EQ(own_shell.calls(), c.calls);
    EXPECT_TRUE(own_hooks.acks.empty());
  }
}

// A call that pushed a class ring off the card ends: the class rings again while it can still be
// joined; otherwise the person hears what is true of it (over, cancelled, no longer open), and
// the academy hears "missed" unless the class was cancelled (notices held back in quiet hours,
// the acknowledgement never).
TEST_F(ActionDispatcherTest, ClassRingPushedAsideByACallComesBackWhenTheCallEnds) {
  const std::string kMissedCall = "notify Missed call | Your academy called you.";
  // Closing the card forgets the current ring, as the program's own close does.
  class ClosingShell : public RecordingShell {
   public:
    explicit ClosingShell(state::AppState& s) : st(s) {}
    void close_ring_window() override {
      RecordingShell::close_ring_window();
      st.current_ring.set(std::nullopt);
    }
    state::AppState& st;
  };
  const auto with_session = [](const std::function<void(feed::Session&)>& change) {
    feed::Feed f;
    feed::Session s = session();
    s.ends_at = at(2'700);
    if (change) change(s);
    f.sessions.push_back(std::move(s));
    return f;
  };
  const struct {
    const char* name;
    feed::Feed feed;
    std::int64_t now;
    bool quiet;
    std::vector<std::string> calls;
    std::vector<json> acks;
    bool in_history = false;  // the class is in the history under its title
    const char* title = "Algebra is starting";  // the card that comes back
    std::optional<std::string> note = "You can still join from Home until ?";
  } cases[] = {
      {"class still on", with_session({}), 60, false, {"close_ring", kMissedCall, "open_ring class"}, {}},
      {"class still on, quiet hours", with_session({}), 60, true, {"close_ring", "open_ring class"}, {}},
      {"class over", with_session({}), 2'700, false,
       {"close_ring", kMissedCall, "notify Missed class | Algebra has ended."}, {ring_ack("missed")}},
      {"class over, quiet hours", with_session({}), 2'700, true, {"close_ring"}, {ring_ack("missed")}},
      {"class ended early", with_session([](feed::Session& s) { s.status = "ended"; }), 60, false,
       {"close_ring", kMissedCall, "notify Missed class | Algebra has ended."}, {ring_ack("missed")}},
      {"class cancelled: nothing was missed", with_session([](feed::Session& s) { s.status = "cancelled"; }), 60, false,
       {"close_ring", kMissedCall, "notify Class cancelled | Algebra was cancelled."}, {}},
      {"class gone from the feed", feed::Feed{}, 60, false,
       {"close_ring", kMissedCall, "notify Missed class | Your class can no longer be joined."}, {ring_ack("missed")}},
      {"class gone from the feed, named by the history", feed::Feed{}, 60, false,
       {"close_ring", kMissedCall, "notify Missed class | Algebra can no longer be joined."}, {ring_ack("missed")}, true},
      {"no end given: an hour", with_session([](feed::Session& s) { s.ends_at.reset(); }), 3'599, false,
       {"close_ring", kMissedCall, "open_ring class"}, {}, false, "Algebra is starting", std::nullopt},
      // Moved while it waited: it no longer starts now, and rings at its new time.
      {"class moved an hour later", with_session([](feed::Session& s) {
         s.starts_at = at(3'600);
         s.ends_at = at(6'300);
       }), 60, false, {"close_ring", kMissedCall}, {}},
      {"class moved three minutes later", with_session([](feed::Session& s) {
         s.starts_at = at(240);
         s.ends_at = at(2'940);
       }), 60, false, {"close_ring", kMissedCall}, {}},
      // As the academy now describes it, never as it was when it first rang.
      {"class renamed and its end moved", with_session([](feed::Session& s) {
         s.title = "Geometry";
         s.ends_at = at(3'600);
       }), 60, false, {"close_ring", kMissedCall, "open_ring class"}, {}, false, "Geometry is starting",
       "You can still join from Home until 5:30 PM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::AppState own("/nonexistent", nullptr);
    ClosingShell own_shell(own);
    own_shell.fake_clock.set_utc(at(c.now));
    FakeHooks own_hooks;
    own_hooks.quiet = c.quiet;
    own.feed_cache.with([&c](state::FeedCache& cache) { cache.feed = c.feed; });
    if (c.in_history) own.history.set({history::history_item_from_session(session())});
    ring::RingPayload pushed;
    pushed.type = "class";
    pushed.title = "Algebra is starting";
    pushed.subtitle = "as it first rang";
    pushed.key = session().key;
    own.waiting_rings.set({state::WaitingRing{pushed, true}});
    own.scheduler.with([](state::Scheduler& m) {
      for (const char* k : {"rem:", "ring:", "prelive:"}) m.fired[k + session().key] = T + 9'900;
      m.fired["ring:other"] = T + 9'900;
    });
    ring::RingPayload current;
    current.type = "admin_call";
    current.call_id = 42;
    own.current_ring.set(current);

    dispatch_schedule_action(own, own_shell, own_hooks, ScheduleAction::call_ended(42));
    EXPECT_EQ(own_shell.calls(), c.calls);
    EXPECT_EQ(own_hooks.acks, c.acks);
    EXPECT_TRUE(own.waiting_rings.copy().empty()) << "it comes back once";
    if (!own_shell.rings.empty()) {
      EXPECT_EQ(own_shell.rings.back().title, c.title);
      EXPECT_EQ(own_shell.rings.back().note, c.note);
      EXPECT_EQ(own_shell.rings.back().silent, c.quiet);
    }
    // Only a class that moved later forgets that it rang, so it rings at its new time; it
    // forgets its reminder only when the new reminder's moment is still ahead.
    const std::string name = c.name;
    const bool moved = name.starts_with("class moved");
    const schedule::FiredMap fired = own.scheduler.copy().fired;
    EXPECT_EQ(fired.contains("ring:" + session().key), !moved);
    EXPECT_EQ(fired.contains("rem:" + session().key), name != "class moved an hour later");
    EXPECT_TRUE(fired.contains("ring:other"));
  }

  // While another card shows, the class keeps waiting for that one to go.
  RecordingShell busy;
  state.current_ring.set(ring::RingPayload{});
  ring::RingPayload pushed;
  pushed.type = "class";
  pushed.key = session().key;
  state.waiting_rings.set({state::WaitingRing{pushed, true}});
  return_displaced_ring(state, busy, hooks);
  EXPECT_TRUE(busy.calls().empty());
  EXPECT_TRUE(hooks.acks.empty());
  EXPECT_EQ(state.waiting_rings.copy().size(), 1u);
  // The same while an announcement covers the screen.
  state.current_ring.set(std::nullopt);
  state.current_emergency.set(ring::RingPayload{});
  return_displaced_ring(state, busy, hooks);
  EXPECT_TRUE(busy.calls().empty());
  EXPECT_EQ(state.waiting_rings.copy().size(), 1u);
}

// A class moved a little later while it waited for the card: the person was reminded of it
// already, so the scheduler gives no second reminder at the move or after it, and the class
// rings once at its new time.
TEST_F(ActionDispatcherTest, AClassMovedWhileItWaitsIsNotRemindedTwice) {
  feed::Feed f;
  feed::Session s = session();
  s.ends_at = at(2'700);
  f.sessions.push_back(s);
  const ScheduleSwitches on{};
  // Reminded at -300, rang at 0 behind a call.
  state::Scheduler memory = run_schedule_pass({}, f, on, at(-300)).memory;
  memory = run_schedule_pass(std::move(memory), f, on, at(0)).memory;
  ASSERT_TRUE(memory.fired.contains("rem:" + s.key) && memory.fired.contains("ring:" + s.key));
  state.scheduler.set(memory);
  ring::RingPayload pushed;
  pushed.type = "class";
  pushed.key = s.key;
  state.waiting_rings.set({state::WaitingRing{pushed, false}});

  // The academy moves it three minutes on; the call's card goes at 60.
  f.sessions[0].starts_at = at(240);
  f.sessions[0].ends_at = at(2'940);
  state.feed_cache.with([&f](state::FeedCache& c) { c.feed = f; });
  shell.fake_clock.set_utc(at(60));
  return_displaced_ring(state, shell, hooks);
  EXPECT_TRUE(shell.rings.empty()) << "it does not start now";

  memory = state.scheduler.copy();
  std::vector<std::pair<std::int64_t, ScheduleKind>> moments;
  for (std::int64_t now = 60; now <= 300; ++now) {
    SchedulePass pass = run_schedule_pass(std::move(memory), f, on, at(now));
    memory = std::move(pass.memory);
    for (const ScheduleAction& a : pass.actions) moments.emplace_back(now, a.kind);
  }
  EXPECT_EQ(moments, (std::vector<std::pair<std::int64_t, ScheduleKind>>{{240, ScheduleKind::ClassStart}}));
}

// Rings that came while another card was up ring in turn as each card goes. The academy hears
// "shown" for each when its card first shows, never before; one whose time to ring ended while
// it waited is missed (told, and acknowledged "missed"), and the next in line rings at once.
TEST_F(ActionDispatcherTest, WaitingRingsRingInTurnAndAreAcknowledgedWhenShown) {
  feed::Feed f;
  feed::Session first = session();  // started at 0
  first.ends_at = at(3'600);
  feed::Session second = session();
  second.key = "c8-20270115T0800Z";
  second.title = "Physics";
  second.starts_at = at(-700);  // its ten minutes to ring are over at 60
  second.ends_at = at(3'600);
  f.sessions = {first, second};
  state.feed_cache.with([&f](state::FeedCache& c) { c.feed = f; });
  shell.fake_clock.set_utc(at(60));

  // A class and an urgent alert came while the call rang: neither was shown nor acknowledged.
  shell.ring_error = std::string(state::kRingWaits);
  std::string logged = state::testing::logged_by([&] {
    dispatch(ScheduleAction::class_start(first));
    dispatch(ScheduleAction::alert(alert("fee", "critical")));
  });
  EXPECT_TRUE(hooks.acks.empty()) << "nothing was shown yet";
  EXPECT_NE(logged.find("INFO  ring: class ring c7-20270115T0800Z waits: another card is on screen\n"),
            std::string::npos) << logged;
  EXPECT_NE(logged.find("INFO  ring: urgent alert al-1 waits: another card is on screen\n"), std::string::npos)
      << logged;
  shell.ring_error.reset();
  // The opener keeps them in line (FakeShellServices does not): the missed class between them.
  ring::RingPayload waiting_class = shell.rings[0];
  ring::RingPayload missed_class = waiting_class;
  missed_class.key = second.key;
  state.waiting_rings.set({state::WaitingRing{missed_class, false}, state::WaitingRing{waiting_class, false},
                           state::WaitingRing{shell.rings[1], false}});
  shell.rings.clear();

  // The call's card goes: Physics is missed, Algebra rings and is acknowledged now.
  logged = state::testing::logged_by([&] { return_displaced_ring(state, shell, hooks); });
  ASSERT_EQ(shell.rings.size(), 1u);
  EXPECT_EQ(shell.rings[0].key, first.key);
  EXPECT_EQ(hooks.acks, (std::vector<json>{{{"event", "missed"}, {"key", second.key}, {"kind", "ring"}},
                                           ring_ack("shown")}));
  EXPECT_NE(logged.find("ring: missed class c8-20270115T0800Z"), std::string::npos) << logged;
  EXPECT_NE(logged.find("ring: class ring c7-20270115T0800Z after the card before it"), std::string::npos) << logged;
  EXPECT_EQ(state.waiting_rings.copy().size(), 1u) << "the alert waits for Algebra's card";

  // Algebra's card goes: the alert rings, and is handed over now.
  hooks.acks.clear();
  logged = state::testing::logged_by([&] { return_displaced_ring(state, shell, hooks); });
  ASSERT_EQ(shell.rings.size(), 2u);
  EXPECT_EQ(shell.rings[1].type, "alert");
  EXPECT_EQ(hooks.acks, std::vector<json>{kAlertAck});
  EXPECT_NE(logged.find("ring: urgent alert al-1 shown after the card before it"), std::string::npos) << logged;
  EXPECT_TRUE(state.waiting_rings.copy().empty());
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"open_ring class", "open_ring alert", "notify Missed class | Physics is on now. Open Quillora to join.", "open_ring class", "open_ring alert"}));
}

// The rings nobody answered when the program last ended, judged again at the next start by
// what the feed now says: a class rings once while it can be answered (one never shown: while
// its time to ring lasts) and is otherwise told as missed, once; an urgent alert still in the
// feed rings, before any class; one whose class or alert the feed no longer holds is dropped.
// What is told or can no longer ring is settled for good; what rings stays unanswered until the
// person answers its card.
TEST_F(ActionDispatcherTest, RingsNobodyAnsweredAreJudgedAgainAtTheStart) {
  const std::string ring_key = "ring:c7-20270115T0800Z";
  const json missed_ack = ring_ack("missed");
  feed::Session live = session();
  live.status = "live";
  struct Case {
    const char* name;
    std::vector<state::UnansweredRing> rings;
    std::int64_t now;
    bool class_in_feed = true;
    bool alert_in_feed = false;
    std::vector<std::string> calls;  // what the person sees
    std::vector<json> acks;          // what the academy hears
    std::vector<state::UnansweredRing> left;
    void (*academy_changed)(feed::Session&) = nullptr;  // the class as the feed now holds it
  } cases[] = {
      {"never shown, inside its time to ring", {{ring_key, false}}, 60, true, false, {"open_ring class"},
       {ring_ack("shown")}, {{ring_key, true}}},
      {"on its card when the program ended", {{ring_key, true}}, 60, true, false, {"open_ring class"}, {},
       {{ring_key, true}}},
      {"never shown, its time to ring over", {{ring_key, false}}, 700, true, false,
       {"notify Missed class | Algebra is on now. Open Quillora to join."}, {missed_ack}, {}},
      {"the class is over", {{ring_key, true}}, 3'700, true, false, {"notify Missed class | Algebra has ended."},
       {missed_ack}, {}},
      {"the class left the feed: dropped, no key the academy never issued acknowledged", {{ring_key, false}}, 60,
       false, false, {}, {}, {}},
      {"its live ring", {{"live:c7-20270115T0800Z", true}}, 60, true, false, {"open_ring class"}, {},
       {{"live:c7-20270115T0800Z", true}}},
      {"an urgent alert still in the feed", {{"alert:al-1", false}}, 60, true, true, {"open_ring alert"}, {kAlertAck},
       {{"alert:al-1", true}}},
      {"an urgent alert no longer in the feed", {{"alert:al-1", false}}, 60, true, false, {}, {}, {}},
      {"a class, then an alert", {{ring_key, false}, {"alert:al-1", false}}, 60, true, true, {"open_ring alert"},
       {kAlertAck}, {{ring_key, false}, {"alert:al-1", true}}},
      {"cancelled", {{ring_key, false}}, 60, true, false, {"notify Class cancelled | Algebra was cancelled."}, {}, {},
       [](feed::Session& s) { s.status = "cancelled"; }},
      {"cancelled, no longer with an action", {{ring_key, true}}, 60, true, false,
       {"notify Class cancelled | Algebra was cancelled."}, {}, {},
       [](feed::Session& s) {
         s.status = "cancelled";
         s.action.reset();
       }},
      {"its ring listed twice, and its live ring: one card", {{ring_key, false}, {ring_key, true}, {"live:c7-20270115T0800Z", true}},
       60, true, false, {"open_ring class"}, {ring_ack("shown")},
       {{ring_key, true}, {ring_key, true}, {"live:c7-20270115T0800Z", true}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    state::AppState own("/nonexistent", nullptr);
    RecordingShell screen;
    FakeHooks heard;
    screen.fake_clock.set_utc(at(c.now));
    feed::Feed f;
    if (c.class_in_feed) f.sessions = {std::string(c.rings[0].key).starts_with("live:") ? live : session()};
    if (c.academy_changed) c.academy_changed(f.sessions[0]);
    if (c.alert_in_feed) f.alerts = {alert("safety", "critical")};
    own.feed_cache.with([&f](state::FeedCache& cache) { cache.feed = f; });
    own.scheduler.with([&c](state::Scheduler& m) { m.unanswered = c.rings; });

    dispatch_schedule_action(own, screen, heard, ScheduleAction::unanswered(c.rings));
    EXPECT_EQ(screen.calls(), c.calls);
    EXPECT_EQ(heard.acks, c.acks);
    EXPECT_EQ(own.scheduler.copy().unanswered, c.left);
  }
}

// The class an announcement pushed aside comes back when the academy clears it, and the log
// says the announcement went; a call the academy ends is logged too.
TEST_F(ActionDispatcherTest, AClearedAnnouncementBringsTheClassBackAndIsLogged) {
  feed::Feed f;
  f.sessions.push_back(session());
  state.feed_cache.with([&f](state::FeedCache& c) { c.feed = f; });
  ring::RingPayload pushed;
  pushed.type = "class";
  pushed.title = "Algebra is starting";
  pushed.key = session().key;
  state.waiting_rings.set({state::WaitingRing{pushed, true}});
  ring::RingPayload shown;
  shown.type = "emergency";
  state.current_emergency.set(shown);

  std::string logged = state::testing::logged_by([&] { dispatch(ScheduleAction::alert(alert("emergency_clear"))); });
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"close emergency", "notify Heads up | Body text", "open_ring class"}));
  EXPECT_NE(logged.find("ring: emergency announcement closed: the academy cleared it"), std::string::npos) << logged;
  EXPECT_NE(logged.find("ring: class ring c7-20270115T0800Z back after the card that replaced it"), std::string::npos)
      << logged;

  ring::RingPayload calling;
  calling.type = "admin_call";
  calling.call_id = 42;
  state.current_ring.set(calling);
  logged = state::testing::logged_by([&] { dispatch(ScheduleAction::call_ended(42)); });
  EXPECT_NE(logged.find("INFO  ring: academy call 42 ended by the academy, unanswered: missed call\n"), std::string::npos)
      << logged;
}

// A call nobody named is the academy's own: the card names the academy this computer is paired
// with, and the missed-call notice can say who called.
TEST_F(ActionDispatcherTest, ACallWithoutANameIsTheAcademys) {
  feed::Call anonymous = call();
  anonymous.from.clear();
  state.install.with([](state::Install& i) { i.academy_name = "Noorbagh Academy"; });
  dispatch(ScheduleAction::incoming_call(anonymous));
  ASSERT_EQ(shell.rings.size(), 1u);
  EXPECT_EQ(shell.rings[0].title, "Noorbagh Academy");
  EXPECT_EQ(shell.rings[0].caller_name, "Noorbagh Academy");
  dispatch(ScheduleAction::incoming_call(call()));
  ASSERT_EQ(shell.rings.size(), 2u);
  EXPECT_EQ(shell.rings[1].caller_name, "Front desk") << "a named caller is named";
}

TEST_F(ActionDispatcherTest, EmergencyPayloadAndAddress) {
  struct Case {
    const char* label;
    std::optional<std::string> open_path;
    std::string join_url;
  } cases[] = {
      {"own in-app page", "/student/notices/9", app("/student/notices/9")},
      {"no page", std::nullopt, app("/notifications")},
      {"page outside the app", "/unlisted/page", app("/notifications")},
  };
  for (const auto& c : cases) {
    RecordingShell own_shell;
    FakeHooks own_hooks;
    feed::Alert a = alert("emergency");
    a.open_path = c.open_path;
    a.emergency_id = 5;
    dispatch_schedule_action(state, own_shell, own_hooks, ScheduleAction::alert(a));
    ASSERT_EQ(own_shell.emergencies.size(), 1u) << c.label;
    const auto& p = own_shell.emergencies[0];
    EXPECT_EQ(p.join_url, c.join_url) << c.label;
    EXPECT_EQ(p.type, "emergency");
    EXPECT_EQ(p.title, "Heads up");
    EXPECT_EQ(p.subtitle, "Body text");
    EXPECT_EQ(p.label, "Emergency announcement");
    EXPECT_EQ(p.timeout_sec, 0u);
    EXPECT_EQ(p.key, "al-1");
    EXPECT_EQ(p.emergency_id, 5u);
    EXPECT_EQ(p.caller_name, std::nullopt);
    EXPECT_EQ(own_hooks.acks, std::vector<json>{kAlertAck});
  }
}

TEST_F(ActionDispatcherTest, EmergencyAlreadyClearedOpensNothingButIsAcknowledged) {
  feed::Feed f;
  feed::Alert clear = alert("emergency_clear");
  clear.id = "al-2";
  clear.emergency_id = 5;
  f.alerts.push_back(clear);
  state.feed_cache.with([&f](state::FeedCache& c) { c.feed = f; });
  feed::Alert a = alert("emergency");
  a.emergency_id = 5;
  dispatch(ScheduleAction::alert(a));
  EXPECT_TRUE(shell.calls().empty());
  EXPECT_EQ(hooks.acks, std::vector<json>{kAlertAck});

  a.emergency_id = 6;  // another emergency's clear does not count
  dispatch(ScheduleAction::alert(a));
  EXPECT_EQ(shell.calls(), std::vector<std::string>{"open_emergency emergency"});
}

TEST_F(ActionDispatcherTest, EmergencyClearTable) {
  struct Case {
    const char* label;
    bool shown;
    std::optional<std::uint64_t> shown_id;
    std::optional<std::uint64_t> clear_id;
    bool closes;
  } cases[] = {
      {"same id", true, 5, 5, true},
      {"other id", true, 5, 6, false},
      {"clear without id", true, 5, std::nullopt, true},
      {"shown without id", true, std::nullopt, 6, true},
      {"nothing shown", false, std::nullopt, std::nullopt, false},
  };
  for (const auto& c : cases) {
    RecordingShell own_shell;
    FakeHooks own_hooks;
    state::AppState own("/nonexistent", nullptr);
    if (c.shown) {
      ring::RingPayload shown;
      shown.type = "emergency";
      shown.emergency_id = c.shown_id;
      own.current_emergency.set(shown);
    }
    feed::Alert a = alert("emergency_clear");
    a.emergency_id = c.clear_id;
    dispatch_schedule_action(own, own_shell, own_hooks, ScheduleAction::alert(a));
    std::vector<std::string> expected;
    if (c.closes) expected.push_back("close emergency");
    expected.push_back("notify Heads up | Body text");
    EXPECT_EQ(own_shell.calls(), expected) << c.label;
    EXPECT_EQ(own.current_emergency.copy().has_value(), c.shown && !c.closes) << c.label;
    EXPECT_EQ(own_hooks.acks, std::vector<json>{kAlertAck}) << c.label;
  }
}

TEST_F(ActionDispatcherTest, CriticalAlertAddress) {
  struct Case {
    const char* label;
    std::optional<std::string> open_path;
    std::optional<std::string> join_url;  // none: no window
  } cases[] = {
      {"own admin page", "/admin/reports", app("/admin/reports")},
      {"payment page", "/admin/payments", app("/admin")},
      {"no page", std::nullopt, app("/admin")},
      {"page on another host", "//evil.example/x", std::nullopt},
      {"page outside the allow-list", "/unlisted", app("/admin")},
  };
  for (const auto& c : cases) {
    RecordingShell own_shell;
    FakeHooks own_hooks;
    feed::Alert a = alert("announcement", "critical");
    a.open_path = c.open_path;
    dispatch_schedule_action(state, own_shell, own_hooks, ScheduleAction::alert(a));
    EXPECT_EQ(own_hooks.acks, std::vector<json>{kAlertAck}) << c.label;
    if (!c.join_url) {
      EXPECT_TRUE(own_shell.calls().empty()) << c.label;
      continue;
    }
    ASSERT_EQ(own_shell.rings.size(), 1u) << c.label;
    const auto& p = own_shell.rings[0];
    EXPECT_EQ(p.join_url, *c.join_url) << c.label;
    EXPECT_EQ(p.type, "alert");
    EXPECT_EQ(p.label, "Urgent alert");
    EXPECT_EQ(p.timeout_sec, 60u);
    EXPECT_EQ(p.action, "open");
    EXPECT_EQ(p.key, "al-1");
    EXPECT_FALSE(p.silent);
    EXPECT_EQ(p.caller_name, std::nullopt);
  }
}

TEST_F(ActionDispatcherTest, QuietHoursAreAskedAgainForEachNotification) {
  // Quiet hours begin between the start of the action and the moment its notification shows.
  class TurningQuiet : public FakeHooks {
   public:
    bool in_quiet_hours() override { return ++asked > 1; }
    int asked = 0;
  } turning;
  dispatch_schedule_action(state, shell, turning, ScheduleAction::reminder(session()));
  EXPECT_EQ(turning.asked, 2);
  EXPECT_TRUE(shell.calls().empty());
}

// ---- the program's own hooks and the scheduler that drives them

// Keeps the tasks instead of running them: nothing here may reach a network.
class KeepingExecutor : public Executor {
 public:
  bool spawn(std::function<void()> task) override {
    std::lock_guard lock(mu);
    tasks.push_back(std::move(task));
    return true;
  }
  std::size_t count() {
    std::lock_guard lock(mu);
    return tasks.size();
  }
  std::mutex mu;
  std::vector<std::function<void()>> tasks;
};

std::shared_ptr<HttpClient> client() {
  auto made = HttpClient::create(HttpClientOptions{});
  EXPECT_TRUE(static_cast<bool>(made));
  return made ? std::move(made).value() : nullptr;
}

// A class time reads as home shows it: in the academy's zone (Asia/Karachi when the feed names
// none), with the zone's short name when the computer's clock shows another time.
TEST(AppDispatchHooksTest, ClassTimesAreInTheAcademyZoneNamedWhereTheComputerDiffers) {
  const struct {
    const char* what;
    std::optional<std::string> academy;  // none: no feed at all
    const char* computer;
    const char* text;
  } cases[] = {
      {"no feed: the default academy zone", std::nullopt, "UTC", "9:30 PM PKT"},
      {"feed without a zone", "", "UTC", "9:30 PM PKT"},
      {"academy in Karachi, computer in UTC", "Asia/Karachi", "UTC", "9:30 PM PKT"},
      {"both in Karachi", "Asia/Karachi", "Asia/Karachi", "9:30 PM"},
      {"academy in Kolkata, computer in Karachi", "Asia/Kolkata", "Asia/Karachi", "10:00 PM IST"},
      {"another name, the same clock", "Europe/Paris", "Europe/Berlin", "5:30 PM"},
      {"an unknown zone: the computer's", "Mars/Olympus", "Europe/Berlin", "5:30 PM"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state::AppState state("/nonexistent", client());
    if (c.academy) {
      feed::Feed f;
      if (!c.academy->empty()) f.academy.tz = *c.academy;
      state.feed_cache.with([&f](state::FeedCache& cache) { cache.feed = f; });
    }
    time::FakeClock clock(Instant::from_unix(0));
    ASSERT_TRUE(clock.set_zone(c.computer));
    KeepingExecutor executor;
    AppDispatchHooks hooks(state, clock, executor);
    // A winter afternoon: no summer time anywhere here.
    EXPECT_EQ(hooks.format_clock_time(*time::parse_rfc3339("2026-01-15T16:30:00Z")), c.text);
  }
}

TEST(AppDispatchHooksTest, QuietHoursClockTextsAndAcknowledgements) {
  state::AppState state("/nonexistent", client());
  time::FakeClock clock(Instant::from_unix(0));  // UTC
  KeepingExecutor executor;
  AppDispatchHooks hooks(state, clock, executor);

  clock.set_utc(Instant::from_unix(23 * 3'600 + 30 * 60));
  EXPECT_TRUE(hooks.in_quiet_hours());  // default 22:00-07:00
  clock.set_utc(Instant::from_unix(12 * 3'600));
  EXPECT_FALSE(hooks.in_quiet_hours());
  EXPECT_EQ(hooks.format_clock_time(std::nullopt), "");

  hooks.queue_ack(kAlertAck);  // no device token
  EXPECT_EQ(executor.count(), 0u);
  state.device_token.set("qld_token");
  hooks.queue_ack(kAlertAck);
  EXPECT_EQ(executor.count(), 1u);
  state.demo_role.set("student");
  hooks.queue_ack(kAlertAck);
  EXPECT_EQ(executor.count(), 1u);
}

TEST(RunSchedulerTest, ClassRingReachesTheWindowAndTheServer) {
  state::AppState state("/nonexistent", client());
  RecordingShell shell;
  shell.fake_clock.set_utc(at(0));
  KeepingExecutor executor;
  state.install.with([](state::Install& i) { i.paired = true; });
  state.device_token.set("qld_token");
  state.settings.with([](state::Settings& s) { s.quiet.enabled = false; });
  feed::Feed f;
  f.sessions.push_back(session());
  state.feed_cache.with([&f](state::FeedCache& c) { c.feed = f; });
  {
    std::jthread runner = run_scheduler(state, shell, executor);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shell.run_posted() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ASSERT_EQ(shell.rings.size(), 1u);
  EXPECT_EQ(shell.rings[0].join_url, app("/classroom/7"));
  EXPECT_FALSE(shell.rings[0].silent);
  EXPECT_EQ(executor.count(), 1u);
}

}  // namespace
}  // namespace ql::server
