// Which program starts once an update is installed: the launcher in the install root, the move
// from the program installed elsewhere to a newer installed version, the launcher's choice
// between "current" and the version before, and the restart after installing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/shell/update/launcher.h"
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

// A stand-in version: appends "<name> <args> [<note>]" to <home>/started, then says `signal` to
// the launcher (none: it says nothing) and exits with `code`.
std::string version_script(const std::string& name, const std::string& signal, int code) {
  std::string s = "#!/bin/sh\necho \"" + name + " $*${QUILLORA_LAUNCH_NOTE:+ [$QUILLORA_LAUNCH_NOTE]}\" >> \"$(dirname \"$0\")/../../started\"\n";
  if (!signal.empty()) s += "printf " + signal + " >&\"$QUILLORA_LAUNCHER_FD\"\n";
  return s + "exit " + std::to_string(code) + "\n";
}

// <home>/versions with 0.1.7 and 0.1.8 installed, "current" on 0.1.8 and "previous" on 0.1.7,
// the launcher in the root; the root is also reachable through <home>/link (a data disk
// mounted elsewhere).
struct Installed {
  state::testing::TempDir dir;
  fs::path root = dir.path() / "versions";
  fs::path linked_root = dir.path() / "link" / "versions";
  fs::path outside = dir.path() / "opt" / "quillora";
  Installed() {
    put_program(root / "0.1.7" / "quillora", version_script("0.1.7", "s", 0));
    put_program(root / "0.1.8" / "quillora", version_script("0.1.8", "s", 0));
    put_program(root / "quillora-launcher", "#!/bin/sh\n");
    put_program(outside, "#!/bin/sh\n");
    fs::create_directory_symlink(dir.path(), dir.path() / "link");
    point("current", "0.1.8");
    point("previous", "0.1.7");
  }
  void point(const char* link, const std::string& target) {
    fs::remove(root / link);
    if (!target.empty()) fs::create_symlink(target, root / link);
  }
  std::string started() const { return fs::exists(dir.path() / "started") ? read_file(dir.path() / "started") : ""; }
  std::string link(const char* name) const {
    std::error_code ec;
    return fs::read_symlink(root / name, ec).string();
  }
};

TEST(UpdateLaunch, AStartFromElsewhereMovesOnToANewerInstalledVersionThroughTheLauncher) {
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
      {"nothing installed", [](Installed& i) { i.point("current", ""); }, outside, "0.1.7", false},
      {"current names no version folder", [](Installed& i) { i.point("current", "../0.1.8"); }, outside, "0.1.7", false},
      {"the new program is not executable",
       [](Installed& i) { ::chmod((i.root / "0.1.8" / "quillora").c_str(), 0644); }, outside, "0.1.7", false},
      {"the new program is a link",
       [](Installed& i) {
         fs::remove(i.root / "0.1.8" / "quillora");
         fs::create_symlink(i.outside, i.root / "0.1.8" / "quillora");
       },
       outside, "0.1.7", false},
      {"no launcher in the root", [](Installed& i) { fs::remove(i.root / "quillora-launcher"); }, outside, "0.1.7", false},
  };
  for (const auto& c : cases) {
    Installed i;
    if (c.setup) c.setup(i);
    for (const fs::path& root : {i.root, i.linked_root}) {
      const auto start = installed_update_to_start(root, c.own(i), c.own_version);
      EXPECT_EQ(start.has_value(), c.moves) << c.name << " via " << root;
      if (start) {
        EXPECT_EQ(*start, root / "quillora-launcher") << c.name;
      }
    }
  }
}

TEST(UpdateLaunch, EntriesNameTheLauncherOnceAnUpdateRuns) {
  Installed i;
  // The running program's own path is always the resolved one.
  const fs::path own = i.root / "0.1.8" / "quillora";
  EXPECT_EQ(launch_program_for(i.root, own), i.root / "quillora-launcher");
  EXPECT_EQ(launch_program_for(i.linked_root, own), i.linked_root / "quillora-launcher");
  EXPECT_EQ(launch_program_for(i.root, i.root / "0.1.7" / "quillora"), i.root / "quillora-launcher")
      << "the version fallen back to names it as well";
  EXPECT_EQ(launch_program_for(i.root, i.outside), i.outside) << "before the move, the program itself";
  i.point("current", "");
  EXPECT_EQ(launch_program_for(i.root, own), own) << "without current, nothing installed to start";
  EXPECT_EQ(launcher_path(update_install_root("/home/u/.local/share")),
            fs::path("/home/u/.local/share/quillora/versions/quillora-launcher"));
}

// The launcher starts "current"; a start that fails (a file that cannot run, a program that ends
// before its window is up) starts the version before with a note of why, and a version that has
// never shown its window is given up after its second failed start.
TEST(UpdateLaunch, LauncherFallsBackToTheVersionBeforeWhenCurrentFailsToStart) {
  const std::string not_a_program = "this is not a program\n";
  struct Case {
    const char* name;
    std::string current;             // 0.1.8's program
    std::optional<StartRecord> record;  // 0.1.8's start record before
    int exit_code;
    std::string started;
    std::string current_after, previous_after;
    std::string record_after;
  };
  const std::string fell_back_exec =
      "0.1.7 --hidden [0.1.8 did not start (cannot be run: Exec format error)]\n";
  const std::string fell_back_false =
      "0.1.8 --hidden\n0.1.7 --hidden [0.1.8 did not start (ended with status 1 before showing its window)]\n";
  const std::vector<Case> cases = {
      {"current starts", version_script("0.1.8", "s", 0), std::nullopt, 0, "0.1.8 --hidden\n", "0.1.8", "0.1.7", "good\n"},
      {"its exit code is the launcher's", version_script("0.1.8", "s", 3), std::nullopt, 3, "0.1.8 --hidden\n", "0.1.8",
       "0.1.7", "good\n"},
      {"handed over to the running instance", version_script("0.1.8", "h", 0), std::nullopt, 0, "0.1.8 --hidden\n",
       "0.1.8", "0.1.7", "failed 0\n"},
      {"cannot run, first time", not_a_program, std::nullopt, 0, fell_back_exec, "0.1.8", "0.1.7", "failed 1\n"},
      {"ends at once, first time", version_script("0.1.8", "", 1), std::nullopt, 0, fell_back_false, "0.1.8", "0.1.7",
       "failed 1\n"},
      {"ends with 0 before its window", version_script("0.1.8", "", 0), std::nullopt, 0,
       "0.1.8 --hidden\n0.1.7 --hidden [0.1.8 did not start (ended with status 0 before showing its window)]\n", "0.1.8",
       "0.1.7", "failed 1\n"},
      {"second failed start: given up", not_a_program, StartRecord{false, 1}, 0,
       "0.1.7 --hidden [0.1.8 did not start (cannot be run: Exec format error) and is given up]\n", "0.1.7", "",
       "failed 2\n"},
      {"a good version that fails is kept", version_script("0.1.8", "", 1), StartRecord{true, 0}, 0, fell_back_false,
       "0.1.8", "0.1.7", "good\n"},
  };
  for (const auto& c : cases) {
    Installed i;
    put_program(i.root / "0.1.8" / "quillora", c.current);
    // A record the installer left: the version starts afresh.
    ASSERT_TRUE(write_start_record(i.root, "0.1.8", c.record.value_or(StartRecord{})));
    EXPECT_EQ(launch(i.root, {"--hidden"}), c.exit_code) << c.name;
    EXPECT_EQ(i.started(), c.started) << c.name;
    EXPECT_EQ(i.link("current"), c.current_after) << c.name;
    EXPECT_EQ(i.link("previous"), c.previous_after) << c.name;
    EXPECT_EQ(read_file(i.root / ".start-0.1.8"), c.record_after) << c.name;
  }
}

// Each version at most once, only programs of the root it is given, never a path from outside.
TEST(UpdateLaunch, LauncherTriesEachVersionOnceAndRunsOnlyItsOwnRootsPrograms) {
  {
    Installed i;
    put_program(i.root / "0.1.8" / "quillora", version_script("0.1.8", "", 1));
    put_program(i.root / "0.1.7" / "quillora", version_script("0.1.7", "", 1));
    EXPECT_EQ(launch(i.root, {}), 1) << "nothing could start";
    EXPECT_EQ(i.started(),
              "0.1.8 \n0.1.7  [0.1.8 did not start (ended with status 1 before showing its window)]\n");
  }
  {
    // A version folder whose program is a link to a program elsewhere is not started.
    Installed i;
    fs::remove(i.root / "0.1.8" / "quillora");
    fs::create_symlink(i.outside, i.root / "0.1.8" / "quillora");
    EXPECT_EQ(launch(i.root, {"quillora://home"}), 0);
    EXPECT_EQ(i.started(), "0.1.7 quillora://home [0.1.8 did not start (is not a program of this user's own)]\n");
  }
  {
    // "current" leading out of the root names nothing.
    Installed i;
    i.point("current", "../opt");
    i.point("previous", "");
    EXPECT_EQ(launch(i.root, {}), 1);
    EXPECT_EQ(i.started(), "");
  }
  {
    // A root others may write into is not trusted at all.
    Installed i;
    ::chmod(i.root.c_str(), 0777);
    EXPECT_EQ(launch(i.root, {}), 1);
    EXPECT_EQ(i.started(), "");
  }
}

// The program's side: the pipe and the note come from the environment once and go no further.
TEST(UpdateLaunch, TheProgramTellsTheLauncherOnceAndKeepsItsNote) {
  state::testing::TempDir home;
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_EQ(::setenv("XDG_DATA_HOME", home.path().c_str(), 1), 0);
  ASSERT_EQ(::setenv(kLauncherFdVariable, std::to_string(fds[1]).c_str(), 1), 0);
  ASSERT_EQ(::setenv(kLaunchNoteVariable, "0.1.8 did not start (ended with status 1)\n", 1), 0);
  start_newest_installed_version({"quillora"});
  EXPECT_EQ(std::getenv(kLauncherFdVariable), nullptr);
  EXPECT_EQ(std::getenv(kLaunchNoteVariable), nullptr);
  EXPECT_EQ(launch_note(), "0.1.8 did not start (ended with status 1)?");
  EXPECT_NE(::fcntl(fds[1], F_GETFD) & FD_CLOEXEC, 0) << "programs it starts do not hold the pipe";
  tell_launcher(kShownSignal);
  tell_launcher(kHandedOverSignal);
  char got[4] = {};
  EXPECT_EQ(::read(fds[0], got, sizeof got), 1) << "the pipe is closed after the first word";
  EXPECT_EQ(got[0], kShownSignal);
  ::close(fds[0]);
  ::unsetenv("XDG_DATA_HOME");
}

// The restart replaces the process: it runs in a child here, and the programs write where they
// were started from.
TEST(UpdateLaunch, RestartGoesThroughTheLauncherAndFallsBackWithoutIt) {
  struct Case {
    const char* name;
    bool launcher;
    std::string started;
    std::string current_after;
  };
  const std::vector<Case> cases = {
      {"through the launcher", true, "launcher {root}/quillora-launcher\n", "0.1.8"},
      {"no launcher to start", false, "fallback {dir}/fallback\n", "0.1.7"},
  };
  for (const auto& c : cases) {
    Installed i;
    fs::remove(i.root / "quillora-launcher");
    if (c.launcher) put_program(i.root / "quillora-launcher", "#!/bin/sh\necho \"launcher $0\" > \"$(dirname \"$0\")/../started\"\n");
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
    EXPECT_EQ(i.started(), want) << c.name;
    EXPECT_EQ(i.link("current"), c.current_after) << c.name;
  }
}

}  // namespace
}  // namespace ql::shell
