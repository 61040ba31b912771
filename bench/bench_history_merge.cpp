// Merging a large feed into the history while the history lock would be held: 40,000 sessions,
// each with an attendance mark, into a history that already holds the first half of them (so
// half are replaced in place, half appended, and every mark finds its item). The reference is a
// plain copy of the same list, the least any merge that compares before and after must do.
//
// The stored history (600 items, as a merge leaves it, or 20,000) is merged as the poller does
// it (`update_history`: on a copy, the lock held only to copy and to put the result in place)
// and, for comparison, with the lock held throughout. A reader thread takes the lock over and
// over meanwhile, as snapshots do: its longest wait is the longest time the merge held the
// lock, plus the reader's own delay in being run again, which the last reference (the same
// merge into a list of its own, the lock never taken) shows on its own.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/feed/feed.h"
#include "core/history/history.h"
#include "core/time/rfc3339.h"
#include "src/state/app_state.h"
#include "src/state/history_files.h"

namespace {

using ql::time::Instant;

Instant at(const char* text) { return *ql::time::parse_rfc3339(text); }

ql::feed::Feed make_feed(int sessions) {
  ql::feed::Feed feed;
  feed.v = 1;
  feed.attendance.emplace();
  const Instant first = at("2026-08-01T00:00:00Z");
  for (int i = 0; i < sessions; ++i) {
    ql::feed::Session s;
    const Instant start{first.seconds + static_cast<std::int64_t>(i) * 240, 0};
    s.class_id = 100 + static_cast<std::uint64_t>(i % 97);
    s.starts_at = start;
    s.ends_at = Instant{start.seconds + 2700, 0};
    s.key = "c" + std::to_string(*s.class_id) + "-" + ql::history::format_compact_time(start) + "-n" + std::to_string(i);
    s.title = "Tajweed level " + std::to_string(i % 5);
    s.status = "ended";
    s.action = "join";
    ql::feed::AttendanceMark mark;
    mark.key = s.key;
    mark.class_id = s.class_id;
    mark.starts_at = start;
    mark.status = i % 4 == 0 ? "late" : "present";
    feed.attendance->marks.push_back(std::move(mark));
    feed.sessions.push_back(std::move(s));
  }
  return feed;
}

struct Input {
  ql::feed::Feed feed;
  std::vector<ql::history::Item> history;
};

const Input& input(int sessions) {
  static const Input in = [sessions] {
    Input i;
    i.feed = make_feed(sessions);
    for (int k = 0; k < sessions / 2; ++k) i.history.push_back(ql::history::history_item_from_session(i.feed.sessions[k]));
    return i;
  }();
  return in;
}

const Instant kNow = at("2026-11-10T08:00:00Z");

void BM_merge_40000_sessions_with_marks(benchmark::State& state) {
  const Input& in = input(40000);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<ql::history::Item> items = in.history;
    state.ResumeTiming();
    benchmark::DoNotOptimize(ql::history::merge_feed_into_history(items, in.feed, kNow));
    benchmark::DoNotOptimize(items.data());
  }
  state.SetItemsProcessed(state.iterations() * 40000);
}
BENCHMARK(BM_merge_40000_sessions_with_marks)->Unit(benchmark::kMillisecond);

void BM_reference_copy_of_the_history(benchmark::State& state) {
  const Input& in = input(40000);
  for (auto _ : state) {
    std::vector<ql::history::Item> items = in.history;
    benchmark::DoNotOptimize(items.data());
  }
}
BENCHMARK(BM_reference_copy_of_the_history)->Unit(benchmark::kMillisecond);

// Takes the history lock over and over, as snapshots do, and keeps the longest wait for it.
class Reader {
 public:
  explicit Reader(ql::state::AppState& state)
      : thread_([this, &state] {
          while (!stop_.load()) {
            const auto asked = std::chrono::steady_clock::now();
            { auto held = state.history.lock(); }
            const auto waited = std::chrono::steady_clock::now() - asked;
            longest_ = std::max(longest_.load(), std::chrono::duration<double, std::milli>(waited).count());
            std::this_thread::sleep_for(std::chrono::microseconds(50));
          }
        }) {}
  ~Reader() { finish(); }
  // Stops the reader once its last wait has been counted; gives the longest wait.
  double finish() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    return longest_.load();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> longest_{0};
  std::thread thread_;
};

template <class Merge>
void merge_stored_history(benchmark::State& state, Merge merge) {
  const Input& in = input(40000);
  // The stored history as a merge leaves it (its 600 latest items), or the first half of the
  // sessions (a file never pruned): the lock is held to copy and compare it.
  const auto stored_items = static_cast<std::size_t>(state.range(0));
  const std::vector<ql::history::Item> stored(in.history.end() - static_cast<std::ptrdiff_t>(stored_items),
                                              in.history.end());
  ql::state::AppState app(std::filesystem::temp_directory_path(), nullptr);
  Reader reader(app);
  for (auto _ : state) {
    state.PauseTiming();
    app.history.set(stored);
    state.ResumeTiming();
    benchmark::DoNotOptimize(merge(app, in.feed));
  }
  state.counters["longest_lock_wait_ms"] = reader.finish();
}

void BM_stored_merge_lock_held_to_copy_and_swap(benchmark::State& state) {
  merge_stored_history(state, [](ql::state::AppState& app, const ql::feed::Feed& feed) {
    return ql::state::update_history(
        app, [&](std::vector<ql::history::Item>& items) { return ql::history::merge_feed_into_history(items, feed, kNow); });
  });
}
BENCHMARK(BM_stored_merge_lock_held_to_copy_and_swap)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(600)->Arg(20000);

void BM_reference_stored_merge_lock_held_throughout(benchmark::State& state) {
  merge_stored_history(state, [](ql::state::AppState& app, const ql::feed::Feed& feed) {
    return app.history.with(
        [&](std::vector<ql::history::Item>& items) { return ql::history::merge_feed_into_history(items, feed, kNow); });
  });
}
BENCHMARK(BM_reference_stored_merge_lock_held_throughout)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(600)->Arg(20000);

void BM_reference_merge_lock_never_taken(benchmark::State& state) {
  merge_stored_history(state, [](ql::state::AppState& app, const ql::feed::Feed& feed) {
    (void)app;
    std::vector<ql::history::Item> items = input(40000).history;
    return ql::history::merge_feed_into_history(items, feed, kNow);
  });
}
BENCHMARK(BM_reference_merge_lock_never_taken)->Unit(benchmark::kMillisecond)->Iterations(5)->Arg(600);

}  // namespace
