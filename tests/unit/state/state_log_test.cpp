// The log writer: the line's exact form, redaction and the 400-character cut, rotation at
// 512 KiB with three generations, many threads at once, nothing before the folder is known;
// the crash file reader; a fatal error writing its log line and crash record.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/report/log_folder.h"
#include "core/sync/fatal.h"
#include "core/time/clock.h"
#include "core/time/rfc3339.h"
#include "src/state/log_writer.h"
#include "unit/state/state_test_support.h"

namespace ql::state {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

const time::Instant kNow = *time::parse_rfc3339("2025-03-01T09:15:42.750Z");

std::vector<std::string> lines_of(const std::filesystem::path& p) {
  std::vector<std::string> out;
  std::ifstream in(p);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

TEST(StateLogLine, FormatsLevelTagAndOneLineMessage) {
  struct Case {
    const char* level;
    const char* tag;
    const char* message;
    const char* line;
  };
  const Case cases[] = {
      {"info", "app", "start 0.1.7 linux x86_64", "2025-03-01T09:15:42Z INFO  app: start 0.1.7 linux x86_64"},
      {"warn", "feed", "poll failed", "2025-03-01T09:15:42Z WARN  feed: poll failed"},
      {"error", "ui", "x", "2025-03-01T09:15:42Z ERROR ui: x"},
      {"warning", "app", "store", "2025-03-01T09:15:42Z WARNING app: store"},
      {"Dbg", "t", "", "2025-03-01T09:15:42Z DBG   t: "},
      {"info", "net", "one\r\ntwo\nthree\rfour", "2025-03-01T09:15:42Z INFO  net: one  two three four"},
      {"info", "net", "GET /x?token=abc done", "2025-03-01T09:15:42Z INFO  net: GET /x?[scrubbed] done"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(format_log_line(kNow, c.level, c.tag, c.message), c.line);
  }
}

TEST(StateLogLine, CutsTo400CharactersAfterRedaction) {
  const std::string prefix = "2025-03-01T09:15:42Z INFO  t: ";
  const std::string long_ascii(1000, 'x');
  EXPECT_EQ(format_log_line(kNow, "info", "t", long_ascii), prefix + std::string(400, 'x'));

  // Characters, not bytes: 401 two-byte letters keep 400 of them whole.
  std::string wide;
  for (int i = 0; i < 401; ++i) wide += "\xC3\xA9";
  EXPECT_EQ(format_log_line(kNow, "info", "t", wide), prefix + wide.substr(0, 800));

  // The user's folder is masked before the cut, so the cut keeps more of the message.
  const std::string path_message = "/home/" + std::string(50, 'u') + "/notes " + std::string(400, 'y');
  const std::string line = format_log_line(kNow, "info", "t", path_message);
  const std::string expected_message = ("/home/[user]/notes " + std::string(400, 'y')).substr(0, 400);
  EXPECT_EQ(line, prefix + expected_message);
}

class StateLogWriter : public ::testing::Test {
 protected:
  StateLogWriter() : clock_(kNow) { cell_.set(dir_.path()); }
  std::filesystem::path file(std::string_view suffix = {}) const {
    std::filesystem::path p = dir_.path() / "quillora.log";
    p += std::string(suffix);
    return p;
  }
  TempDir dir_;
  time::FakeClock clock_;
  report::LogFolderCell cell_;
  LogWriter log_{cell_, clock_};
};

TEST_F(StateLogWriter, AppendsLinesAndNamesItsFiles) {
  log_.log_line("info", "app", "first");
  log_.log_line("warn", "net", "second\nline");
  EXPECT_EQ(read_file(file()), "2025-03-01T09:15:42Z INFO  app: first\n2025-03-01T09:15:42Z WARN  net: second line\n");
  EXPECT_EQ(log_.log_file_path(), file());
  EXPECT_EQ(log_.log_file_path(".2"), file(".2"));
  EXPECT_EQ(log_.last_crash_path(), dir_.path() / "last-crash.json");
}

TEST(StateLogWriterUnset, WritesNothingBeforeTheFolderIsKnown) {
  TempDir cwd;
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(cwd.path());
  report::LogFolderCell cell;
  time::FakeClock clock(kNow);
  LogWriter log(cell, clock);
  log.log_line("info", "app", "lost");
  EXPECT_EQ(log.log_file_path(), std::nullopt);
  EXPECT_EQ(log.last_crash_path(), std::nullopt);
  EXPECT_EQ(log.read_last_crash(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_empty(cwd.path()));
  std::filesystem::current_path(before);
}

TEST_F(StateLogWriter, RotatesBeforeTheFileWouldPass512KiB) {
  const std::string old_content(524'200, 'o');
  write_file(file(), old_content);
  // A line of exactly 100 bytes with its line feed.
  const std::string prefix = "2025-03-01T09:15:42Z INFO  t: ";
  const std::string message(100 - prefix.size() - 1, 'm');
  log_.log_line("info", "t", message);
  EXPECT_EQ(read_file(file(".1")), old_content);
  EXPECT_EQ(read_file(file()), prefix + message + "\n");
  EXPECT_FALSE(std::filesystem::exists(file(".2")));
  EXPECT_FALSE(std::filesystem::exists(file(".3")));

  // A line that brings the file exactly to the limit does not rotate; the next one does.
  // (Tags are not cut, so a long tag makes a line of any length.)
  const std::size_t head = std::string("2025-03-01T09:15:42Z INFO  ").size();
  const std::string tag(524'288 - 100 - head - 2 - 1, 'g');
  log_.log_line("info", tag, "");
  EXPECT_EQ(std::filesystem::file_size(file()), 524'288u);
  EXPECT_EQ(read_file(file(".1")), old_content);
  log_.log_line("info", "t", "after");
  EXPECT_EQ(std::filesystem::file_size(file(".1")), 524'288u);
  EXPECT_EQ(read_file(file(".2")), old_content);
  EXPECT_EQ(read_file(file()), prefix + "after\n");
}

TEST_F(StateLogWriter, KeepsThreeGenerationsAndDropsTheOldest) {
  for (std::string_view suffix : {"", ".1", ".2", ".3"}) {
    write_file(file(suffix), std::string(524'288, suffix.empty() ? 'c' : suffix[1]));
  }
  log_.log_line("info", "t", "new");
  EXPECT_EQ(read_file(file(".1")), std::string(524'288, 'c'));
  EXPECT_EQ(read_file(file(".2")), std::string(524'288, '1'));
  EXPECT_EQ(read_file(file(".3")), std::string(524'288, '2'));
  EXPECT_EQ(read_file(file()), "2025-03-01T09:15:42Z INFO  t: new\n");
}

TEST_F(StateLogWriter, ManyThreadsNeverSplitOrLoseALine) {
  // About 1.7 MB: several rotations, but fewer than would push lines out of ".3".
  constexpr int kThreads = 8;
  constexpr int kLines = 500;
  const std::string body(380, 'b');
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kLines; ++i) {
        log_.log_line("info", "t" + std::to_string(t), std::to_string(i) + " " + body);
      }
    });
  }
  for (auto& th : threads) th.join();

  const std::regex shape("2025-03-01T09:15:42Z INFO  t([0-9]): ([0-9]+) b{380}");
  std::set<std::pair<int, int>> seen;
  for (std::string_view suffix : {".3", ".2", ".1", ""}) {
    ASSERT_TRUE(std::filesystem::exists(file(suffix))) << suffix;
    EXPECT_LE(std::filesystem::file_size(file(suffix)), 524'288u) << suffix;
    for (const std::string& line : lines_of(file(suffix))) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, shape)) << line.substr(0, 80);
      EXPECT_TRUE(seen.insert({std::stoi(m[1]), std::stoi(m[2])}).second) << line.substr(0, 40);
    }
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
}

TEST_F(StateLogWriter, ReadsTheCrashFileAsOneJsonValue) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // none: no file
    std::optional<nlohmann::json> value;
  };
  const Case cases[] = {
      {"no file", std::nullopt, std::nullopt},
      {"plain text", "the program stopped", std::nullopt},
      {"two values", "{} {}", std::nullopt},
      {"empty", "", std::nullopt},
      {"a list", " [1, \"a\"]\n", nlohmann::json::array({1, "a"})},
      {"the record", R"({"at":"2025-03-01T09:15:42Z","message":"panic at a.cpp:1: x","version":"0.1.7"})",
       nlohmann::json{{"at", "2025-03-01T09:15:42Z"}, {"message", "panic at a.cpp:1: x"}, {"version", "0.1.7"}}},
      {"a number at", R"({"at": 5})", nlohmann::json{{"at", 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(dir_.path() / "last-crash.json");
    if (c.content) write_file(dir_.path() / "last-crash.json", *c.content);
    EXPECT_EQ(log_.read_last_crash(), c.value);
  }
}

// ---- a fatal error: runs in a child process, the parent reads what it left.

// The log folder is the process's and is set once: where a test that ran earlier in this process
// set it, the forked child's own setting is dropped and it writes there. A crash record left there
// by an earlier case must not pass for the child's.
std::filesystem::path folder_the_child_writes_in(const TempDir& dir) {
  const std::filesystem::path folder = report::log_folder().value_or(dir.path());
  std::filesystem::remove(folder / "last-crash.json");
  return folder;
}

TEST(StateLogPanic, FatalErrorWritesThePanicLineAndTheCrashRecord) {
  // Forked, so the child writes into this folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  const std::filesystem::path folder = folder_the_child_writes_in(dir);
  const std::size_t before = lines_of(folder / "quillora.log").size();
  EXPECT_DEATH(
      {
        report::set_log_folder(dir.path());
        install_log_panic_hook("0.1.7");
        fatal("bad state at /home/alice/x with token=abc");
      },
      "");
  auto lines = lines_of(folder / "quillora.log");
  ASSERT_EQ(lines.size(), before + 1);
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ERROR panic: panic at tests/unit/state/state_log_test\.cpp:\d+: )"
                           R"(bad state at /home/\[user\]/x with \[scrubbed\])")))
      << lines[0];
  auto record = nlohmann::json::parse(read_file(folder / "last-crash.json"));
  EXPECT_EQ(record["version"], "0.1.7");
  EXPECT_TRUE(record["at"].is_string());
  EXPECT_EQ(record["message"], lines[0].substr(lines[0].find("panic at ")));
}

TEST(StateLogPanic, FailingWhileHoldingTheLogLockDoesNotHang) {
  // Forked, so the child writes into this folder.
  GTEST_FLAG_SET(death_test_style, "fast");
  TempDir dir;
  const std::filesystem::path folder = folder_the_child_writes_in(dir);
  const std::size_t before = lines_of(folder / "quillora.log").size();
  EXPECT_DEATH(
      {
        report::set_log_folder(dir.path());
        install_log_panic_hook("0.1.7");
        HoldingLogLock holding;
        fatal("inside the writer");
      },
      "");
  // The line is skipped (its lock is taken), the crash record is still written.
  EXPECT_EQ(lines_of(folder / "quillora.log").size(), before);
  auto record = nlohmann::json::parse(read_file(folder / "last-crash.json"));
  EXPECT_NE(record["message"].get<std::string>().find("inside the writer"), std::string::npos);
}

}  // namespace
}  // namespace ql::state
