// A build without an update key of its own runs with updates off: it says so once, shows it in
// the update status, and never asks for a manifest; with a key, checks are made.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

#include "core/report/log_folder.h"
#include "src/shell/update/update_flow.h"
#include "tests/unit/shell/shell_fixture.h"
#include "tests/unit/state/state_test_support.h"

namespace ql::shell {
namespace {

namespace fs = std::filesystem;

using testing::process_log_since;
using testing::process_log_size;

std::size_t count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

TEST(UpdateKey, WithoutAKeyUpdatesAreOffAndNothingIsAsked) {
  struct Case {
    const char* name;
    std::string key;
    const char* status_after_check;
    std::size_t off_lines;
  };
  const std::vector<Case> cases = {
      {"no key", "", "off", 1},
      // The address refuses connections at once: a check that is made ends in "error".
      {"the test key", update_pubkey(testing::test_context().config), "error", 0},
  };
  for (const auto& c : cases) {
    const std::uintmax_t offset = process_log_size();
    testing::ShellFixture f({"quillora"}, [&](Shell& shell, platform::headless::HeadlessApp&, const fs::path&) {
      shell.set_updater_config([&](UpdaterConfig& config) {
        config.pubkey = c.key;
        config.endpoint = "http://127.0.0.1:1/download/desktop/latest.json";
      });
    });
    ASSERT_TRUE(f.started.ok()) << f.started.error();
    // Only the checks asked for here: no poll may take the computer offline meanwhile. The
    // background threads may be waiting on the main thread while they stop.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      f.shell->stop_background();
      stopped = true;
    });
    f.pump_until([&] { return stopped.load(); });
    stopper.join();
    f.shell->app_state()->net.with([](state::NetStatus& n) { n.online = true; });
    const std::string before = c.key.empty() ? "off" : "idle";
    auto state = f.call("main", "update_state");
    ASSERT_TRUE(state && state->kind == platform::Reply::Kind::Ok) << c.name;
    EXPECT_EQ(state->value["status"], before) << c.name;
    auto checked = f.call("main", "update_check");
    ASSERT_TRUE(checked && checked->kind == platform::Reply::Kind::Ok) << c.name;
    EXPECT_EQ(checked->value["status"], c.status_after_check) << c.name;
    auto snapshot = f.call("main", "app_state");
    ASSERT_TRUE(snapshot) << c.name;
    EXPECT_EQ(snapshot->value["update"]["status"], c.status_after_check) << c.name;
    const std::string logged = process_log_since(offset);
    EXPECT_EQ(count(logged, "INFO  update: updates are off: this build has no update key"), c.off_lines)
        << c.name << "\n" << logged;
    EXPECT_EQ(count(logged, "WARN  update: check failed: "), c.key.empty() ? 0u : 1u) << c.name << "\n" << logged;
  }
}

}  // namespace
}  // namespace ql::shell
