/*
 * Runs a mutex-guarded value and a one-permit wake-up object under real threads, checking results
 * that come out wrong if an update, a signal or a stop is lost. The value is reached by callback,
 * by scoped guard or by whole-value calls, and these must exclude one another. A signal sent while
 * nobody waits is kept for the next wait, so no test depends on exact timing between the two
 * sides.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/sync/locked.h"
#include "core/sync/wake_poller.h"

namespace ql {
namespace {

using namespace std::chrono_literals;

TEST(Locked, ConcurrentUpdatesAreNotLost) {
  // A map's insert is not atomic: without the lock, concurrent updates corrupt or lose counts.
  Locked<std::map<int, long>> counts;
  constexpr int kThreads = 4;
  constexpr int kRounds = 20000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&counts, t] {
      for (int i = 0; i < kRounds; ++i) {
        if (i % 2 == 0) {
          // Even rounds use the callback and odd rounds the guard, so both ways in must take the
          // same lock. Keys 0 to 6 are shared by the threads.
          counts.with([&](auto& m) { ++m[i % 7]; });
        } else {
          auto guard = counts.lock();
          ++(*guard)[t + 100];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  const auto snapshot = counts.copy();
  long total = 0;
  for (const auto& [key, value] : snapshot) total += value;
  EXPECT_EQ(total, long{kThreads} * kRounds);
  // Only thread 0 writes key 100, on its odd rounds: 20000 / 2 = 10000.
  EXPECT_EQ(snapshot.at(100), kRounds / 2);
}

TEST(Locked, CopySetExchangeAndResults) {
  Locked<std::string> text(std::string("a"));
  text.set("b");
  EXPECT_EQ(text.exchange("c"), "b");
  EXPECT_EQ(text.copy(), "c");
  EXPECT_EQ(text.with([](const std::string& s) { return s.size(); }), 1u);
  const Locked<std::string>& view = text;
  EXPECT_EQ(view.lock()->size(), 1u);
  EXPECT_EQ(view.with([](const std::string& s) { return s + "!"; }), "c!");
}

TEST(Locked, GuardHoldsTheLockUntilReleased) {
  Locked<int> value(0);
  std::atomic<bool> writer_done{false};
  // Declared outside the block so the join comes after the guard is gone; joining while holding it
  // would deadlock.
  std::thread writer;
  {
    auto guard = value.lock();
    writer = std::thread([&] {
      value.set(2);
      writer_done = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(writer_done.load());  // blocked behind our guard
    *guard = 1;
  }
  writer.join();
  EXPECT_EQ(value.copy(), 2);
}

TEST(WakePoller, SignalBeforeWaitEndsItAtOnce) {
  WakePoller p;
  p.signal();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(p.wait_for(1h));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
}

TEST(WakePoller, SignalsCollapseIntoOnePermit) {
  WakePoller p;
  p.signal();
  p.signal();
  p.signal();
  EXPECT_TRUE(p.wait_for(1h));
  EXPECT_FALSE(p.wait_for(1ms));  // the other two signals were the same permit
}

TEST(WakePoller, TimeoutWithoutSignal) {
  WakePoller p;
  EXPECT_FALSE(p.wait_for(0ms));
  EXPECT_FALSE(p.wait_for(5ms));
  EXPECT_FALSE(p.wait_for(-5ms));
}

TEST(WakePoller, SignalFromAnotherThreadWakesAWaiter) {
  WakePoller p;
  std::atomic<bool> woke{false};
  std::thread waiter([&] { woke = p.wait_for(1h); });
  // Makes it likely that the waiter is already blocked. If it is not, the kept permit still ends
  // its wait.
  std::this_thread::sleep_for(20ms);
  p.signal();
  waiter.join();  // would hang for an hour if the wake-up were lost
  EXPECT_TRUE(woke.load());
  EXPECT_FALSE(p.clear());  // consumed by the waiter
}

TEST(WakePoller, StopRequestEndsTheWait) {
  WakePoller p;
  std::stop_source stop;
  // Starts true, so the false checked below can only come from the wait.
  std::atomic<bool> result{true};
  std::thread waiter([&] { result = p.wait_for(1h, stop.get_token()); });
  std::this_thread::sleep_for(20ms);
  stop.request_stop();
  waiter.join();
  EXPECT_FALSE(result.load());

  // Already stopped: returns without waiting.
  EXPECT_FALSE(p.wait_for(1h, stop.get_token()));
}

TEST(WakePoller, JthreadLoopStopsPromptly) {
  WakePoller p;
  std::atomic<int> wakes{0};
  {
    std::jthread loop([&](std::stop_token st) {
      while (!st.stop_requested()) {
        // A wait ended by the stop returns false and is not counted, which keeps the total at 1.
        if (p.wait_for(1h, st)) ++wakes;
      }
    });
    p.signal();
    while (wakes.load() == 0) std::this_thread::sleep_for(1ms);
  }  // destructor requests stop and joins; a missed stop would hang here
  EXPECT_EQ(wakes.load(), 1);
}

TEST(WakePoller, ClearDropsAPendingPermit) {
  WakePoller p;
  EXPECT_FALSE(p.clear());
  p.signal();
  EXPECT_TRUE(p.clear());
  EXPECT_FALSE(p.wait_for(1ms));
}

}  // namespace
}  // namespace ql
