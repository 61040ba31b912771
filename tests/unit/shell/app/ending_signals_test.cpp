// A signal that ends the program leaves one log line, and still ends it as the signal would; the
// decrypted copies of offline files go before the process does.
#include "src/shell/app/ending_signals.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/report/log_folder.h"
#include "tests/unit/shell/shell_fixture.h"

namespace ql::shell {
namespace {

TEST(EndingSignals, EachLeavesItsLineAndStillEndsTheProgram) {
  if (!report::log_folder()) {
    const auto dir = std::filesystem::temp_directory_path() / ("ql-signal-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    report::set_log_folder(dir);
  }
  const struct {
    int signal;
    const char* line;
  } cases[] = {
      {SIGTERM, "INFO  app: ending on signal SIGTERM\n"},
      {SIGINT, "INFO  app: ending on signal SIGINT\n"},
      {SIGHUP, "INFO  app: ending on signal SIGHUP\n"},
  };
  for (const auto& c : cases) {
    const std::uintmax_t offset = testing::process_log_size();
    EXPECT_EXIT(
        {
          log_ending_signals();
          ::raise(c.signal);
          for (;;) ::pause();  // the logging thread ends the process
        },
        ::testing::KilledBySignal(c.signal), "")
        << c.line;
    const std::string logged = testing::process_log_since(offset);
    EXPECT_NE(logged.find(c.line), std::string::npos) << logged;
  }
}

// A decrypted copy opened in another app, in a runtime folder of the test's own.
std::filesystem::path open_copy_in(const std::filesystem::path& runtime) {
  const auto dir = runtime / "Quillora-open" / "0123456789abcdef";
  std::filesystem::create_directories(dir);
  const auto file = dir / "notes.pdf";
  std::ofstream(file) << "%PDF plain";
  return file;
}

TEST(EndingSignals, TheCopiesGoWhenASignalEndsTheProcessItself) {
  const auto runtime =
      std::filesystem::temp_directory_path() / ("ql-signal-runtime-" + std::to_string(::getpid()));
  // No loop yet (or any more): the signal thread ends the process, after the copies. A loop that
  // was asked to end but has not (a main thread stuck in a call): a second signal ends it there,
  // after the copies; before that, the copies stay for the program's own ending.
  for (const bool loop : {false, true}) {
    const auto copy = open_copy_in(runtime);
    EXPECT_EXIT(
        {
          log_ending_signals();
          remove_copies_at_any_ending(runtime);
          static std::atomic<int> asked{0};
          if (loop) quit_loop_on_ending_signals([](int signal) { asked.store(signal); });
          ::raise(SIGTERM);
          if (loop) {
            while (asked.load() != SIGTERM) ::usleep(1000);
            if (!std::filesystem::exists(copy)) std::_Exit(3);  // gone before the loop could end
            ::raise(SIGTERM);
          }
          for (;;) ::pause();
        },
        ::testing::KilledBySignal(SIGTERM), "")
        << (loop ? "a loop that does not end" : "no loop");
    EXPECT_FALSE(std::filesystem::exists(copy)) << (loop ? "a loop that does not end" : "no loop");
    EXPECT_FALSE(std::filesystem::exists(runtime / "Quillora-open"));
  }
  std::error_code ec;
  std::filesystem::remove_all(runtime, ec);
}

}  // namespace
}  // namespace ql::shell
