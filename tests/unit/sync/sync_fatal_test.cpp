/*
 * Checks how the program dies: fatal() and the terminate handler pass a message and a location to
 * the installed crash hook, then end the process with SIGABRT. Each death case installs its hook
 * inside the child process, so nothing carries over to the next test. The hooks write to stderr,
 * and the matched text shows which of them ran, in what order and how often. The last test stays
 * in this process and covers the location text and the per-thread log lock flag.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/sync/fatal.h"

namespace ql {
namespace {

// Death tests run the statement in a child process; the hook writes to stderr, which the
// test matches. "$" anchors at the end of everything written, so nothing may follow.
void print_hook(std::string_view message, std::string_view location) {
  // A string_view need not end in a null byte, so the length is passed as the precision, which
  // printf takes as an int.
  std::fprintf(stderr, "hook: %.*s @ %.*s\n", static_cast<int>(message.size()), message.data(),
               static_cast<int>(location.size()), location.data());
  std::fflush(stderr);
}

class FatalDeathTest : public ::testing::Test {
 protected:
  // This style runs the test binary again for the child instead of only forking, which matters
  // because some statements here start threads.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(FatalDeathTest, RunsTheHookWithMessageAndLocationThenAborts) {
  EXPECT_EXIT(
      {
        set_crash_hook(print_hook);
        fatal("OS random");
      },
      ::testing::KilledBySignal(SIGABRT),
      "hook: OS random @ tests/unit/sync/sync_fatal_test\\.cpp:[0-9]+\n$");
}

// The empty pattern matches any output, so only the signal is checked.
TEST_F(FatalDeathTest, AbortsWithoutAHook) {
  EXPECT_EXIT(
      {
        set_crash_hook(nullptr);
        fatal("no hook");
      },
      ::testing::KilledBySignal(SIGABRT), "");
}

// The exception escapes its thread, so the process ends before join() returns. An exception
// carries no source position, hence "unknown".
TEST_F(FatalDeathTest, TerminateReportsTheUncaughtException) {
  EXPECT_EXIT(
      {
        set_crash_hook(print_hook);
        install_terminate_handler();
        std::thread([] { throw std::runtime_error("thread blew up"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "hook: thread blew up @ unknown\n$");
}

TEST_F(FatalDeathTest, TerminateWithoutExceptionSaysPanic) {
  EXPECT_EXIT(
      {
        set_crash_hook(print_hook);
        install_terminate_handler();
        std::terminate();
      },
      ::testing::KilledBySignal(SIGABRT), "hook: panic @ unknown\n$");
}

TEST_F(FatalDeathTest, FailureInsideTheHookDoesNotRecurse) {
  EXPECT_EXIT(
      {
        set_crash_hook([](std::string_view message, std::string_view) {
          // Counts entries: a second run of the hook would print "enter 2 again" and break the
          // anchored match.
          static int calls = 0;
          std::fprintf(stderr, "enter %d %.*s\n", ++calls, static_cast<int>(message.size()),
                       message.data());
          std::fflush(stderr);
          fatal("again");
        });
        fatal("first");
      },
      ::testing::KilledBySignal(SIGABRT), "enter 1 first\n$");
}

TEST_F(FatalDeathTest, HookThatThrowsStillAborts) {
  EXPECT_EXIT(
      {
        set_crash_hook([](std::string_view, std::string_view) {
          std::fputs("throwing\n", stderr);
          throw std::runtime_error("x");
        });
        fatal("first");
      },
      ::testing::KilledBySignal(SIGABRT), "throwing\n$");
}

TEST_F(FatalDeathTest, HoldingTheLogLockStillRunsTheHookWhichCanSeeIt) {
  EXPECT_EXIT(
      {
        set_crash_hook([](std::string_view message, std::string_view) {
          // Runs on the thread that failed, so it sees that thread's lock flag still set and
          // prints holding=1.
          std::fprintf(stderr, "hook %.*s holding=%d\n", static_cast<int>(message.size()), message.data(),
                       this_thread_holds_log_lock() ? 1 : 0);
        });
        HoldingLogLock held;
        fatal("while logging");
      },
      ::testing::KilledBySignal(SIGABRT), "hook while logging holding=1\n$");
}

TEST_F(FatalDeathTest, SecondThreadSkipsTheHookAndLetsTheFirstFinish) {
  EXPECT_EXIT(
      {
        static std::atomic<bool> second_entered{false};
        set_crash_hook([](std::string_view message, std::string_view) {
          std::fprintf(stderr, "hook %.*s\n", static_cast<int>(message.size()), message.data());
          // Start the second failure while this hook is still running.
          std::thread([] {
            // Set before fatal() is called, so the first hook's loop cannot wait on a thread that
            // has already stopped.
            second_entered = true;
            fatal("second");
          }).detach();
          while (!second_entered) std::this_thread::yield();
          // Gives the second thread time to get into fatal(). If it ran the hook or aborted there,
          // the output would gain a line or lose "hook done".
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          std::fputs("hook done\n", stderr);
          std::fflush(stderr);
        });
        fatal("first");
      },
      ::testing::KilledBySignal(SIGABRT), "hook first\nhook done\n$");
}

TEST(FatalLocation, ShortensToTheSourceTree) {
  const std::string here = location_text(SourceLocation::current());
  // Minus one, because the location was taken on the line above.
  EXPECT_EQ(here, "tests/unit/sync/sync_fatal_test.cpp:" + std::to_string(__LINE__ - 1));
  EXPECT_EQ(location_text({"/home/someone/work/main/core/json/reader.cpp", 12}),
            "core/json/reader.cpp:12");
  // With no source folder in the path, the name stays whole.
  EXPECT_EQ(location_text({"plain.cpp", 3}), "plain.cpp:3");
  EXPECT_FALSE(this_thread_holds_log_lock());
  {
    // Two at once on one thread are allowed, and the flag clears after both are gone.
    HoldingLogLock a;
    HoldingLogLock b;
    EXPECT_TRUE(this_thread_holds_log_lock());
  }
  EXPECT_FALSE(this_thread_holds_log_lock());
}

}  // namespace
}  // namespace ql
