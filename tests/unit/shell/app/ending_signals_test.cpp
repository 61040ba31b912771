// A signal that ends the program leaves one log line, and still ends it as the signal would.
#include "src/shell/app/ending_signals.h"

#include <unistd.h>

#include <csignal>
#include <filesystem>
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

}  // namespace
}  // namespace ql::shell
