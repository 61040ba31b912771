#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/report/crash_record.h"
#include "core/report/log_folder.h"
#include "core/text/utf8.h"
#include "core/time/clock.h"

namespace ql::report {
namespace {

namespace fs = std::filesystem;

// 2025-03-01T09:15:42.250Z
constexpr time::Instant kNow{1740820542, 250'000'000};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh folder with a fixed name: death tests re-run the test body in the child process,
// which must find the same folder as the parent.
fs::path fresh_dir(const std::string& name) {
  const fs::path dir = fs::path(::testing::TempDir()) / ("ql_report_" + name);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

bool is_empty_dir(const fs::path& dir) { return fs::is_empty(dir); }

TEST(CrashRecord, ExactCompactForm) {
  const CrashRecord r = make_crash_record("core/ids/ids_random.cpp:12", "OS random", kNow, "0.1.7");
  EXPECT_EQ(crash_record_json(r),
            R"({"at":"2025-03-01T09:15:42Z","message":"panic at core/ids/ids_random.cpp:12: OS random","version":"0.1.7"})");
}

TEST(CrashRecord, MessageIsRedactedEscapedAndCutOnCharacters) {
  const CrashRecord r =
      make_crash_record("a.cpp:1", R"(open "C:\Users\bob\x" with token=abc failed)", kNow, "0.1.7");
  EXPECT_EQ(r.message, R"(panic at a.cpp:1: open "C:\Users\[user]\x" with [scrubbed] failed)");
  EXPECT_EQ(crash_record_json(r),
            R"({"at":"2025-03-01T09:15:42Z","message":"panic at a.cpp:1: open \"C:\\Users\\[user]\\x\" with [scrubbed] failed","version":"0.1.7"})");

  std::string long_payload;
  for (int i = 0; i < 1000; ++i) long_payload += "ب";
  const CrashRecord cut = make_crash_record("b.cpp:2", long_payload, kNow, "0.1.7");
  EXPECT_EQ(text::count_chars(cut.message), kCrashMessageChars);
  EXPECT_TRUE(cut.message.starts_with("panic at b.cpp:2: ببب"));
  EXPECT_TRUE(text::is_valid_utf8(crash_record_json(cut)));
}

TEST(LogFolderCell, FirstValueStays) {
  LogFolderCell cell;
  EXPECT_EQ(cell.get(), std::nullopt);
  EXPECT_EQ(cell.last_crash_path(), std::nullopt);
  EXPECT_TRUE(cell.set("/var/x/logs"));
  EXPECT_FALSE(cell.set("/elsewhere"));
  EXPECT_EQ(cell.get(), fs::path("/var/x/logs"));
  EXPECT_EQ(cell.last_crash_path(), fs::path("/var/x/logs/last-crash.json"));
}

// The hook's steps, called directly (fatal() would end the process).
class PanicHookTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
    old_cwd_ = fs::current_path();
    // A hook that wrote relative to the working folder would show up here.
    fs::current_path(dir_);
    settings_.version = "0.1.7";
    settings_.clock = &clock_;
    settings_.log_folder = &cell_;
    settings_.log_panic = [this](std::string_view m) { logged_.emplace_back(m); };
    settings_.previous = [this](std::string_view payload, std::string_view location) {
      previous_.push_back(std::string(payload) + " @ " + std::string(location));
    };
  }
  void TearDown() override { fs::current_path(old_cwd_); }

  fs::path dir_;
  fs::path old_cwd_;
  time::FakeClock clock_{kNow};
  LogFolderCell cell_;
  PanicHookSettings settings_;
  std::vector<std::string> logged_;
  std::vector<std::string> previous_;
};

TEST_F(PanicHookTest, NothingWrittenUntilTheFolderIsKnownThenWritten) {
  panic_hook("early", "src/main.cpp:3", settings_);
  EXPECT_TRUE(is_empty_dir(dir_));
  EXPECT_EQ(previous_, (std::vector<std::string>{"early @ src/main.cpp:3"}));

  ASSERT_TRUE(cell_.set(dir_ / "logs"));
  fs::create_directories(dir_ / "logs");
  panic_hook("later", "src/main.cpp:9", settings_);
  EXPECT_EQ(read_file(dir_ / "logs" / "last-crash.json"),
            R"({"at":"2025-03-01T09:15:42Z","message":"panic at src/main.cpp:9: later","version":"0.1.7"})");
  // The log step gets the redacted message each time; it is the log writer that stays silent
  // while the folder is unknown.
  EXPECT_EQ(logged_, (std::vector<std::string>{"panic at src/main.cpp:3: early",
                                               "panic at src/main.cpp:9: later"}));
  EXPECT_EQ(previous_.size(), 2u);
  EXPECT_EQ(previous_.back(), "later @ src/main.cpp:9");
}

TEST_F(PanicHookTest, LaterRecordReplacesALongerOneWhole) {
  ASSERT_TRUE(cell_.set(dir_));
  panic_hook(std::string(500, 'x') + " long", "a.cpp:1", settings_);
  clock_.set_utc({kNow.seconds + 60, 0});
  panic_hook("short", "b.cpp:2", settings_);
  EXPECT_EQ(read_file(dir_ / "last-crash.json"),
            R"({"at":"2025-03-01T09:16:42Z","message":"panic at b.cpp:2: short","version":"0.1.7"})");
  EXPECT_FALSE(fs::exists(dir_ / "last-crash.tmp"));
}

TEST_F(PanicHookTest, HoldingTheLogLockSkipsOnlyTheLogStep) {
  ASSERT_TRUE(cell_.set(dir_));
  {
    HoldingLogLock held;
    panic_hook("inside the log writer", "s.cpp:4", settings_);
  }
  EXPECT_TRUE(logged_.empty());
  EXPECT_TRUE(fs::exists(dir_ / "last-crash.json"));
  EXPECT_EQ(previous_.size(), 1u);
}

TEST_F(PanicHookTest, UnwritableFolderIsIgnoredAndThrowingStepsDoNotStopThePreviousHook) {
  ASSERT_TRUE(cell_.set(dir_ / "missing"));
  settings_.log_panic = [](std::string_view) { throw std::runtime_error("log failed"); };
  panic_hook("x", "c.cpp:5", settings_);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
  EXPECT_EQ(previous_, (std::vector<std::string>{"x @ c.cpp:5"}));
}

// The installed hook, end to end: fatal() in a child process, the record read by the parent.
class PanicHookDeathTest : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void install_for(const fs::path& dir, LogFolderCell& cell, const time::Clock& clock) {
  if (!dir.empty()) cell.set(dir);
  PanicHookSettings s;
  s.version = "0.1.7";
  s.clock = &clock;
  s.log_folder = &cell;
  s.log_panic = [](std::string_view m) {
    std::fprintf(stderr, "log: %.*s\n", static_cast<int>(m.size()), m.data());
  };
  s.previous = [](std::string_view, std::string_view) { std::fputs("previous\n", stderr); };
  install_panic_hook(std::move(s));
}

// Outside the test macro, so the line the record names is known here.
constexpr unsigned kStopLine = __LINE__ + 2;
[[noreturn]] void stop_while_reading() {
  fatal("cannot read /home/maria/x with secret=1");
}

TEST_F(PanicHookDeathTest, FatalWritesTheRecordLogsAndRunsThePreviousHook) {
  const fs::path dir = fresh_dir("fatal");
  static LogFolderCell cell;
  static const time::FakeClock clock{kNow};
  EXPECT_EXIT(
      {
        install_for(dir, cell, clock);
        stop_while_reading();
      },
      ::testing::KilledBySignal(SIGABRT),
      "log: panic at tests/unit/report/report_crash_test\\.cpp:[0-9]+: cannot read "
      "/home/\\[user\\]/x with \\[scrubbed\\]\nprevious\n$");
  EXPECT_EQ(read_file(dir / "last-crash.json"),
            R"({"at":"2025-03-01T09:15:42Z","message":"panic at tests/unit/report/report_crash_test.cpp:)" +
                std::to_string(kStopLine) +
                R"(: cannot read /home/[user]/x with [scrubbed]","version":"0.1.7"})");
}

TEST_F(PanicHookDeathTest, UncaughtExceptionIsRecorded) {
  const fs::path dir = fresh_dir("terminate");
  static LogFolderCell cell;
  static const time::FakeClock clock{kNow};
  EXPECT_EXIT(
      {
        install_for(dir, cell, clock);
        std::thread([] { throw std::runtime_error("bad state"); }).join();
      },
      ::testing::KilledBySignal(SIGABRT), "previous\n$");
  EXPECT_EQ(read_file(dir / "last-crash.json"),
            R"({"at":"2025-03-01T09:15:42Z","message":"panic at unknown: bad state","version":"0.1.7"})");
}

TEST_F(PanicHookDeathTest, BeforeTheFolderIsKnownNothingIsWritten) {
  const fs::path dir = fresh_dir("early");
  static LogFolderCell cell;  // never set
  static const time::FakeClock clock{kNow};
  EXPECT_EXIT(
      {
        fs::current_path(dir);
        install_for({}, cell, clock);
        fatal("too early");
      },
      ::testing::KilledBySignal(SIGABRT), "previous\n$");
  EXPECT_TRUE(is_empty_dir(dir));
}

}  // namespace
}  // namespace ql::report
