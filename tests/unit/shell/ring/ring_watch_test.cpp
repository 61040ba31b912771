// The shell's hold on the end of every ring, on the headless backend with a fake clock and a
// timer the test runs by hand: the native deadline behind the page's countdown, and a card or
// announcement whose page process ends.
#include "src/shell/ring/ring_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "src/platform/headless/headless_app.h"
#include "src/shell/ring/ring_windows.h"
#include "tests/unit/shell/ring/ring_fixture.h"

namespace ql::shell {
namespace {

using namespace std::chrono_literals;
using platform::headless::HeadlessApp;
using ring::RingPayload;
using namespace ring_testing;

// A missed class gives this line and then the notice below, and the vectors compare order too. The
// JSON library sorts object keys, hence event, key, kind.
const std::string kMissedClass = R"(ack {"event":"missed","key":"c5-s1","kind":"ring"})";
const std::string kMissedClassNotice = "notify Missed class | Algebra has started. Open Quillora to join.";

// Real timers are replaced by stored jobs: each wait the watch asks for lands in waits and runs
// when a test calls it, with the fake clock moved by hand. The watch is declared last because its
// initializer passes the members above, which must already be constructed.
struct RingWatchTest : ::testing::Test {
  struct Wait {
    std::chrono::milliseconds delay;
    std::function<void()> job;
  };

  HeadlessApp app;
  state::AppState state{"/nonexistent/quillora-data", nullptr};
  RecordingEffects fx;
  DelayedJobs delayed;
  time::FakeClock clock;
  std::vector<Wait> waits;
  std::shared_ptr<RingWatch> watch = std::make_shared<RingWatch>(
      app, state, fx, delayed, clock, [this](std::chrono::milliseconds delay, std::function<void()> job) {
        // Nothing is started here. A job that asks for another wait appends to this vector while
        // it runs, which matters to anyone calling a stored job.
        waits.push_back({delay, std::move(job)});
        return true;
      });

  RingWatchTest() {
    watch->attach();
    app.on_page_process_gone(
        [this](const std::string& label, const platform::PageProcessGone&) { watch->page_process_gone(label); });
  }
  // This hook is reached through a free function and belongs to no fixture object, so it is
  // emptied to keep one test's watch out of the next.
  ~RingWatchTest() override { set_ring_card_watch({}); }

  // Chooses the opener by payload type. A ring that is put in the waiting line also returns text
  // and fails here, so tests open only rings that get a card at once. The assertion leaves this
  // helper, not the calling test.
  void open(const RingPayload& p) {
    auto failed = p.type == "emergency" ? open_emergency_window(app, state, p) : open_ring_window(app, state, p);
    ASSERT_FALSE(failed.has_value()) << *failed;
  }
  // The newest wait ends after `after` on the clock: its job runs and the main queue is pumped.
  void run_last_wait(std::chrono::nanoseconds after) {
    ASSERT_FALSE(waits.empty());
    // The clock moves first, since the job compares the time with its deadline to decide whether
    // to end the ring or wait again.
    clock.advance(after);
    // Copied, because the job may push a new wait and the vector may then move its elements,
    // destroying the function being run.
    Wait w = waits.back();
    w.job();
    app.pump();
  }
  // Runs on real time, not the fake clock: it pumps every 2 ms for up to 5 seconds and gives up
  // with false. A window already gone returns true at once.
  bool window_goes(std::string_view label) {
    const auto end = std::chrono::steady_clock::now() + 5s;
    while (app.has_window(label) && std::chrono::steady_clock::now() < end) {
      app.pump();
      std::this_thread::sleep_for(2ms);
    }
    return !app.has_window(label);
  }
};

// Each case runs its deadline twice. For the class, the job first runs at 30 seconds, finds the
// grace still left and asks for exactly that; run again after the grace, it ends the ring.
TEST_F(RingWatchTest, DeadlineEndsARingItsPageDidNotEndAsThePagesTimeOutWould) {
  struct Case {
    const char* name;
    RingPayload payload;
    std::chrono::seconds countdown;
    std::vector<std::string> effects;
  };
  const Case cases[] = {
      {"class", class_ring(), 30s, {kMissedClass, kMissedClassNotice}},
      {"call", call_ring(), 45s, {"notify Missed call | Front office called you."}},
      {"alert", alert_ring(), 60s, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Emptied so that index 0 is this case's first wait. The recorder is shared by all cases too,
    // so its counts are noted here and only the difference is compared.
    waits.clear();
    const int gone_before = fx.cards_gone.load();
    const std::size_t lines_before = fx.lines().size();
    open(c.payload);
    ASSERT_EQ(waits.size(), 1u);
    EXPECT_EQ(waits[0].delay, c.countdown + kRingDeadlineGrace) << "a little after the page's own countdown";

    // Early: the page still has the ring; nothing ends, and the wait is set again for the rest.
    run_last_wait(c.countdown);
    EXPECT_TRUE(state.current_ring.copy().has_value());
    ASSERT_EQ(waits.size(), 2u);
    EXPECT_EQ(waits[1].delay, kRingDeadlineGrace);

    run_last_wait(kRingDeadlineGrace);
    EXPECT_FALSE(state.current_ring.copy().has_value()) << "the ring is over";
    const auto lines = fx.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(lines_before), lines.end()), c.effects);
    EXPECT_EQ(fx.cards_gone.load() - gone_before, 1) << "the card going may bring back a class it pushed aside";
    EXPECT_TRUE(window_goes(kRingWindowLabel)) << "the card closes as after the page's time-out";
  }
}

// A deadline must act only on the card it was set for. The first half answers the ring before its
// deadline; the second replaces the card and then runs the old deadline.
TEST_F(RingWatchTest, DeadlineLeavesAnAnsweredRingAndANewerCardAlone) {
  open(class_ring());
  ASSERT_TRUE(answer_ring_card(app, state, fx, delayed, "decline"));
  run_last_wait(40s);
  EXPECT_EQ(fx.lines(), std::vector<std::string>{R"(ack {"event":"declined","key":"c5-s1","kind":"ring"})"});

  open(class_ring());
  // Kept as a copy because opening the call adds a newer wait, which is the one run_last_wait
  // would pick.
  const Wait first = waits.back();
  open(call_ring());  // takes the card; the class waits for it
  clock.advance(40s);
  first.job();  // the replaced card's deadline
  app.pump();
  // At 40 seconds the class is past its 30 while the call, with 45, still has time, so an ending
  // here could only come from the wrong deadline.
  ASSERT_TRUE(state.current_ring.copy().has_value()) << "the newer card keeps its ring";
  EXPECT_EQ(state.current_ring.copy()->title, "Front office");
  // Still just the decline from the first half: the replaced class is waiting, not missed.
  EXPECT_EQ(fx.lines().size(), 1u);
}

TEST_F(RingWatchTest, ACallHeldByADeadPageNoLongerKeepsTheNextClassOut) {
  open(call_ring());
  app.simulate_page_process_gone(std::string(kRingWindowLabel));  // shown again
  app.simulate_page_process_gone(std::string(kRingWindowLabel));  // and stopped again
  EXPECT_FALSE(state.current_ring.copy().has_value());
  EXPECT_EQ(fx.lines(), std::vector<std::string>{"notify Missed call | Front office called you."});
  // A refusal or a place in the waiting line would both come back as text, so an empty result
  // proves that the class got the card.
  EXPECT_EQ(open_ring_window(app, state, class_ring()), std::nullopt) << "not \"busy with a call\"";
}

// A card built ahead whose page stopped is never put up empty: its ring builds a new one.
TEST_F(RingWatchTest, ACardBuiltAheadWhosePageStopsIsBuiltAfreshByItsRing) {
  // The same payload is used for preparing and for ringing, so a changed payload cannot be the
  // reason for a fresh build.
  const RingPayload p = class_ring();
  prepare_ring_card(app, state, p);
  ASSERT_TRUE(app.has_window(kRingAheadLabel));
  app.simulate_page_process_gone(std::string(kRingAheadLabel));
  EXPECT_FALSE(app.has_window(kRingAheadLabel));
  EXPECT_TRUE(fx.lines().empty()) << "never seen, nothing to tell";
  app.clear_log();
  open(p);
  const auto log = app.log();
  // Putting up a card built ahead would log a relabel. The space at the end of the prefix below
  // matters: without it, "create ring-ahead" would match as well.
  EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("relabel", 0) == 0; }));
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("create ring ", 0) == 0; }));
}

// Traces one stop at 12 seconds: the new card gets 30 - 12 = 18 seconds and its wait is 18 plus
// the grace, which ends at the same moment as the first deadline. Two waits now exist, and only
// the newer may end the ring.
TEST_F(RingWatchTest, ACardWhosePageStopsIsShownAgainOnceWithWhatIsLeftOfItsRing) {
  open(class_ring());
  const std::uint64_t first = ring_window_generation();
  clock.advance(12s);
  app.simulate_page_process_gone(std::string(kRingWindowLabel));
  EXPECT_EQ(ring_window_generation(), first + 1) << "a new card, in a new page process";
  ASSERT_TRUE(app.has_window(kRingWindowLabel));
  ASSERT_TRUE(state.current_ring.copy().has_value());
  EXPECT_EQ(state.current_ring.copy()->timeout_sec, 18u) << "its countdown is what was left";
  EXPECT_TRUE(fx.lines().empty()) << "the ring still runs: nothing sent";
  EXPECT_EQ(waits.back().delay, 18s + kRingDeadlineGrace) << "the deadline stays where it was";

  // The first card's deadline finds a newer card; the new one's ends the ring on time.
  waits.front().job();
  app.pump();
  EXPECT_TRUE(state.current_ring.copy().has_value());
  run_last_wait(18s + kRingDeadlineGrace);
  // Both deadlines have run, yet the missed lines appear once.
  EXPECT_EQ(fx.lines(), (std::vector<std::string>{kMissedClass, kMissedClassNotice}));
}

// The ring ends inside the handling of the stopped page, as no stored wait is run here. With two
// stops, the first at 1 second brings a new card and the second ends the ring; with 1 second left,
// the first stop already ends it.
TEST_F(RingWatchTest, ACardWhosePageStopsTwiceOrNearItsEndEndsAsItsTimeOut) {
  struct Case {
    const char* name;
    std::chrono::seconds before_first;
    int deaths;
  };
  const Case cases[] = {
      {"stopped twice", 1s, 2},
      {"stopped with one second left", 29s, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t lines_before = fx.lines().size();
    open(class_ring());
    clock.advance(c.before_first);
    // The replacement card takes the same label, so the second pass stops the new page.
    for (int i = 0; i < c.deaths; ++i) app.simulate_page_process_gone(std::string(kRingWindowLabel));
    EXPECT_FALSE(state.current_ring.copy().has_value());
    const auto lines = fx.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin() + static_cast<long>(lines_before), lines.end()),
              (std::vector<std::string>{kMissedClass, kMissedClassNotice}));
    EXPECT_TRUE(window_goes(kRingWindowLabel)) << "never held on screen";
  }
  // A page that stops after its answer: the card is on its way out, nothing more happens.
  open(class_ring());
  ASSERT_TRUE(answer_ring_card(app, state, fx, delayed, "join", true));
  // Counted after the answer, so the answer's own lines are not taken for effects of the stopped
  // page.
  const std::size_t answered = fx.lines().size();
  app.simulate_page_process_gone(std::string(kRingWindowLabel));
  EXPECT_EQ(fx.lines().size(), answered);
}

// The announcement's screen goes like any card's: the class ring it covered comes back.
TEST_F(RingWatchTest, AnAnnouncementWhosePageStopsIsShownAgainThenNotified) {
  // The class gives up its card to the announcement, and each later stop is aimed at the emergency
  // label alone.
  open(class_ring());
  RingPayload p = announcement(std::string("0b6a8a5e-3a57-4a3e-9a4e-1f5a2b8c9d01"));
  open(p);
  ASSERT_EQ(state.waiting_rings.copy().size(), 1u) << "the class waits behind the announcement";
  app.simulate_page_process_gone(std::string(kEmergencyWindowLabel));
  EXPECT_TRUE(app.has_window(kEmergencyWindowLabel)) << "shown again";
  EXPECT_TRUE(state.current_emergency.copy().has_value());
  EXPECT_TRUE(fx.lines().empty());
  // A card that is shown again does not count as gone; only the final end below does.
  EXPECT_EQ(fx.cards_gone.load(), 0);

  app.simulate_page_process_gone(std::string(kEmergencyWindowLabel));
  // Checked without window_goes: the window is already gone when the simulated stop returns.
  EXPECT_FALSE(app.has_window(kEmergencyWindowLabel));
  EXPECT_FALSE(state.current_emergency.copy().has_value());
  EXPECT_EQ(fx.lines(), std::vector<std::string>{"notify Closed today | Rain"}) << "no acknowledgement: nobody saw it";
  EXPECT_EQ(fx.cards_gone.load(), 1) << "its end lets the class it covered come back";

  // A new announcement may be shown again once more.
  open(p);
  // This is the third stop for the same payload and key, and the screen still comes back: the one
  // extra showing is counted per opening, not per key.
  app.simulate_page_process_gone(std::string(kEmergencyWindowLabel));
  EXPECT_TRUE(app.has_window(kEmergencyWindowLabel));
}

// Zero means the default of 30; other values are held between 5 and 120, so 3 becomes 5 and 200
// becomes 120. The sample rings of 30, 45 and 60 seconds lie inside that range, which lets the
// deadline test use their own values.
TEST(RingCountdown, TheSecondsThePageCountsDown) {
  const struct {
    std::uint32_t given, counted;
  } cases[] = {{0, 30}, {3, 5}, {5, 5}, {45, 45}, {120, 120}, {200, 120}};
  for (const auto& c : cases) EXPECT_EQ(page_countdown_seconds(c.given), c.counted) << c.given;
}

}  // namespace
}  // namespace ql::shell
