// history.json and scheduler.json: exact bytes of the empty and full forms, round trips, the
// faults that make a file unusable (empty memory at start-up) and the savers.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <string_view>
#include <vector>

#include "core/time/rfc3339.h"
#include "src/state/app_state.h"
#include "src/state/history_files.h"
#include "unit/state/state_test_support.h"

namespace ql::state {
namespace {

using history::Item;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

time::Instant at(std::string_view text) { return *time::parse_rfc3339(text); }

constexpr std::string_view kEmptyHistory = R"({
  "items": []
})";

constexpr std::string_view kFullHistory = R"({
  "items": [
    {
      "key": "c12-20240501T1000Z-s901",
      "classId": 12,
      "sessionId": 18446744073709551615,
      "title": "Urdu \"ادب\"",
      "teacher": "Ms. Rana",
      "childId": 901,
      "childName": "Zara",
      "startsAt": "2024-05-01T10:00:00Z",
      "endsAt": "2024-05-01T11:00:00.500Z",
      "status": "ended",
      "action": "join",
      "joinedAt": "2024-05-01T10:01:02.000003Z",
      "serverStatus": "late"
    },
    {
      "key": "",
      "classId": null,
      "sessionId": null,
      "title": "",
      "teacher": null,
      "childId": null,
      "childName": null,
      "startsAt": null,
      "endsAt": null,
      "status": "",
      "action": null,
      "joinedAt": null,
      "serverStatus": null
    }
  ]
})";

std::vector<Item> full_items() {
  Item a;
  a.key = "c12-20240501T1000Z-s901";
  a.class_id = 12;
  a.session_id = 18446744073709551615ull;
  a.title = "Urdu \"\xD8\xA7\xD8\xAF\xD8\xA8\"";
  a.teacher = "Ms. Rana";
  a.child_id = 901;
  a.child_name = "Zara";
  a.starts_at = at("2024-05-01T10:00:00Z");
  a.ends_at = at("2024-05-01T11:00:00.5Z");
  a.status = "ended";
  a.action = "join";
  a.joined_at = at("2024-05-01T10:01:02.000003Z");
  a.server_status = "late";
  return {a, Item{}};
}

constexpr std::string_view kEmptyScheduler = R"({
  "fired": {},
  "ringing_call": null,
  "alerts_primed": false,
  "account": null,
  "unanswered": []
})";

constexpr std::string_view kFullScheduler = R"({
  "fired": {
    "A": -5,
    "a": 9223372036854775807,
    "c12-20240501T1000Z:remind": 1714557600,
    "é": 0
  },
  "ringing_call": 77,
  "alerts_primed": true,
  "account": "9f86d081",
  "unanswered": [
    {
      "key": "ring:c12-20240501T1000Z",
      "shown": false
    },
    {
      "key": "alert:al-1",
      "shown": true
    }
  ]
})";

Scheduler full_scheduler() {
  Scheduler s;
  // Recorded in another order than the file lists them: the file sorts by the keys' bytes.
  s.fired["\xC3\xA9"] = 0;
  s.fired["c12-20240501T1000Z:remind"] = 1714557600;
  s.fired["a"] = INT64_MAX;
  s.fired["A"] = -5;
  s.ringing_call = 77;
  s.alerts_primed = true;
  s.account = "9f86d081";
  // In the order they were handed over, not sorted.
  s.unanswered = {{"ring:c12-20240501T1000Z", false}, {"alert:al-1", true}};
  return s;
}

struct FaultCase {
  const char* name;
  const char* text;
};

// ---- history.json

TEST(StateHistoryFile, EmptyAndFullFormsAreExactAndRoundTrip) {
  EXPECT_EQ(history_to_text({}), kEmptyHistory);
  EXPECT_EQ(history_to_text(full_items()), kFullHistory);
  auto back = read_history_items(kFullHistory);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, full_items());
}

TEST(StateHistoryFile, ReadsWhatIsThereWithoutReordering) {
  auto empty_object = read_history_items("{}");
  ASSERT_TRUE(empty_object.ok());
  EXPECT_TRUE(empty_object->empty());

  // Out of start order and with unknown members: taken as they are.
  auto items = read_history_items(R"({"x": 1, "items": [
      {"key": "late", "startsAt": "2024-05-02T10:00:00Z", "extra": {"y": [1]}},
      {"key": "early", "startsAt": "2024-05-01T10:00:00Z", "classId": 3}]})");
  ASSERT_TRUE(items.ok()) << items.error();
  ASSERT_EQ(items->size(), 2u);
  EXPECT_EQ((*items)[0].key, "late");
  EXPECT_EQ((*items)[0].title, "");  // no title: an empty one
  EXPECT_EQ((*items)[1].class_id, 3u);
}

TEST(StateHistoryFile, FaultsMakeTheWholeFileUnusable) {
  const FaultCase cases[] = {
      {"negative class id", R"({"items": [{"key": "a"}, {"classId": -1}]})"},
      {"fractional session id", R"({"items": [{"sessionId": 1.5}]})"},
      {"number for a title", R"({"items": [{"title": 5}]})"},
      {"null for a text", R"({"items": [{"status": null}]})"},
      {"time that is not RFC 3339", R"({"items": [{"startsAt": "01/05/2024"}]})"},
      {"repeated member in an item", R"({"items": [{"key": "a", "key": "b"}]})"},
      {"repeated items", R"({"items": [], "items": []})"},
      {"items not a list", R"({"items": {}})"},
      {"item not an object", R"({"items": [true]})"},
      {"text after the object", R"({"items": []} [])"},
      {"not JSON", "items"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_history_items(c.text).ok());
    write_file(dir.path() / "history.json", c.text);
    EXPECT_TRUE(load_history(dir.path()).empty());
  }
  std::filesystem::remove(dir.path() / "history.json");
  EXPECT_TRUE(load_history(dir.path()).empty());
  write_file(dir.path() / "history.json", kFullHistory);
  EXPECT_EQ(load_history(dir.path()), full_items());
}

TEST(StateHistoryFile, SaveWritesTheStoredHistoryNeverTheDemoOne) {
  TempDir dir;
  AppState state(dir.path(), nullptr);
  save_history(state);
  EXPECT_EQ(read_file(dir.path() / "history.json"), kEmptyHistory);

  state.history.set(full_items());
  state.demo_history_items.set(std::vector<Item>(5));
  save_history(state);
  EXPECT_EQ(read_file(dir.path() / "history.json"), kFullHistory);

  std::filesystem::create_directory(dir.path() / "history.tmp");
  state.history.set({});
  save_history(state);
  EXPECT_EQ(read_file(dir.path() / "history.json"), kFullHistory);
}

// ---- changing the stored history

Item keyed(std::string key) {
  Item item;
  item.key = std::move(key);
  item.starts_at = at("2026-11-10T08:00:00Z");
  return item;
}

// The change appends one item; it runs on a copy, with the history lock free.
bool append_fresh(std::vector<Item>& items) {
  items.push_back(keyed("fresh"));
  return true;
}

// Runs `fn` on another thread, as the snapshot or another writer would, while a change runs;
// false when it has not finished within a generous while (it waits for the history lock).
// The thread is kept in `threads` so that a waiting one is joined after the change, not in it.
template <class F>
bool meanwhile(std::vector<std::future<void>>& threads, F fn) {
  threads.push_back(std::async(std::launch::async, std::move(fn)));
  return threads.back().wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

TEST(StateUpdateHistory, ReadersSeeTheWholeOldListWhileTheChangeRuns) {
  TempDir dir;
  AppState state(dir.path(), nullptr);
  state.history.set({keyed("old")});
  std::vector<Item> seen;
  std::vector<std::future<void>> threads;
  const bool changed = update_history(state, [&](std::vector<Item>& items) {
    items.push_back(keyed("half-done"));
    // A snapshot meanwhile must neither wait for the change nor see a part of it.
    EXPECT_TRUE(meanwhile(threads, [&] { seen = state.history.copy(); })) << "a reader waited for the change";
    return append_fresh(items);
  });
  threads.clear();
  EXPECT_TRUE(changed);
  EXPECT_EQ(seen, std::vector<Item>{keyed("old")});
  EXPECT_EQ(state.history.copy(), (std::vector<Item>{keyed("old"), keyed("half-done"), keyed("fresh")}));
}

// Another writer (a class opened from the program records when it was joined) changes the
// list while the change runs outside the lock, on `writes` of its runs: the write is kept and
// the change runs again on the newer list; past three such runs it runs with the lock held.
TEST(StateUpdateHistory, WritesMeanwhileAreKeptAndTheChangeRunsAgain) {
  struct Case {
    int writes;
    int runs;
  };
  const time::Instant joined = at("2026-11-10T08:00:00Z");
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 3}, Case{3, 4}}) {
    SCOPED_TRACE(c.writes);
    TempDir dir;
    AppState state(dir.path(), nullptr);
    state.history.set({keyed("old")});
    int runs = 0;
    std::vector<std::future<void>> threads;
    const bool changed = update_history(state, [&](std::vector<Item>& items) {
      const int run = ++runs;
      if (run <= c.writes) {
        EXPECT_TRUE(meanwhile(threads, [&state, &joined, run] {
          state.history.with([&](std::vector<Item>& stored) { stored[0].joined_at = time::add_seconds(joined, run); });
        })) << "a writer waited for the change";
      }
      return append_fresh(items);
    });
    threads.clear();
    EXPECT_TRUE(changed);
    EXPECT_EQ(runs, c.runs);
    std::vector<Item> expected{keyed("old"), keyed("fresh")};
    if (c.writes > 0) expected[0].joined_at = time::add_seconds(joined, c.writes);
    EXPECT_EQ(state.history.copy(), expected);
  }
}

TEST(StateUpdateHistory, AChangeThatIsNoLongerWantedOrChangesNothingIsNotPutInPlace) {
  TempDir dir;
  AppState state(dir.path(), nullptr);
  state.history.set({keyed("old")});
  // A sign-out while the change runs: the account it was for is gone.
  const std::uint64_t generation = state.account_generation();
  std::vector<std::future<void>> threads;
  EXPECT_FALSE(update_history(
      state,
      [&](std::vector<Item>& items) {
        EXPECT_TRUE(meanwhile(threads, [&state] {
          (void)start_new_account(state, std::nullopt);
          state.history.set({});
        })) << "the sign-out waited for the change";
        return append_fresh(items);
      },
      [&] { return state.is_current_generation(generation); }));
  threads.clear();
  EXPECT_TRUE(state.history.copy().empty());

  // Already signed out before it began: the change does not even run.
  int runs = 0;
  EXPECT_FALSE(update_history(
      state, [&](std::vector<Item>& items) { return ++runs, append_fresh(items); },
      [&] { return state.is_current_generation(generation); }));
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(state.history.copy().empty());

  state.history.set({keyed("old")});
  EXPECT_FALSE(update_history(state, [](std::vector<Item>& items) {
    items.push_back(keyed("dropped: the change says it changed nothing"));
    return false;
  }));
  EXPECT_EQ(state.history.copy(), std::vector<Item>{keyed("old")});
}

// ---- scheduler.json

TEST(StateSchedulerFile, EmptyAndFullFormsAreExactAndRoundTrip) {
  EXPECT_EQ(scheduler_to_text(Scheduler{}), kEmptyScheduler);
  EXPECT_EQ(scheduler_to_text(full_scheduler()), kFullScheduler);
  auto back = read_scheduler_state(kFullScheduler);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, full_scheduler());
}

TEST(StateSchedulerFile, OptionalMembersAndRepeatedFiredKeys) {
  auto only_fired = read_scheduler_state(R"({"fired": {"k": 5}})");
  ASSERT_TRUE(only_fired.ok()) << only_fired.error();
  EXPECT_EQ(only_fired->fired, (schedule::FiredMap{{"k", 5}}));
  EXPECT_FALSE(only_fired->ringing_call.has_value());
  EXPECT_FALSE(only_fired->alerts_primed);
  EXPECT_FALSE(only_fired->account.has_value());

  // Inside `fired` the later value of a repeated key counts.
  auto twice = read_scheduler_state(R"({"fired": {"k": 5, "j": 1, "k": 9}, "ringing_call": null})");
  ASSERT_TRUE(twice.ok()) << twice.error();
  EXPECT_EQ(twice->fired, (schedule::FiredMap{{"j", 1}, {"k", 9}}));
}

TEST(StateSchedulerFile, FaultsGiveTheEmptyMemory) {
  const FaultCase cases[] = {
      {"no fired", R"({"ringing_call": 5, "alerts_primed": true})"},
      {"fired is null", R"({"fired": null})"},
      {"fired is a list", R"({"fired": [1]})"},
      {"fractional expiry", R"({"fired": {"k": 1.0}})"},
      {"expiry beyond 64 bits", R"({"fired": {"k": 9223372036854775808}})"},
      {"text expiry", R"({"fired": {"k": "1"}})"},
      {"null primed", R"({"fired": {}, "alerts_primed": null})"},
      {"negative call", R"({"fired": {}, "ringing_call": -3})"},
      {"repeated member", R"({"fired": {}, "alerts_primed": true, "alerts_primed": false})"},
      {"repeated fired", R"({"fired": {}, "fired": {}})"},
      {"numeric account", R"({"fired": {}, "account": 7})"},
      {"text after the object", R"({"fired": {}},)"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_scheduler_state(c.text).ok());
    write_file(dir.path() / "scheduler.json", c.text);
    EXPECT_EQ(load_scheduler_state(dir.path()), Scheduler{});
  }
  write_file(dir.path() / "scheduler.json", kFullScheduler);
  EXPECT_EQ(load_scheduler_state(dir.path()), full_scheduler());
}

TEST(StateSchedulerFile, SaveReplacesTheFile) {
  TempDir dir;
  AppState state(dir.path(), nullptr);
  state.scheduler.set(full_scheduler());
  save_scheduler_state(state);
  EXPECT_EQ(read_file(dir.path() / "scheduler.json"), kFullScheduler);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "scheduler.tmp"));
  state.scheduler.set(Scheduler{});
  save_scheduler_state(state);
  EXPECT_EQ(read_file(dir.path() / "scheduler.json"), kEmptyScheduler);
}

}  // namespace
}  // namespace ql::state
