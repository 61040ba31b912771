// The update status object and the busy test that keeps an install from interrupting a class.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/feed/feed.h"
#include "core/time/clock.h"
#include "core/time/instant.h"
#include "src/platform/headless/headless_app.h"
#include "src/shell/tray/records.h"
#include "src/shell/update/update_status.h"
#include "src/state/app_state.h"
#include "tests/unit/state/state_test_support.h"

namespace ql::shell {
namespace {

using platform::headless::HeadlessApp;
using time::Instant;

// 2025-03-10T09:00:00Z
const Instant kNow = Instant::from_unix(1741597200);

// One test's world: the headless app, the saved state, a clock that stands at kNow and the update
// record, which busy() and status() pass on to the functions under test. Members are built in the
// order written, so dir must stay above state, which takes its path, and state is gone again
// before the folder is.
struct Env {
  state::testing::TempDir dir;
  HeadlessApp app;
  state::AppState state{dir.path(), nullptr};
  time::FakeClock clock{kNow};
  Updates updates;

  // ASSERT_TRUE leaves only this helper, which is why it returns void: a window that could not be
  // made marks the test as failed, but the caller carries on.
  void open_window(const std::string& label) {
    platform::WindowSpec w;
    w.label = label;
    w.url = "ql-app://localhost/" + label + ".html";
    ASSERT_TRUE(app.create_window(w));
  }
  // Puts the feed and the clock offset in together, so that no reader sees one without the other.
  // The offset is how far the server runs ahead of the local clock, in milliseconds; a negative
  // one means it is behind.
  void set_feed(feed::Feed f, std::int64_t offset_ms = 0) {
    state.feed_cache.with([&](state::FeedCache& c) {
      c.feed = std::move(f);
      c.offset_ms = offset_ms;
    });
  }
  std::optional<std::string> busy() { return update_busy_reason(app, state, clock); }
  nlohmann::json status() { return update_status_json(app, state, updates, clock); }
};

// Negative seconds lie in the past: at(-60) is 08:59:00. The nanoseconds come on top of the
// seconds, so at(600, 1) is the first instant after the ten-minute mark.
Instant at(std::int64_t seconds_from_now, std::int32_t nanoseconds = 0) {
  return Instant::from_unix(kNow.seconds + seconds_from_now, nanoseconds);
}

// Only what the busy test is tried on can be chosen here; key and title are the same for every
// session, even for several in one feed. An end left out stays unset, which is a case of its own:
// the class then counts for 3600 s from its start.
feed::Session session(std::optional<std::string> action, std::string status, std::optional<Instant> start,
                      std::optional<Instant> end = std::nullopt) {
  feed::Session s;
  s.key = "s-1";
  s.title = "Physics";
  s.action = std::move(action);
  s.status = std::move(status);
  s.starts_at = start;
  s.ends_at = end;
  return s;
}

feed::Feed with_sessions(std::vector<feed::Session> sessions) {
  feed::Feed f;
  f.sessions = std::move(sessions);
  return f;
}

// The feed has no sessions, so a busy reason found with it alone can only come from the call's
// status.
feed::Feed with_call(std::string status) {
  feed::Feed f;
  feed::Call c;
  c.id = 7;
  c.status = std::move(status);
  f.call = c;
  return f;
}

// The ordinary upcoming class: joinable, scheduled, nine minutes away, no end given.
feed::Feed class_in_9_minutes() { return with_sessions({session("join", "scheduled", at(540))}); }

// One row of the table: setup changes a fresh Env, and want is the reason expected, with nullopt
// meaning that nothing holds an install back.
struct BusyCase {
  std::string name;
  std::function<void(Env&)> setup;
  std::optional<std::string> want;
};

// The order is the live page, then rings and calls, then classes. Rows that hold several at once
// pin it down, since each cause alone would give its own reason.
TEST(UpdateBusyReason, FirstMatchingReasonWins) {
  const std::optional<std::string> none;
  const std::string live = "live_page", ring = "ring_open", cls = "class_now";
  // The feed is captured by value because the setup runs long after this call has returned; a
  // reference to the parameter would dangle by then.
  auto feed_only = [](feed::Feed f, std::int64_t offset_ms = 0) {
    return [f, offset_ms](Env& e) { e.set_feed(f, offset_ms); };
  };
  auto one_session = [&](std::optional<std::string> action, std::string status, std::optional<Instant> start,
                         std::optional<Instant> end = std::nullopt) {
    return feed_only(with_sessions({session(std::move(action), std::move(status), start, end)}));
  };

  // Worked times: a class counts from 600 s before its start, that instant included, up to its
  // end, that instant excluded. The offset moves now: a start 660 s away with the server 120 s
  // ahead is 540 s away and counts; one 3900 s past with the server 600 s behind is 3300 s past,
  // still under 3600; one 540 s away with the server 120 s behind is 660 s away and does not.
  const std::vector<BusyCase> cases = {
      {"nothing held and no cached feed", [](Env&) {}, none},
      {"cached feed with nothing on", feed_only(feed::Feed{}), none},

      // What is on screen.
      {"live class page", [](Env& e) { e.state.live_page_open.set(true); }, live},
      {"live class page with a ring window open",
       [](Env& e) {
         e.state.live_page_open.set(true);
         e.open_window("ring");
       },
       live},
      {"live class page, held ring and a live call",
       [](Env& e) {
         // The ring and the call would each give ring_open, so this row fails if either is looked
         // at before the page.
         e.state.live_page_open.set(true);
         e.state.current_ring.set(ring::RingPayload{});
         e.set_feed(with_call("active"));
       },
       live},
      {"held ring", [](Env& e) { e.state.current_ring.set(ring::RingPayload{}); }, ring},
      {"held emergency with its window open",
       [](Env& e) {
         // An emergency needs both the record and its window, whereas a held ring or a ring window
         // is enough by itself.
         e.state.current_emergency.set(ring::RingPayload{});
         e.open_window("emergency");
       },
       ring},
      // Nothing cleared the record after its window went: installs must not wait for good.
      {"held emergency whose window is gone", [](Env& e) { e.state.current_emergency.set(ring::RingPayload{}); }, none},
      {"ring window without a held ring", [](Env& e) { e.open_window("ring"); }, ring},
      {"other windows only",
       [](Env& e) {
         // The emergency window is among these on purpose: with no emergency held it does not
         // count.
         e.open_window("main");
         e.open_window("side");
         e.open_window("emergency");
       },
       none},

      // Calls in the cached feed.
      {"call active", feed_only(with_call("active")), ring},
      {"call initiated", feed_only(with_call("initiated")), ring},
      {"call ringing", feed_only(with_call("ringing")), ring},
      {"call ended", feed_only(with_call("ended")), none},
      {"call missed", feed_only(with_call("missed")), none},
      {"call status compared exactly", feed_only(with_call("Active")), none},
      {"call without a status", feed_only(with_call("")), none},
      {"live call wins over a class",
       [](Env& e) {
         // This class alone gives class_now, so ring_open here shows that the call is looked at
         // first.
         feed::Feed f = class_in_9_minutes();
         f.call = with_call("ringing").call;
         e.set_feed(f);
       },
       ring},

      // Classes in the cached feed.
      {"join, scheduled, in 9 minutes, no end", feed_only(class_in_9_minutes()), cls},
      {"start action", one_session("start", "scheduled", at(540)), cls},
      {"status live", one_session("join", "live", at(-60)), cls},
      {"starts in exactly 10 minutes", one_session("join", "scheduled", at(600)), cls},
      {"starts 10 minutes and 1 ns away", one_session("join", "scheduled", at(600, 1)), none},
      {"starts in 11 minutes", one_session("join", "scheduled", at(660)), none},
      {"no end, 3599 s after start", one_session("join", "scheduled", at(-3599)), cls},
      {"no end, at start + 3600 s", one_session("join", "scheduled", at(-3600)), none},
      {"end given, 90 minutes into a 2-hour class", one_session("join", "live", at(-5400), at(1800)), cls},
      {"end given, at the end", one_session("join", "live", at(-5400), at(0)), none},
      {"end before the lead time", one_session("join", "scheduled", at(300), at(-1)), none},
      {"completed", one_session("join", "completed", at(540)), none},
      {"ended", one_session("join", "ended", at(-60)), none},
      {"cancelled", one_session("join", "cancelled", at(540)), none},
      {"watch action", one_session("watch", "scheduled", at(540)), none},
      {"no action", one_session(std::nullopt, "scheduled", at(540)), none},
      {"action compared exactly", one_session("Join", "scheduled", at(540)), none},
      {"no start time", one_session("join", "scheduled", std::nullopt, at(600)), none},
      {"one running class among others",
       feed_only(with_sessions({session("join", "scheduled", at(7200)), session("watch", "live", at(-60)),
                                session("start", "scheduled", at(120))})),
       cls},

      // The server's clock, not the local one, decides.
      {"server 2 minutes ahead brings an 11-minute class into the lead time",
       feed_only(with_sessions({session("join", "scheduled", at(660))}), 120'000), cls},
      {"server 10 minutes behind keeps a 65-minute-old class running",
       feed_only(with_sessions({session("join", "live", at(-3900))}), -600'000), cls},
      {"server 2 minutes behind keeps a 9-minute class out of the lead time",
       feed_only(class_in_9_minutes(), -120'000), none},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new Env for each row keeps windows and held rings of one case out of the next.
    Env e;
    c.setup(e);
    EXPECT_EQ(e.busy(), c.want);
  }
}

TEST(UpdateBusyReason, FollowsTheClock) {
  Env e;
  e.set_feed(class_in_9_minutes());
  EXPECT_EQ(e.busy(), std::optional<std::string>("class_now"));
  // 540 s bring the clock to the start and 3600 s more to the first instant at which a class
  // without an end no longer counts. The feed is not touched, so the reason has to be worked out
  // anew at each call.
  e.clock.advance(std::chrono::seconds(540 + 3600));
  EXPECT_EQ(e.busy(), std::nullopt);
}

TEST(UpdateStatusJson, RightAfterStartEverythingIsEmpty) {
  Env e;
  // Comparing the whole text also pins that empty values are written as null and not left out, and
  // that no other member appears. The keys come out in alphabetical order, as nlohmann::json sorts
  // them.
  EXPECT_EQ(e.status().dump(), R"({"busy":null,"checkedAt":null,"notes":null,"status":"idle","version":null})");
}

TEST(UpdateStatusJson, CarriesTheRecordAndTheBusyReason) {
  Env e;
  e.updates.state.with([](UpdateStatus& u) {
    u.status = "ready";
    u.version = "0.2.0";
    u.notes = "Faster start.\nÜrdu notes";
    u.checked_at = kNow;
    u.bytes = std::vector<std::uint8_t>(16, 0xAB);
  });
  e.state.live_page_open.set(true);
  // The line break is escaped, while Ü goes out as its two UTF-8 bytes, C3 9C. The second escape
  // ends there only because r is no hex digit; a letter from a to f would be read as part of it.
  EXPECT_EQ(e.status().dump(),
            "{\"busy\":\"live_page\",\"checkedAt\":\"2025-03-10T09:00:00Z\",\"notes\":\"Faster start.\\n\xC3\x9Crdu "
            "notes\",\"status\":\"ready\",\"version\":\"0.2.0\"}");
  // The package stays where it is.
  EXPECT_EQ(e.updates.state.with([](const UpdateStatus& u) { return u.bytes->size(); }), 16u);
}

TEST(UpdateStatusJson, CheckTimeHasAFractionOnlyWhenItIsNotZero) {
  struct Case {
    Instant t;
    std::string want;
  };
  // The fraction is written in groups of three digits, as many as the value needs: half a second
  // gives .500, 123456 microseconds .123456 and a single nanosecond all nine digits.
  const std::vector<Case> cases = {
      {at(0), "2025-03-10T09:00:00Z"},
      {at(0, 500'000'000), "2025-03-10T09:00:00.500Z"},
      {at(0, 123'456'000), "2025-03-10T09:00:00.123456Z"},
      {at(0, 1), "2025-03-10T09:00:00.000000001Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    Env e;
    e.updates.state.with([&](UpdateStatus& u) {
      u.status = "none";
      u.checked_at = c.t;
    });
    const nlohmann::json j = e.status();
    EXPECT_EQ(j.at("checkedAt"), c.want);
    EXPECT_EQ(j.at("status"), "none");
    // at() throws on a missing key, so the member has to be there and be null.
    EXPECT_EQ(j.at("version"), nullptr);
    EXPECT_EQ(j.at("notes"), nullptr);
  }
}

// A worker builds the object while a ring window is open: the window lookup has to wait for the
// main thread, and the main thread must still be able to take the update record's lock then
// (the update_state command and the tray do), or both would wait for ever.
TEST(UpdateStatusJson, WorkerWaitingForTheWindowListDoesNotHoldTheRecord) {
  Env e;
  e.open_window("ring");
  e.updates.state.with([](UpdateStatus& u) { u.status = "downloading"; });

  std::atomic<bool> done{false};
  // A plain object is enough: the worker alone writes it, and it is read only after the join.
  nlohmann::json from_worker;
  std::thread worker([&] {
    from_worker = e.status();
    done = true;
  });
  // Give the worker time to reach the window lookup, which only a pump can answer.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  std::atomic<bool> locked{false};
  // The lock is tried on a thread of its own, so that a record held for too long shows as a failed
  // check and does not hang the main thread, which has to pump later.
  std::thread probe([&] { e.updates.state.with([&](UpdateStatus&) { locked = true; }); });
  // No pump may run during this wait: it would answer the worker's window lookup, and a lock held
  // across that lookup would be let go unnoticed.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (!locked && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // EXPECT and not ASSERT, since returning here would destroy two threads not yet joined, which
  // ends the whole program.
  EXPECT_TRUE(locked) << "the record stayed locked while the worker waited for the main thread";

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Pumping answers the worker's lookup. It goes on until both threads have finished their work,
  // because the joins below pump nothing.
  while ((!done || !locked) && std::chrono::steady_clock::now() < deadline) {
    e.app.pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  worker.join();
  probe.join();
  EXPECT_EQ(from_worker.at("busy"), "ring_open");
  EXPECT_EQ(from_worker.at("status"), "downloading");
}

}  // namespace
}  // namespace ql::shell
