// Which program starts once an update is installed: the stable path through "current", the
// move from the program installed elsewhere to a newer installed version, and the restart that
// falls back to the version before when the new one cannot start.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/shell/update/update_launch.h"
#include "tests/unit/state/state_test_support.h"

namespace ql::shell {
namespace {

namespace fs = std::filesystem;
using state::testing::read_file;
using state::testing::write_file;

void put_program(const fs::path& file, const std::string& text, mode_t mode = 0755) {
  fs::create_directories(file.parent_path());
  write_file(file, text);
  ::chmod(file.c_str(), mode);
}

// <home>/data/quillora/versions with 0.1.7 and 0.1.8 installed; the data home is also reachable
// through <home>/link (a data disk mounted elsewhere).
struct Installed {
  state::testing::TempDir dir;
  fs::path root = dir.path() / "data" / "quillora" / "versions";
  fs::path linked_root = dir.path() / "link" / "quillora" / "versions";
  fs::path outside = dir.path() / "opt" / "quillora";
  Installed() {
    put_program(root / "0.1.7" / "quillora", "#!/bin/sh\n");
    put_program(root / "0.1.8" / "quillora", "#!/bin/sh\n");
    put_program(outside, "#!/bin/sh\n");
    fs::create_directory_symlink(dir.path() / "data", dir.path() / "link");
    point("current", "0.1.8");
    point("previous", "0.1.7");
  }
  void point(const char* link, const std::string& target) {
    fs::remove(root / link);
    if (!target.empty()) fs::create_symlink(target, root / link);
  }
};

TEST(UpdateLaunch, AStartFromElsewhereMovesOnToANewerInstalledVersion) {
  struct Case {
    const char* name;
    std::function<void(Installed&)> setup;
    std::function<fs::path(const Installed&)> own;
    const char* own_version;
    bool moves;
  };
  auto outside = [](const Installed& i) { return i.outside; };
  const std::vector<Case> cases = {
      {"older program elsewhere", {}, outside, "0.1.7", true},
      {"same version elsewhere", {}, outside, "0.1.8", false},
      {"newer program elsewhere", {}, outside, "0.1.9", false},
      {"an installed version itself", {}, [](const Installed& i) { return i.root / "0.1.8" / "quillora"; }, "0.1.7", false},
      {"an older installed version", {}, [](const Installed& i) { return i.root / "0.1.7" / "quillora"; }, "0.1.7", false},
      {"nothing installed", [](Installed& i) { i.point("current", ""); }, outside, "0.1.7", false},
      {"current names no version folder", [](Installed& i) { i.point("current", "../0.1.8"); }, outside, "0.1.7", false},
      {"the new program is not executable",
       [](Installed& i) { ::chmod((i.root / "0.1.8" / "quillora").c_str(), 0644); }, outside, "0.1.7", false},
  };
  for (const auto& c : cases) {
    Installed i;
    if (c.setup) c.setup(i);
    for (const fs::path& root : {i.root, i.linked_root}) {
      const auto start = installed_update_to_start(root, c.own(i), c.own_version);
      EXPECT_EQ(start.has_value(), c.moves) << c.name << " via " << root;
      if (start) {
        EXPECT_EQ(*start, root / "current" / "quillora") << c.name;
      }
    }
  }
}

TEST(UpdateLaunch, EntriesNameTheStablePathOnceAnUpdateRuns) {
  Installed i;
  // The running program's own path is always the resolved one.
  const fs::path own = i.root / "0.1.8" / "quillora";
  EXPECT_EQ(launch_program_for(i.root, own), i.root / "current" / "quillora");
  EXPECT_EQ(launch_program_for(i.linked_root, own), i.linked_root / "current" / "quillora");
  EXPECT_EQ(launch_program_for(i.root, i.outside), i.outside) << "before the move, the program itself";
  i.point("current", "");
  EXPECT_EQ(launch_program_for(i.root, own), own) << "without current, nothing stable to name";
  EXPECT_EQ(stable_launch_path(update_install_root("/home/u/.local/share")),
            fs::path("/home/u/.local/share/quillora/versions/current/quillora"));
}

// The restart replaces the process: it runs in a child here, and the programs write where they
// were started from.
TEST(UpdateLaunch, RestartStartsTheStablePathAndFallsBackWhenTheNewVersionCannotStart) {
  struct Case {
    const char* name;
    std::string new_program;
    std::string started;  // what the started program wrote ("<who> <$0>")
    std::string current_after;
  };
  const std::vector<Case> cases = {
      {"the new version starts", "#!/bin/sh\necho \"new $0\" > \"$(dirname \"$0\")/../../../../started\"\n",
       "new {root}/current/quillora\n", "0.1.8"},
      {"the new version is no program", "this is not a program\n", "fallback {dir}/fallback\n", "0.1.7"},
  };
  for (const auto& c : cases) {
    Installed i;
    put_program(i.root / "0.1.8" / "quillora", c.new_program);
    put_program(i.dir.path() / "fallback", "#!/bin/sh\necho \"fallback $0\" > \"$(dirname \"$0\")/started\"\n");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) restart_into(i.root / "0.1.8" / "quillora", i.dir.path() / "fallback");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
    std::string want = c.started;
    if (auto at = want.find("{root}"); at != std::string::npos) want.replace(at, 6, i.root.string());
    if (auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, i.dir.path().string());
    EXPECT_EQ(read_file(i.dir.path() / "started"), want) << c.name;
    EXPECT_EQ(fs::read_symlink(i.root / "current"), c.current_after) << c.name;
  }
}

}  // namespace
}  // namespace ql::shell
