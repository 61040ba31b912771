/*
 * Drives the scheduling rules at chosen moments around one class start and compares what they hand
 * over, first as a pure pass and then through the task that runs it. A pass takes the memory of
 * what was already handed over, a feed, the switches and a time, and gives back actions and the
 * new memory, which has to go into the following pass or the same moment would come up again. The
 * task tests put a fake clock, a queue of posted jobs and a temporary directory around that. A
 * tick runs the pass on the shared state, saves when needed and posts the actions, and the handler
 * runs once the test calls run_posted. The last part covers how long the thread may sleep and what
 * wakes it early.
 */
#include "src/server/scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/state/app_state.h"
#include "src/state/history_files.h"
#include "src/state/unanswered_rings.h"
#include "tests/unit/state/fake_shell_services.h"
#include "tests/unit/state/state_test_support.h"

namespace ql::server {
namespace {

using time::Instant;
using K = ScheduleKind;

// This is the UTC moment spelled in the default session key below. It is also a multiple of 60, so
// offsets such as -360 fall on whole minutes, which the planning tests near the end count on.
constexpr std::int64_t T = 1'800'000'000;  // a class start, whole seconds

// Offsets are seconds relative to the class start, negative before it, so the numbers in the
// tables below read as times to and from the start.
Instant at(std::int64_t offset) { return Instant::from_unix(T + offset); }

// The class has no ends_at, so its end is taken as one hour after the start. The memory files its
// entries under a prefix plus this key, so two sessions in one feed need different keys or they
// would share their entries.
feed::Session session(std::string key = "c7-20270115T0800Z") {
  feed::Session s;
  s.key = std::move(key);
  s.title = "Algebra";
  s.starts_at = at(0);
  s.status = "scheduled";
  s.action = "join";
  s.ring = true;
  s.open_path = "/class/7";
  return s;
}

feed::Feed feed_of(std::vector<feed::Session> sessions) {
  feed::Feed f;
  f.sessions = std::move(sessions);
  return f;
}

// Keeps order and count but drops what each action carries. A test that must know which class,
// call or alert was meant looks at the actions themselves.
std::vector<K> kinds(const std::vector<ScheduleAction>& actions) {
  std::vector<K> out;
  for (const auto& a : actions) out.push_back(a.kind);
  return out;
}

// Runs passes at the given offsets with one feed, carrying the memory along; the kinds of
// each pass in order.
struct Timeline {
  state::Scheduler memory;
  ScheduleSwitches switches;

  // The memory is moved into the pass and put back from its result, so calls build on each other
  // and offsets should go forward in time, as pruned keys do not come back.
  std::vector<K> pass(const feed::Feed& f, std::int64_t offset) {
    SchedulePass p = run_schedule_pass(std::move(memory), f, switches, at(offset));
    memory = std::move(p.memory);
    return kinds(p.actions);
  }
};

struct TimelineStep {
  std::int64_t offset;
  // An empty list is a real expectation: the pass at this offset must hand over nothing.
  std::vector<K> expected;
};

// Uses EXPECT, so one wrong step does not hide the later ones. showpos prints the sign, giving
// labels such as "at start-299" or "at start+600".
void run_steps(Timeline& line, const feed::Feed& f, const std::vector<TimelineStep>& steps, const std::string& label) {
  for (const auto& step : steps) {
    EXPECT_EQ(line.pass(f, step.offset), step.expected) << label << " at start" << std::showpos << step.offset;
  }
}

// The window is closed at its beginning and open at its end: -300 reminds, 0 does not. Ringing is
// turned off because the pass at 0 would otherwise hand over a ClassStart.
TEST(SchedulerPass, ReminderFiresOnceInTheFiveMinutesBeforeStart) {
  feed::Session s = session();
  s.ring = false;
  const auto f = feed_of({s});
  struct Case {
    const char* label;
    std::vector<TimelineStep> steps;
  } cases[] = {
      {"too early, then in window, then repeated", {{-301, {}}, {-299, {K::Reminder}}, {-200, {}}, {-1, {}}}},
      {"first seen exactly at the window's start", {{-300, {K::Reminder}}, {-299, {}}}},
      {"first seen at the start: too late", {{0, {}}}},
  };
  for (const auto& c : cases) {
    Timeline line;
    run_steps(line, f, c.steps, c.label);
  }
}

// A switched-off reminder must leave no key behind, or turning the switch back on inside the
// window would find it already done.
TEST(SchedulerPass, ReminderSwitchedOffRecordsNothingAndCanStillFireLater) {
  feed::Session s = session();
  s.ring = false;
  const auto f = feed_of({s});
  Timeline line;
  line.switches.reminder = false;
  EXPECT_EQ(line.pass(f, -299), std::vector<K>{});
  EXPECT_FALSE(line.memory.fired.contains("rem:" + s.key));
  line.switches.reminder = true;
  EXPECT_EQ(line.pass(f, -100), std::vector<K>{K::Reminder});
  // The key outlives the class: one assumed hour (3'600 s) plus two hours (7'200 s) after the
  // start, so T + 10'800.
  EXPECT_EQ(line.memory.fired.at("rem:" + s.key), T + 3'600 + 7'200);
}

// From the start, the time splits into three parts: 0 to 599 rings, 600 to 3'599 reports a missed
// class, and from 3'600 there is nothing. A class that rang stays quiet at 600 because its ring is
// already in the memory.
TEST(SchedulerPass, RingOrMissedNeverBoth) {
  const auto f = feed_of({session()});
  struct Case {
    const char* label;
    std::vector<TimelineStep> steps;
  } cases[] = {
      {"rung at start", {{0, {K::ClassStart}}, {1, {}}, {600, {}}, {700, {}}}},
      {"rung in the last second of the window", {{599, {K::ClassStart}}, {600, {}}}},
      {"program came up after the ring window", {{600, {K::Missed}}, {601, {}}, {3'000, {}}}},
      {"program came up after the session ended", {{3'600, {}}}},
      {"before the start nothing rings", {{-1, {}}}},
  };
  for (const auto& c : cases) {
    Timeline line;
    // The step at -1 lies inside the reminder window and would hand over a Reminder.
    line.switches.reminder = false;
    run_steps(line, f, c.steps, c.label);
  }
}

// Writing the ring key along with the missed key closes the ring for good. Without prelive, which
// is kept for a class that rang before it was live, the class does not ring again when it goes
// live.
TEST(SchedulerPass, MissedRecordsTheRingKeyToo) {
  const auto s = session();
  Timeline line;
  EXPECT_EQ(line.pass(feed_of({s}), 900), std::vector<K>{K::Missed});
  EXPECT_TRUE(line.memory.fired.contains("ring:" + s.key));
  EXPECT_TRUE(line.memory.fired.contains("missed:" + s.key));
  EXPECT_FALSE(line.memory.fired.contains("prelive:" + s.key));
}

// Each case rings at 0, is live at 120 and is asked again at 121. A second ring needs a class that
// was not yet live at the first one, an action other than "start" and the switch on. The pass at
// 121 shows that the second ring is itself remembered.
TEST(SchedulerPass, LiveReRingTable) {
  struct Case {
    const char* label;
    std::string status_when_rung;
    std::string action;
    bool ring_again_live;
    std::vector<K> expected_when_live;
  } cases[] = {
      {"scheduled, then live", "scheduled", "join", true, {K::ClassLive}},
      {"switch off", "scheduled", "join", false, {}},
      {"teacher's own class", "scheduled", "start", true, {}},
      {"already live when it rang", "live", "join", true, {}},
      {"parent watching", "scheduled", "watch", true, {K::ClassLive}},
  };
  for (const auto& c : cases) {
    feed::Session s = session();
    s.status = c.status_when_rung;
    s.action = c.action;
    Timeline line;
    line.switches.ring_again_live = c.ring_again_live;
    EXPECT_EQ(line.pass(feed_of({s}), 0), std::vector<K>{K::ClassStart}) << c.label;
    s.status = "live";
    EXPECT_EQ(line.pass(feed_of({s}), 120), c.expected_when_live) << c.label;
    EXPECT_EQ(line.pass(feed_of({s}), 121), std::vector<K>{}) << c.label;
  }
}

TEST(SchedulerPass, SessionsThatNeverProduceAnything) {
  struct Case {
    const char* label;
    // A plain function pointer is enough, as the lambdas capture nothing. Each one takes away a
    // single condition from a session that would otherwise ring.
    void (*change)(feed::Session&);
  } cases[] = {
      {"no action", [](feed::Session& s) { s.action.reset(); }},
      {"cancelled", [](feed::Session& s) { s.status = "cancelled"; }},
      {"ended", [](feed::Session& s) { s.status = "ended"; }},
      {"no start", [](feed::Session& s) { s.starts_at.reset(); }},
  };
  for (const auto& c : cases) {
    feed::Session s = session();
    c.change(s);
    Timeline line;
    // One offset from each window: -200 would remind, 0 would ring and 700 would report a missed
    // class, so a rule that skipped the check would show up in one of them.
    for (std::int64_t offset : {-200, 0, 700}) {
      EXPECT_EQ(line.pass(feed_of({s}), offset), std::vector<K>{}) << c.label << " " << offset;
    }
    // The memory must stay empty too: a recorded key would keep the class quiet if a later feed
    // made it valid again.
    EXPECT_TRUE(line.memory.fired.empty()) << c.label;
  }
}

TEST(SchedulerPass, KeysExpireTwoHoursAfterTheSessionEndAndArePruned) {
  feed::Session no_end = session("a");
  feed::Session with_end = session("b");
  with_end.ends_at = at(1'800);
  Timeline line;
  line.pass(feed_of({no_end, with_end}), 0);
  // Without an end the hour is assumed: 3'600 + 7'200 = 10'800. Session b has its own end at
  // 1'800, so its key goes at 1'800 + 7'200 = 9'000.
  EXPECT_EQ(line.memory.fired.at("ring:a"), T + 10'800);
  EXPECT_EQ(line.memory.fired.at("prelive:a"), T + 10'800);
  EXPECT_EQ(line.memory.fired.at("ring:b"), T + 1'800 + 7'200);

  // An empty feed shows that keys are pruned by their own expiry, not because their class left the
  // feed, and nothing here can record them anew.
  const feed::Feed empty;
  line.pass(empty, 9'001);  // now − 1 s equals b's expiry: pruned
  EXPECT_FALSE(line.memory.fired.contains("ring:b"));
  line.pass(empty, 10'800);  // a's expiry is after now − 1 s: kept
  EXPECT_TRUE(line.memory.fired.contains("ring:a"));
  line.pass(empty, 10'801);
  EXPECT_TRUE(line.memory.fired.empty());
}

TEST(SchedulerPass, SessionWithoutEndIsConsideredForOneHour) {
  feed::Session s = session();
  s.ring = true;
  Timeline line;
  EXPECT_EQ(line.pass(feed_of({s}), 3'599), std::vector<K>{K::Missed});
  // A second, fresh memory is needed: the first one now holds the missed key and would be silent
  // at 3'600 for that reason alone.
  Timeline late;
  EXPECT_EQ(late.pass(feed_of({s}), 3'600), std::vector<K>{});
}

// With no expires value the call goes on ringing for as long as its status says so. The accept
// path stays the same whatever id is given.
feed::Feed call_feed(std::string status, std::optional<Instant> expires = std::nullopt, std::uint64_t id = 42) {
  feed::Feed f;
  feed::Call c;
  c.id = id;
  c.status = std::move(status);
  c.expires_at = expires;
  c.accept_path = "/calls/42";
  f.call = c;
  return f;
}

// A call can stop in three ways: its status changes, it leaves the feed, or its expiry passes
// while the feed still says "ringing" (expires at 5, looked at at 6). All three must end it
// exactly once.
TEST(SchedulerPass, AcademyCallRingsOnceAndEndsOnce) {
  struct Case {
    const char* label;
    feed::Feed after;  // the feed once the call stopped ringing
  } cases[] = {
      {"answered", call_feed("active")},
      {"gone", feed::Feed{}},
      {"expired", call_feed("ringing", at(5))},
  };
  for (const auto& c : cases) {
    Timeline line;
    const auto ringing = call_feed("ringing", at(5));
    EXPECT_EQ(line.pass(ringing, 0), std::vector<K>{K::IncomingCall}) << c.label;
    EXPECT_EQ(line.memory.ringing_call, 42u) << c.label;
    EXPECT_EQ(line.pass(ringing, 1), std::vector<K>{}) << c.label;
    // Runs the pass directly because the call id has to be read from the action. Where the feed
    // has no call any more, the id 42 can come only from ringing_call in the memory, so that field
    // has to be carried along.
    SchedulePass ended = run_schedule_pass(line.memory, c.after, {}, at(6));
    // ASSERT, not EXPECT, because the following line indexes the first action.
    ASSERT_EQ(kinds(ended.actions), std::vector<K>{K::CallEnded}) << c.label;
    EXPECT_EQ(ended.actions[0].call_id(), 42u) << c.label;
    EXPECT_EQ(ended.memory.ringing_call, std::nullopt) << c.label;
    line.memory = ended.memory;
    EXPECT_EQ(line.pass(c.after, 7), std::vector<K>{}) << c.label;
  }
}

// The key of a call lasts 7'200 s. The pass at 7'201 decides first and prunes afterwards, so it is
// still silent, and the one at 7'202 finds no key and rings. The status "initiated" counts as
// ringing just as "ringing" does.
TEST(SchedulerPass, CallStillRingingAfterTwoHoursRingsAgain) {
  Timeline line;
  const auto ringing = call_feed("initiated");
  EXPECT_EQ(line.pass(ringing, 0), std::vector<K>{K::IncomingCall});
  EXPECT_EQ(line.pass(ringing, 7'200), std::vector<K>{});
  EXPECT_EQ(line.pass(ringing, 7'201), std::vector<K>{});  // pruned at the end of this pass
  EXPECT_EQ(line.pass(ringing, 7'202), std::vector<K>{K::IncomingCall});
}

feed::Alert alert(std::string id, std::string type = "info", std::optional<Instant> created = std::nullopt) {
  feed::Alert a;
  a.id = std::move(id);
  a.type = std::move(type);
  // Reads a.id, not the parameter, which has been moved from by now.
  a.title = "Title " + a.id;
  a.created_at = created;
  return a;
}

// The alerts already there at the first pass are recorded but not shown, so a new start does not
// bring up a pile of old notices. Only a6, which appears after priming, is handed over.
TEST(SchedulerPass, FirstPassPrimesAlertsWithoutShowingThem) {
  feed::Feed f;
  for (const char* id : {"a1", "a2", "a3", "a4", "a5"}) f.alerts.push_back(alert(id));
  Timeline line;
  EXPECT_EQ(line.pass(f, 0), std::vector<K>{});
  EXPECT_TRUE(line.memory.alerts_primed);
  EXPECT_EQ(line.memory.fired.size(), 5u);
  // An alert's key is kept for three days from the pass that saw it: 3 × 86'400 = 259'200 s.
  EXPECT_EQ(line.memory.fired.at("alert:a1"), T + 259'200);

  f.alerts.push_back(alert("a6"));
  SchedulePass p = run_schedule_pass(line.memory, f, {}, at(10));
  ASSERT_EQ(kinds(p.actions), std::vector<K>{K::Alert});
  EXPECT_EQ(p.actions[0].alert_record().id, "a6");
}

// An emergency is the exception to silent priming, provided it is less than two hours old. At
// offset 0, one created at -7'199 is shown and one at -7'200 is not. One from the future passes,
// while one without a time cannot prove its age and stays silent.
TEST(SchedulerPass, EmergenciesOnThePrimingPass) {
  struct Case {
    const char* label;
    feed::Alert alert;
    bool shown;
  } cases[] = {
      {"emergency 10 min old", alert("e", "emergency", at(-600)), true},
      {"emergency just under 2 h", alert("e", "emergency", at(-7'199)), true},
      {"emergency exactly 2 h", alert("e", "emergency", at(-7'200)), false},
      {"emergency 3 h old", alert("e", "emergency", at(-10'800)), false},
      {"emergency from the future", alert("e", "emergency", at(600)), true},
      {"emergency without a time", alert("e", "emergency"), false},
      {"recent plain alert", alert("e", "info", at(-60)), false},
  };
  for (const auto& c : cases) {
    feed::Feed f;
    f.alerts.push_back(c.alert);
    Timeline line;
    EXPECT_EQ(line.pass(f, 0), c.shown ? std::vector<K>{K::Alert} : std::vector<K>{}) << c.label;
    // Whether shown or not, the alert is recorded, so the pass one second later has nothing left
    // to say about it.
    EXPECT_TRUE(line.memory.fired.contains("alert:e")) << c.label;
    EXPECT_EQ(line.pass(f, 1), std::vector<K>{}) << c.label;
  }
}

TEST(SchedulerPass, AlertWithEmptyIdIsIgnoredAndKeptAlertsComeBackAfterThreeDays) {
  feed::Feed f;
  f.alerts.push_back(alert(""));
  f.alerts.push_back(alert("x"));
  Timeline line;
  // Marks priming as done, otherwise the first pass would record the alert without showing it.
  line.memory.alerts_primed = true;
  EXPECT_EQ(line.pass(f, 0), std::vector<K>{K::Alert});
  // One key for two alerts: the one with an empty id is neither shown nor recorded.
  EXPECT_EQ(line.memory.fired.size(), 1u);
  EXPECT_EQ(line.pass(f, 259'200), std::vector<K>{});
  EXPECT_EQ(line.pass(f, 259'201), std::vector<K>{});  // key pruned after this pass
  EXPECT_EQ(line.pass(f, 259'202), std::vector<K>{K::Alert});
}

// Every kind of moment is due at offset 0: s1 starts in 200 s and is reminded, s2 rings, the call
// has no expiry and the alerts are primed. The order of the actions is the order in which the
// handler gets them.
TEST(SchedulerPass, OrderIsSessionsThenCallThenAlerts) {
  feed::Feed f = call_feed("ringing");
  feed::Session first = session("s1");
  first.starts_at = at(200);  // reminder
  feed::Session second = session("s2");  // rings now
  second.status = "live";
  f.sessions = {first, second};
  f.alerts.push_back(alert("n"));
  Timeline line;
  line.memory.alerts_primed = true;
  SchedulePass p = run_schedule_pass(line.memory, f, {}, at(0));
  EXPECT_EQ(kinds(p.actions), (std::vector<K>{K::Reminder, K::ClassStart, K::IncomingCall, K::Alert}));
  EXPECT_EQ(p.actions[0].session().key, "s1");
  EXPECT_EQ(p.actions[1].session().key, "s2");
  EXPECT_FALSE(p.memory.fired.contains("prelive:s2"));  // it was live when it rang
}

// The delay is what is left of the second plus 3 ms. At 500 ms that is 500 + 3 = 503 ms, and one
// nanosecond before the full second it is 1 ns + 3 ms = 3'000'001 ns. The margin keeps the wake-up
// from landing just before the second it was meant for.
TEST(SchedulerTicks, WakeJustAfterTheNextWholeSecond) {
  const struct {
    std::int32_t nanos;
    std::chrono::nanoseconds delay;
  } cases[] = {
      {0, std::chrono::milliseconds(1003)},
      {3'000'000, std::chrono::milliseconds(1000)},
      {500'000'000, std::chrono::milliseconds(503)},
      {999'999'999, std::chrono::nanoseconds(3'000'001)},
  };
  for (const auto& c : cases) {
    Instant now = at(0);
    now.nanoseconds = c.nanos;
    const auto delay = delay_to_next_second(now);
    EXPECT_EQ(delay, c.delay) << c.nanos;
    // The wake-up lands in the first milliseconds of a later second, never at its end.
    const auto wake = std::chrono::nanoseconds(c.nanos) + delay;
    // The remainder drops the whole seconds: from a fraction of 0 the wake is at 1'003 ms, which
    // leaves 3 ms into the second.
    EXPECT_GE(wake % std::chrono::seconds(1), std::chrono::milliseconds(3)) << c.nanos;
    EXPECT_LT(wake % std::chrono::seconds(1), std::chrono::milliseconds(4)) << c.nanos;
  }
}

// ---- the task around the pass

// Paired, with a cached feed holding the class that starts at T.
void pair_with_a_class(state::AppState& s) {
  // Both halves are needed: a tick without the pairing or without a cached feed does nothing at
  // all.
  s.install.with([](state::Install& i) { i.paired = true; });
  s.feed_cache.with([](state::FeedCache& fc) { fc.feed = feed_of({session()}); });
}

// Starts with the clock at the class start and a paired install, so the first tick of an unchanged
// fixture has one ring to hand over. Tests that want quiet replace the feed or move the clock
// before they tick.
class SchedulerTaskTest : public ::testing::Test {
 protected:
  SchedulerTaskTest() : state(dir.path(), nullptr) {
    shell.fake_clock.set_utc(at(0));
    pair_with_a_class(state);
  }

  SchedulerTask make_task() {
    // The handler runs inside run_posted, on the thread that calls it, so the tests can read the
    // list without a lock even when a scheduler thread is ticking.
    return SchedulerTask(state, shell, [this](const ScheduleAction& a) { handled.push_back(a.kind); });
  }
  // Tells only whether the file exists, so a test that wants to see a further write removes the
  // file first.
  bool file_written() const { return std::filesystem::exists(dir.path() / state::kSchedulerFileName); }

  // The directory must be declared before the state: members are built in this order, and the
  // state is given the directory's path in the constructor.
  state::testing::TempDir dir;
  state::testing::FakeShellServices shell;
  state::AppState state;
  std::vector<K> handled;
};

TEST_F(SchedulerTaskTest, MomentsAreSavedThenPostedOnePerActionInOrder) {
  auto task = make_task();
  task.tick();
  // The file is there before a posted job has run. The save comes first, so a program that ends
  // between the two remembers the ring.
  EXPECT_TRUE(file_written());
  EXPECT_TRUE(handled.empty());  // not before the main thread runs the jobs
  EXPECT_EQ(shell.run_posted(), 1);
  EXPECT_EQ(handled, std::vector<K>{K::ClassStart});
  auto saved = state::load_scheduler_state(dir.path());
  EXPECT_TRUE(saved.fired.contains("ring:c7-20270115T0800Z"));
  EXPECT_TRUE(saved.alerts_primed);
}

// A class ring is written down as unanswered, flushed, before it is handed over. A program
// ended while nobody had answered it (SIGKILL, SIGTERM, a crash, an update's restart: only the
// file goes on) hands it over once more at its next start, to be judged again; one the person
// answered is written as answered at once and never comes back.
TEST_F(SchedulerTaskTest, ARingNobodyAnsweredIsHandedOverAgainAtTheNextStartOnce) {
  const std::string ring_key = "ring:c7-20270115T0800Z";
  for (const bool answered : {false, true}) {
    SCOPED_TRACE(answered ? "answered" : "not answered");
    // One directory serves both halves of a round: the first state writes into it and is
    // destroyed, then a second state starts from the file, as a restarted program would.
    state::testing::TempDir own_dir;
    std::vector<ScheduleAction> got;
    const auto keep = [&got](const ScheduleAction& a) { got.push_back(a); };
    {
      state::AppState first(own_dir.path(), nullptr);
      pair_with_a_class(first);
      SchedulerTask task(first, shell, keep);
      shell.fake_clock.set_utc(at(5));
      task.tick();
      ASSERT_EQ(shell.run_posted(), 1);
      ASSERT_EQ(got.size(), 1u);
      EXPECT_EQ(got[0].kind, K::ClassStart);
      EXPECT_EQ(state::load_scheduler_state(own_dir.path()).unanswered,
                (std::vector<state::UnansweredRing>{{ring_key, false}}));
      if (answered) {
        ring::RingPayload card;
        card.type = "class";
        card.key = "c7-20270115T0800Z";
        // The card names its class by the bare session key, while the list holds the ring with its
        // "ring:" prefix. Settling takes the ring off the list in memory, and the tick that
        // follows puts that on disk.
        state::settle_ring(first, card);
        shell.fake_clock.set_utc(at(6));
        task.tick();  // the next tick, not the minute's
        EXPECT_TRUE(state::load_scheduler_state(own_dir.path()).unanswered.empty());
      }
    }
    got.clear();
    state::AppState again(own_dir.path(), nullptr);
    pair_with_a_class(again);
    // Loads the saved memory by hand before the first tick. Without it the class, 30 s into its
    // ring window, would simply ring as a new one.
    again.scheduler.exchange(state::load_scheduler_state(own_dir.path()));
    SchedulerTask task(again, shell, keep);
    shell.fake_clock.set_utc(at(30));
    task.tick();
    shell.run_posted();
    // Not on the feed cached before the ending: the ring waits for the first poll to end.
    EXPECT_TRUE(got.empty());
    // Opens the way for the waiting ring. The ticks at 31 and 32 both come after it, so a ring
    // handed over on each would be counted twice.
    again.first_poll.set(state::FirstPoll::Answered);
    shell.fake_clock.set_utc(at(31));
    task.tick();
    shell.run_posted();
    shell.fake_clock.set_utc(at(32));
    task.tick();
    shell.run_posted();
    if (answered) {
      EXPECT_TRUE(got.empty());
    } else {
      ASSERT_EQ(got.size(), 1u) << "once";
      EXPECT_EQ(got[0].kind, K::Unanswered);
      // The flag beside the key comes back as it was written; the test after this one does the
      // same with true.
      EXPECT_EQ(got[0].rings(), (std::vector<state::UnansweredRing>{{ring_key, false}}));
    }
  }
}

// While the first poll of a start is out, a class that starts rings as usual; once the poll
// has ended only the rings the program ended under are handed over to be judged again, never
// the one rung meanwhile (it is on its card, or in line, already).
TEST_F(SchedulerTaskTest, OnlyTheRingsTheProgramEndedUnderWaitForTheFirstPoll) {
  state.feed_cache.with([](state::FeedCache& fc) { fc.feed = feed_of({session("c1-before"), session("c2-now")}); });
  state.scheduler.with([](state::Scheduler& m) {
    // With its ring already recorded and its status still "scheduled", c1-before has nothing to
    // ring for at offset 5, so the single ClassStart can only belong to c2-now.
    m.fired = {{"ring:c1-before", T + 9'000}, {"prelive:c1-before", T + 9'000}};
    m.unanswered = {{"ring:c1-before", true}};
  });
  std::vector<ScheduleAction> got;
  SchedulerTask task(state, shell, [&got](const ScheduleAction& a) { got.push_back(a); });
  shell.fake_clock.set_utc(at(5));
  task.tick();
  shell.run_posted();
  ASSERT_EQ(kinds(got), std::vector<K>{K::ClassStart});
  EXPECT_EQ(got[0].session().key, "c2-now");

  got.clear();
  // A failed poll ends the wait just as an answered one does, so a start without a connection
  // still brings the old rings back.
  state.first_poll.set(state::FirstPoll::Failed);
  shell.fake_clock.set_utc(at(6));
  task.tick();
  // Two ticks go by before the jobs run, so a second hand-over of the same ring would show in the
  // list.
  shell.fake_clock.set_utc(at(7));
  task.tick();
  shell.run_posted();
  ASSERT_EQ(kinds(got), std::vector<K>{K::Unanswered});
  // The ring of c2-now is unanswered too by this time, yet it must not be in here, as it was
  // handed over by this run of the program.
  EXPECT_EQ(got[0].rings(), (std::vector<state::UnansweredRing>{{"ring:c1-before", true}}));
}

// Server time is the local clock plus the offset: -700 s + 700'000 ms = 0, exactly the class
// start. By the local clock alone nothing would be due for another 700 s.
TEST_F(SchedulerTaskTest, ServerOffsetDecidesWhatIsDue) {
  shell.fake_clock.set_utc(at(-700));
  state.feed_cache.with([](state::FeedCache& c) { c.offset_ms = 700'000; });  // server is 700 s ahead
  state.settings.with([](state::Settings& s) { s.notify.reminder = false; });
  auto task = make_task();
  task.tick();
  shell.run_posted();
  EXPECT_EQ(handled, std::vector<K>{K::ClassStart});
}

TEST_F(SchedulerTaskTest, SkippedTicksTouchNothing) {
  struct Case {
    const char* label;
    void (*setup)(state::AppState&);
  } cases[] = {
      {"demo", [](state::AppState& s) { s.demo_role.set("student"); }},
      {"unpaired", [](state::AppState& s) { s.install.with([](state::Install& i) { i.paired = false; }); }},
      {"no feed", [](state::AppState& s) { s.feed_cache.with([](state::FeedCache& c) { c.feed.reset(); }); }},
  };
  for (const auto& c : cases) {
    state::testing::TempDir own_dir;
    state::AppState own(own_dir.path(), nullptr);
    pair_with_a_class(own);
    c.setup(own);
    SchedulerTask task(own, shell, [](const ScheduleAction&) {});
    // Enough ticks to pass the sixtieth-tick save twice, so the check for the file below also
    // covers the periodic write.
    for (int i = 0; i < 120; ++i) task.tick();
    EXPECT_EQ(shell.run_posted(), 0) << c.label;
    EXPECT_EQ(own.scheduler.copy(), state::Scheduler{}) << c.label;
    EXPECT_FALSE(std::filesystem::exists(own_dir.path() / state::kSchedulerFileName)) << c.label;
  }
}

// The head start for a class card: from two minutes before the class's ring until it rang,
// and while a class that rang before it went live may ring once more.
TEST(SchedulerPass, ClassCardSoonTable) {
  struct Case {
    const char* label;
    std::int64_t offset;
    // Only the prefixes are listed; the session key is added when the map is filled.
    std::vector<std::string> fired;  // keys already in the memory
    // A null pointer leaves the default session as it is: scheduled, to be joined, ringing.
    void (*change)(feed::Session&);
    bool ring_again_live;
    bool soon;
  } cases[] = {
      {"three minutes before", -121, {}, nullptr, true, false},
      {"two minutes before", -120, {}, nullptr, true, true},
      {"due now, not yet rung", 0, {}, nullptr, true, true},
      {"late but still in its ring window", 599, {}, nullptr, true, true},
      {"its ring window closed: missed, no card", 600, {}, nullptr, true, false},
      {"rang while live", 30, {"ring:"}, [](feed::Session& s) { s.status = "live"; }, true, false},
      {"rang before live: may ring again", 30, {"ring:", "prelive:"}, nullptr, true, true},
      {"rang again when live", 30, {"ring:", "prelive:", "live:"}, nullptr, true, false},
      {"ring again switched off", 30, {"ring:", "prelive:"}, nullptr, false, false},
      {"teacher's own class", 30, {"ring:", "prelive:"}, [](feed::Session& s) { s.action = "start"; }, true, false},
      {"over", 3'600, {"ring:", "prelive:"}, nullptr, true, false},
      {"a class that does not ring", 0, {}, [](feed::Session& s) { s.ring = false; }, true, false},
      {"cancelled", 0, {}, [](feed::Session& s) { s.status = "cancelled"; }, true, false},
      {"nothing to join", 0, {}, [](feed::Session& s) { s.action.reset(); }, true, false},
  };
  for (const auto& c : cases) {
    feed::Session s = session();
    if (c.change) c.change(s);
    schedule::FiredMap fired;
    // The expiry lies beyond the latest offset of the table (3'600), so an old key cannot be what
    // decides a case.
    for (const auto& prefix : c.fired) fired[prefix + s.key] = T + 10'000;
    // The switches are filled by position, reminder first and ring_again_live second, so a change
    // in their order would change what this table checks.
    EXPECT_EQ(class_card_soon(fired, feed_of({s}), ScheduleSwitches{true, c.ring_again_live}, at(c.offset)), c.soon)
        << c.label;
  }
  EXPECT_FALSE(class_card_soon({}, feed::Feed{}, {}, at(0))) << "no class: a call or an alert is not foreseen";
}

// The class whose card can be made ready: of those within the head start and not yet rung, the
// one that rings first, the feed's first of two at once.
TEST(SchedulerPass, TheClassCardAheadIsTheFirstToRing) {
  const auto starting = [](const char* key, std::int64_t offset) {
    feed::Session s = session(key);
    s.starts_at = at(offset);
    return s;
  };
  // Both of these start sooner than the class expected in their case (10 s against 60 s), so
  // picking by start time alone would choose wrongly.
  feed::Session quiet = starting("quiet", 10);
  quiet.ring = false;
  feed::Session cancelled = starting("cancelled", 10);
  cancelled.status = "cancelled";
  const struct {
    const char* label;
    std::vector<feed::Session> sessions;
    std::vector<std::string> rung;
    std::optional<std::string> ahead;
  } cases[] = {
      {"none within two minutes", {starting("later", 121)}, {}, std::nullopt},
      {"the one that starts first", {starting("b", 90), starting("a", 30)}, {}, "a"},
      {"two at once: the feed's first", {starting("x", 30), starting("y", 30)}, {}, "x"},
      {"the first has rung: the next", {starting("x", 0), starting("y", 30)}, {"x"}, "y"},
      {"a class that does not ring, or is cancelled", {quiet, cancelled, starting("z", 60)}, {}, "z"},
      {"all rung", {starting("x", 0)}, {"x"}, std::nullopt},
  };
  for (const auto& c : cases) {
    schedule::FiredMap fired;
    for (const auto& key : c.rung) fired["ring:" + key] = T + 10'000;
    const std::optional<feed::Session> ahead = class_card_ahead(fired, feed_of(c.sessions), at(0));
    // Compared by key, with an empty optional for no class, so that "nothing ahead" and "the wrong
    // class" are both plain in the failure text.
    EXPECT_EQ(ahead ? std::optional<std::string>(ahead->key) : std::nullopt, c.ahead) << c.label;
  }
}

// The main thread hears which class's card to make ready when it comes near, when the next one
// takes its place, and when none is left; each change once, and nothing is written for it.
TEST_F(SchedulerTaskTest, TheMainThreadHearsWhichClassCardToMakeReady) {
  std::vector<std::string> told;
  feed::Session second = session("second");
  second.starts_at = at(30);
  state.feed_cache.with([&second](state::FeedCache& c) { c.feed = feed_of({session(), second}); });
  shell.fake_clock.set_utc(at(-200));
  SchedulerTask task(state, shell, [&told](const ScheduleAction& a) {
    // A ClassAhead action with an empty session key means that there is no class to prepare for
    // any more.
    if (a.kind == K::ClassAhead) told.push_back(a.session().key.empty() ? "none" : a.session().key);
  });
  // At -121 the first class is still too far off. At -120 it is told, while the second is 150 s
  // away. At 0 the first rings and the second, 30 s ahead, takes its place, and at 30 that one
  // rings and leaves none. The other ticks change nothing and must stay silent.
  for (std::int64_t t : {-200, -121, -120, -60, -1, 0, 10, 30, 40}) {
    shell.fake_clock.set_utc(at(t));
    task.tick();
    shell.run_posted();
  }
  EXPECT_EQ(told, (std::vector<std::string>{"c7-20270115T0800Z", "second", "none"}));
  // A class the next poll brings, then signed out: nothing is made ready any more.
  feed::Session third = session("third");
  third.starts_at = at(100);
  state.feed_cache.with([&second, &third](state::FeedCache& c) { c.feed = feed_of({second, third}); });
  // The clock still stands at 40, so the third class is 60 s ahead and gets told. The second one
  // has rung already and is passed over.
  task.tick();
  state.install.with([](state::Install& i) { i.paired = false; });
  // Signing out must withdraw the prepared class, even though an unpaired tick otherwise does
  // nothing.
  task.tick();
  shell.run_posted();
  EXPECT_EQ(told, (std::vector<std::string>{"c7-20270115T0800Z", "second", "none", "third", "none"}));
}

// The shell hears when a class card comes near and when that is over, once each; calls and
// alerts, which cannot be foreseen, never keep a page process waiting all day.
TEST_F(SchedulerTaskTest, ShellHearsOnceWhenAClassCardComesNearAndWhenItIsOver) {
  // The shell's log of calls grows over the whole test, so each expected list below repeats the
  // earlier entries and adds the new ones.
  const auto prepares = [this] {
    std::vector<std::string> out;
    for (const auto& c : shell.calls()) {
      if (c.rfind("prepare_ring", 0) == 0) out.push_back(c);
    }
    return out;
  };
  state.feed_cache.with([](state::FeedCache& c) { c.feed = feed::Feed{}; });
  shell.fake_clock.set_utc(at(-20'000));
  auto task = make_task();
  for (std::int64_t t : {-20'000, -10'000, -1}) {  // paired, a feed, no class: nothing kept
    shell.fake_clock.set_utc(at(t));
    task.tick();
  }
  EXPECT_EQ(prepares(), std::vector<std::string>{});
  state.feed_cache.with([](state::FeedCache& c) { c.feed = feed_of({session()}); });
  for (std::int64_t t : {-200, -121}) {
    shell.fake_clock.set_utc(at(t));
    task.tick();
  }
  EXPECT_EQ(prepares(), std::vector<std::string>{});
  shell.fake_clock.set_utc(at(-120));
  task.tick();
  shell.fake_clock.set_utc(at(-60));
  task.tick();
  EXPECT_EQ(prepares(), std::vector<std::string>{"prepare_ring true"});
  // The class rings before it is live: it may ring once more when it goes live.
  shell.fake_clock.set_utc(at(0));
  task.tick();
  // Still on after the ring: the class rang while "scheduled", so going live could bring a second
  // card.
  EXPECT_EQ(prepares(), std::vector<std::string>{"prepare_ring true"});
  feed::Session live = session();
  live.status = "live";
  state.feed_cache.with([&live](state::FeedCache& c) { c.feed = feed_of({live}); });
  shell.fake_clock.set_utc(at(40));
  task.tick();  // rings again, and nothing more can come of it
  EXPECT_EQ(prepares(), (std::vector<std::string>{"prepare_ring true", "prepare_ring false"}));
  // Near again, then the feed goes, then the account.
  state.feed_cache.with([](state::FeedCache& c) { c.feed = feed_of({session("next-class")}); });
  // At offset 40 the new class is within its ring window, so this tick rings it. As it is not live
  // yet it may ring once more, which turns the head start on.
  task.tick();
  state.feed_cache.with([](state::FeedCache& c) { c.feed.reset(); });
  task.tick();
  state.feed_cache.with([](state::FeedCache& c) { c.feed = feed_of({session("next-class")}); });
  task.tick();
  state.install.with([](state::Install& i) { i.paired = false; });
  task.tick();
  // A second tick without an account must not send the "false" again.
  task.tick();
  EXPECT_EQ(prepares(), (std::vector<std::string>{"prepare_ring true", "prepare_ring false", "prepare_ring true",
                                                  "prepare_ring false", "prepare_ring true", "prepare_ring false"}));
}

// The first tick primes the alerts, which changes the memory but is no moment to hand over, so the
// change waits for the sixtieth tick. A tick with a moment saves at once.
TEST_F(SchedulerTaskTest, QuietTicksSaveEverySixtiethTick) {
  state.feed_cache.with([](state::FeedCache& c) { c.feed = feed::Feed{}; });
  auto task = make_task();
  for (int i = 0; i < 59; ++i) task.tick();
  EXPECT_FALSE(file_written());
  task.tick();
  EXPECT_TRUE(file_written());
  EXPECT_TRUE(state::load_scheduler_state(dir.path()).alerts_primed);
}

// A quiet minute that recorded and pruned nothing writes nothing (each write is flushed to the
// disk, which wakes the thread more often than its tick); one that pruned a key writes it.
TEST_F(SchedulerTaskTest, QuietMinutesWriteOnlyAChangedMemory) {
  state.feed_cache.with([](state::FeedCache& c) { c.feed = feed::Feed{}; });
  auto task = make_task();
  const auto file = dir.path() / state::kSchedulerFileName;
  for (int i = 0; i < 60; ++i) task.tick();
  ASSERT_TRUE(file_written());  // the alerts were primed
  std::filesystem::remove(file);
  // Each run of ticks between the checks adds up to a multiple of 60, so the count to the next
  // write starts afresh every time.
  for (int i = 0; i < 180; ++i) task.tick();
  EXPECT_FALSE(file_written()) << "three minutes with nothing new";

  // Changes the memory from outside a pass, with an expiry of 30 against a clock at 0. The next
  // minute's write must notice it although no tick recorded anything.
  state.scheduler.with([](state::Scheduler& m) { m.fired.insert_or_assign("ring:kept", at(30).seconds); });
  for (int i = 0; i < 60; ++i) task.tick();
  ASSERT_TRUE(file_written());
  EXPECT_TRUE(state::load_scheduler_state(dir.path()).fired.contains("ring:kept"));
  std::filesystem::remove(file);
  shell.fake_clock.set_utc(at(100));  // the key has expired: the next pass prunes it
  // The first of these ticks already prunes the key (30 is well before 100), but pruning is not
  // urgent and goes to disk with the sixtieth.
  for (int i = 0; i < 59; ++i) task.tick();
  EXPECT_FALSE(file_written()) << "written at the minute, not at once";
  task.tick();
  ASSERT_TRUE(file_written());
  EXPECT_FALSE(state::load_scheduler_state(dir.path()).fired.contains("ring:kept"));
}

// Only the wall clock is moved here, so each step is a jump of its full size. A gap of 10 s is
// still tolerated, 11 s wakes the poller, and a step backwards does not.
TEST_F(SchedulerTaskTest, ForwardClockJumpWakesThePollerOnce) {
  auto task = make_task();
  struct Step {
    std::int64_t advance;
    bool wakes;
  } steps[] = {{0, false}, {1, false}, {10, false}, {11, true}, {1, false}, {60, true}, {-3'600, false}, {1, false}};
  Instant wall = at(0);
  for (const auto& step : steps) {
    wall = time::add_seconds(wall, step.advance);
    shell.fake_clock.set_utc(wall);
    task.tick();
    // clear tells whether the signal was set and resets it, so each step sees only its own.
    EXPECT_EQ(state.wake_poller.clear(), step.wakes) << "advance " << step.advance;
  }
}

// The first tick already measures 120 s, so the comparison starts from when the task was made, and
// it happens before demo mode ends the tick.
TEST_F(SchedulerTaskTest, ClockJumpIsSeenInDemoModeToo) {
  state.demo_role.set("teacher");
  auto task = make_task();
  shell.fake_clock.set_utc(at(120));
  task.tick();
  EXPECT_TRUE(state.wake_poller.clear());
}

// The ring is recorded although the job could not be posted. When the loop is back it is not tried
// again, so a late card does not appear.
TEST_F(SchedulerTaskTest, LostMainLoopDropsTheMoment) {
  shell.loop_gone = true;
  auto task = make_task();
  task.tick();
  EXPECT_TRUE(state.scheduler.copy().fired.contains("ring:c7-20270115T0800Z"));
  shell.loop_gone = false;
  task.tick();
  EXPECT_EQ(shell.run_posted(), 0);
}

TEST_F(SchedulerTaskTest, ThreadTicksAtOnceAndStopsOnRequest) {
  std::atomic<int> seen{0};
  {
    // The short interval gives the thread many ticks while the loop below waits, so a ring that
    // came again on a later tick would raise the count.
    std::jthread runner = start_scheduler(state, shell, [&seen](const ScheduleAction&) { ++seen; },
                                          std::chrono::milliseconds(2));
    // The deadline keeps a thread that hands over nothing from hanging the run; the count after
    // the join then fails instead.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (shell.run_posted() == 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    runner.request_stop();
  }  // joins
  EXPECT_EQ(seen.load(), 1);
  EXPECT_EQ(shell.run_posted(), 0);  // nothing fired twice and nothing after the stop
}

// What a poll stores is checked for moments due now; only those wake the scheduler early.
TEST_F(SchedulerTaskTest, MomentsDueNowAreWhatANewPassWouldHandOver) {
  struct Case {
    const char* label;
    void (*setup)(state::AppState&);
    bool due;
  } cases[] = {
      {"a class that starts now", [](state::AppState&) {}, true},
      {"the class already rung",
       [](state::AppState& s) {
         s.scheduler.with([](state::Scheduler& m) {
           // Uses a real pass to build the memory, so it holds just what a tick at 0 would have
           // left there.
           m = run_schedule_pass(std::move(m), feed_of({session()}), {}, at(0)).memory;
         });
       },
       false},
      {"a call that starts ringing", [](state::AppState& s) {
         s.feed_cache.with([](state::FeedCache& c) { c.feed = call_feed("ringing"); });
       }, true},
      {"a call that stopped ringing", [](state::AppState& s) {
         s.scheduler.with([](state::Scheduler& m) {
           // The memory saw the call ringing one second earlier and the feed now says "active", so
           // what is due is the end of the call, not a ring.
           m = run_schedule_pass(std::move(m), call_feed("ringing"), {}, at(-1)).memory;
         });
         s.feed_cache.with([](state::FeedCache& c) { c.feed = call_feed("active"); });
       }, true},
      {"a new emergency", [](state::AppState& s) {
         s.scheduler.with([](state::Scheduler& m) { m.alerts_primed = true; });
         s.feed_cache.with([](state::FeedCache& c) {
           c.feed = feed::Feed{};
           c.feed->alerts.push_back(alert("e1", "emergency", at(-5)));
         });
       }, true},
      {"nothing new", [](state::AppState& s) { s.feed_cache.with([](state::FeedCache& c) { c.feed = feed::Feed{}; }); },
       false},
      {"demo mode", [](state::AppState& s) { s.demo_role.set("student"); }, false},
      {"unpaired", [](state::AppState& s) { s.install.with([](state::Install& i) { i.paired = false; }); }, false},
  };
  for (const auto& c : cases) {
    state::testing::TempDir own_dir;
    state::AppState own(own_dir.path(), nullptr);
    pair_with_a_class(own);
    c.setup(own);
    // The check has to work on a copy: if it recorded the moment, the tick it wakes would find it
    // done and the person would not hear of it.
    const state::Scheduler before = own.scheduler.copy();
    EXPECT_EQ(moments_due(own, shell.fake_clock), c.due) << c.label;
    EXPECT_EQ(own.scheduler.copy(), before) << c.label << ": the check changed the memory";
  }
}

// A call stored at an arbitrary moment (the clock standing still, the next tick an hour away)
// is handed over as soon as the poll that stored it wakes the scheduler.
TEST_F(SchedulerTaskTest, StoredCallIsHandedOverWithoutWaitingForTheTick) {
  const auto handled_until = [this](K kind) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::find(handled.begin(), handled.end(), kind) == handled.end() &&
           std::chrono::steady_clock::now() < deadline) {
      // The jobs run here, on the test's own thread, which is why the list can be searched without
      // a lock.
      shell.run_posted();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return std::find(handled.begin(), handled.end(), kind) != handled.end();
  };
  std::jthread runner = start_scheduler(state, shell, [this](const ScheduleAction& a) { handled.push_back(a.kind); },
                                        std::chrono::hours(1));
  ASSERT_TRUE(handled_until(K::ClassStart));  // the first tick, at once

  // Puts the call beside the class already in the feed, so the exact list below also shows that
  // the woken tick does not ring the class again.
  state.feed_cache.with([](state::FeedCache& c) { c.feed->call = call_feed("ringing").call; });
  // The test sends the signal itself, in place of the poll.
  state.wake_scheduler.signal();
  EXPECT_TRUE(handled_until(K::IncomingCall));
  EXPECT_EQ(handled, (std::vector<K>{K::ClassStart, K::IncomingCall}));
  runner.request_stop();
}

// The thread sleeps from one moment of the feed to the next, a minute at most: the plan is the
// first whole second at which a tick would act, as ticks every second would have found it.
TEST(SchedulerPlan, NextMomentIsTheFirstSecondATickWouldActOn) {
  const auto f = feed_of({session()});  // rings at 0, reminded at -300, head start from -120
  ScheduleSwitches no_reminder;
  no_reminder.reminder = false;
  const struct {
    const char* label;
    std::int64_t now;
    ScheduleSwitches switches;
    // No value means that nothing comes up before the whole minute, and the thread then sleeps
    // until that minute.
    std::optional<std::int64_t> next;
  } cases[] = {
      {"the ring in 20 s", -20, {}, 0},
      {"the class card's head start within the minute", -170, {}, -120},
      {"the reminder within the minute", -330, {}, -300},
      {"nothing before the whole minute", -400, {}, std::nullopt},
      {"the reminder switched off", -330, no_reminder, std::nullopt},
      {"the ring already handed over: nothing until it may ring again", 5, {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // The memory as the tick at `now` left it.
    const state::Scheduler memory = run_schedule_pass({}, f, c.switches, at(c.now)).memory;
    const std::optional<Instant> next = next_moment(memory, f, c.switches, at(c.now));
    ASSERT_EQ(next.has_value(), c.next.has_value()) << c.label;
    if (c.next) {
      EXPECT_EQ(*next, at(*c.next)) << c.label;
    }
  }
}

// The wait is the distance to the planned second plus the same 3 ms margin. From 20 s before the
// start with half a second gone it is 19'500 + 3 = 19'503 ms, and from -400 to the whole minute at
// -360 it is 40'003 ms.
TEST_F(SchedulerTaskTest, SleepsUntilTheNextMomentOrTheWholeMinute) {
  const struct {
    const char* label;
    Instant now;
    Instant next;
    std::chrono::nanoseconds wait;
  } cases[] = {
      {"the ring", Instant{T - 20, 500'000'000}, at(0), std::chrono::milliseconds(19'503)},
      {"the whole minute", Instant{T - 400, 0}, at(-360), std::chrono::milliseconds(40'003)},
  };
  for (const auto& c : cases) {
    shell.fake_clock.set_utc(c.now);
    state.settings.with([](state::Settings& s) { s.notify.reminder = false; });
    auto task = make_task();
    task.tick();
    // The planned moment itself is a whole second; the margin is only in the wait.
    EXPECT_EQ(task.next_tick(), c.next) << c.label;
    EXPECT_EQ(task.until_next_tick(), c.wait) << c.label;
  }
}

// Ticks a minute apart are no clock jump; a wall clock that moved beyond the time slept is.
TEST_F(SchedulerTaskTest, ClockJumpIsMeasuredAgainstTheTimeSlept) {
  auto task = make_task();
  const struct {
    std::int64_t slept;  // both clocks
    std::int64_t moved;  // the wall clock alone
    bool wakes;
  } steps[] = {{60, 0, false}, {60, 10, false}, {60, 11, true}, {600, 0, false}, {0, 11, true}};
  for (const auto& step : steps) {
    // Advancing moves both clocks and setting the time moves the wall clock alone, so the jump is
    // the difference. After 60 s of sleep and 11 s moved, the wall clock shows 71 s, of which 11
    // are unexplained and wake the poller.
    shell.fake_clock.advance(std::chrono::seconds(step.slept));
    shell.fake_clock.set_utc(time::add_seconds(shell.fake_clock.utc_now(), step.moved));
    task.tick();
    EXPECT_EQ(state.wake_poller.clear(), step.wakes) << "slept " << step.slept << ", moved " << step.moved;
  }
}

// A poll that stores a moment before the sleeping scheduler's planned tick wakes it; one after
// the plan, or with no thread planning, leaves it asleep.
TEST_F(SchedulerTaskTest, AFeedWithAMomentBeforeThePlannedTickWakesTheScheduler) {
  const struct {
    const char* label;
    // No value means that no thread has published a plan, so there is nobody to wake.
    std::optional<std::int64_t> planned;
    std::int64_t class_at;
    bool wakes;
  } cases[] = {
      {"a ring before the plan", -360, -380, true},
      {"a ring after the plan", -390, -380, false},
      {"a ring after the minute", -360, 1'000, false},
      {"no thread planning", std::nullopt, -380, false},
  };
  for (const auto& c : cases) {
    shell.fake_clock.set_utc(at(-400));
    // The classes at -380 are only 20 s ahead and already within their reminder window. With
    // reminders on, the ring would not be the only moment to weigh against the plan.
    state.settings.with([](state::Settings& s) { s.notify.reminder = false; });
    feed::Session s = session("c8");
    s.starts_at = at(c.class_at);
    state.feed_cache.with([&](state::FeedCache& fc) { fc.feed = feed_of({s}); });
    state.scheduler_next_tick.set(c.planned ? std::optional<Instant>(at(*c.planned)) : std::nullopt);
    (void)state.wake_scheduler.clear();
    wake_scheduler_if_due(state, shell.fake_clock);
    EXPECT_EQ(state.wake_scheduler.clear(), c.wakes) << c.label;
  }
}

}  // namespace
}  // namespace ql::server
