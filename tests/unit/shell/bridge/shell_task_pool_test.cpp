/*
 * Runs small tasks on the worker pool to pin three promises: no more run together than it has
 * workers, an exception leaves its worker alive, and shutdown finishes queued work before later
 * tasks are refused.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "src/shell/bridge/task_pool.h"

namespace ql::shell {
namespace {

TEST(ShellTaskPool, RunsTasksConcurrentlyUpToItsSize) {
  TaskPool pool(3);
  std::atomic<int> inside{0};
  std::atomic<int> peak{0};
  std::atomic<int> done{0};
  for (int i = 0; i < 9; ++i) {
    ASSERT_TRUE(pool.spawn([&] {
      int now = ++inside;
      int p = peak.load();
      // A failed exchange reloads p, so the loop ends once another worker has stored a peak at
      // least as high as now.
      while (now > p && !peak.compare_exchange_weak(p, now)) {
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      --inside;
      ++done;
    }));
  }
  pool.shutdown();  // drains the queue first
  EXPECT_EQ(done.load(), 9);
  EXPECT_GE(peak.load(), 2);
  EXPECT_LE(peak.load(), 3);
}

TEST(ShellTaskPool, AThrowingTaskDoesNotStopItsWorker) {
  TaskPool pool(1);
  std::promise<void> ran;
  ASSERT_TRUE(pool.spawn([] { throw std::runtime_error("x"); }));
  ASSERT_TRUE(pool.spawn([&] { ran.set_value(); }));
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(ShellTaskPool, RefusesTasksAfterShutdown) {
  TaskPool pool(2);
  pool.shutdown();
  EXPECT_FALSE(pool.spawn([] {}));
}

}  // namespace
}  // namespace ql::shell
