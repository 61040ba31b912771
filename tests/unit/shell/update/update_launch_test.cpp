// Which program starts once an update is installed: the launcher in the install root, the move
// from the program installed elsewhere to a newer installed version, the launcher's choice
// between "current" and the version before, and the restart after installing.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "src/shell/update/launcher.h"
#include "src/shell/update/update_launch.h"
#include "tests/unit/state/state_test_support.h"

extern char** environ;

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

// Where the stand-in programs write what started (their $0 is /dev/fd/<n> once run through a
// descriptor).
constexpr const char* kStartedVariable = "QL_TEST_STARTED";

// A stand-in version: appends "<name> <args> [<note>]" to $QL_TEST_STARTED, then says `signal` to
// the launcher (none: it says nothing), then runs `then` (shell commands) and exits with `code`.
// It writes to the launcher's pipe by its path: dash's `>&N` takes one digit only, and the pipe's
// number is above 9 whenever something loaded into the launcher (faketime's library, say) holds
// descriptors of its own.
std::string version_script(const std::string& name, const std::string& signal, int code, const std::string& then = "") {
  std::string s = "#!/bin/sh\necho \"" + name + " $*${QUILLORA_LAUNCH_NOTE:+ [$QUILLORA_LAUNCH_NOTE]}\" >> \"$QL_TEST_STARTED\"\n";
  if (!signal.empty()) s += "printf " + signal + " >\"/dev/fd/$QUILLORA_LAUNCHER_FD\"\n";
  return s + then + "exit " + std::to_string(code) + "\n";
}

// How long a launcher is given to end: QL_WAIT_SECONDS, 600 s unless set. A right one ends in
// moments; the limit only ends the wait for one that would wait forever, however busy the machine.
std::chrono::seconds patience() {
  const char* set = std::getenv("QL_WAIT_SECONDS");
  const long long seconds = set && *set ? std::atoll(set) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 600);
}

// Runs the launcher in a child of its own process group, so that a launcher that waits forever
// fails the test instead of holding it: its exit code, or none when it was still running after
// patience() (then it and what it started are killed).
std::optional<int> launch_in_child(const fs::path& root, const std::vector<std::string>& args,
                                   const LaunchLimits& limits = {}) {
  const pid_t pid = ::fork();
  if (pid < 0) return std::nullopt;
  if (pid == 0) {
    ::setpgid(0, 0);
    // Descriptors held as a preloaded library or a desktop session may hold them: the pipe to
    // the versions lands above 9, as it may wherever the launcher runs.
    for (int fd = 0; fd >= 0 && fd < 10;) fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ::_exit(launch(root, args, limits));
  }
  ::setpgid(pid, pid);
  const auto deadline = std::chrono::steady_clock::now() + patience();
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      std::fprintf(stderr, "the launcher did not end within %lld s (QL_WAIT_SECONDS)\n",
                   static_cast<long long>(patience().count()));
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    ::usleep(20000);
  }
  return WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
}

// A user id that is not this process's: the owner the checks are told to expect, so that this
// user's files stand for another user's.
uid_t another_user() { return ::geteuid() + 4242; }

// Gives `path` (not following a link) to another user; only root can, so false elsewhere.
bool give_away(const fs::path& path) { return ::lchown(path.c_str(), another_user(), static_cast<gid_t>(-1)) == 0; }

// <home>/versions with 0.1.7 and 0.1.8 installed, "current" on 0.1.8 and "previous" on 0.1.7,
// the launcher in the root; the root is also reachable through <home>/link (a data disk
// mounted elsewhere).
struct Installed {
  state::testing::TempDir dir;
  fs::path root = dir.path() / "versions";
  fs::path linked_root = dir.path() / "link" / "versions";
  fs::path outside = dir.path() / "opt" / "quillora";
  Installed() {
    ::setenv(kStartedVariable, (dir.path() / "started").c_str(), 1);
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

// The program runs a launcher only when the launcher would run it: the same checks on the root,
// the folders and the file. Each of these launchers is refused for moving on, for the entries
// and for the restart.
struct ForeignLauncher {
  const char* name;
  std::function<bool(Installed&)> make;  // false: cannot be made here (only root can chown)
};
const std::vector<ForeignLauncher>& foreign_launchers() {
  static const std::vector<ForeignLauncher> cases = {
      {"a link to another user's file",
       [](Installed& i) {
         put_program(i.dir.path() / "theirs" / "quillora-launcher", "#!/bin/sh\necho theirs >> \"$QL_TEST_STARTED\"\n");
         fs::remove(i.root / "quillora-launcher");
         fs::create_symlink(i.dir.path() / "theirs" / "quillora-launcher", i.root / "quillora-launcher");
         (void)give_away(i.dir.path() / "theirs" / "quillora-launcher");
         return true;
       }},
      {"another user's file", [](Installed& i) { return give_away(i.root / "quillora-launcher"); }},
      {"a file anyone may write", [](Installed& i) { return ::chmod((i.root / "quillora-launcher").c_str(), 0777) == 0; }},
      {"in a root anyone may write", [](Installed& i) { return ::chmod(i.root.c_str(), 0777) == 0; }},
      {"in another user's root", [](Installed& i) { return give_away(i.root); }},
      {"not executable", [](Installed& i) { return ::chmod((i.root / "quillora-launcher").c_str(), 0644) == 0; }},
  };
  return cases;
}

TEST(UpdateLaunch, ALauncherThatIsNotThisUsersOwnIsNeverRun) {
  const auto launcher_script = "#!/bin/sh\necho launcher >> \"$QL_TEST_STARTED\"\n";
  for (const auto& c : foreign_launchers()) {
    Installed i;
    put_program(i.root / "quillora-launcher", launcher_script);
    put_program(i.dir.path() / "fallback", "#!/bin/sh\necho fallback >> \"$QL_TEST_STARTED\"\n");
    if (!c.make(i)) {
      std::printf("skipped (needs root): %s\n", c.name);
      continue;
    }
    EXPECT_FALSE(installed_update_to_start(i.root, i.outside, "0.1.7")) << c.name;
    const fs::path own = i.root / "0.1.8" / "quillora";
    EXPECT_EQ(launch_program_for(i.root, own), own) << c.name << ": the entries name the program itself";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) restart_into(own, i.dir.path() / "fallback");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_EQ(i.started(), "fallback\n") << c.name << ": the restart falls back";
  }
  // The same folders and file pass for the user they belong to, and for nobody else.
  Installed i;
  EXPECT_TRUE(installed_update_to_start(i.root, i.outside, "0.1.7", ::geteuid()));
  EXPECT_FALSE(installed_update_to_start(i.root, i.outside, "0.1.7", another_user()));
  EXPECT_EQ(launch_program_for(i.root, i.root / "0.1.8" / "quillora", another_user()), i.root / "0.1.8" / "quillora");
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

// Short waits for a window and a first minute, so that the hang and crash cases take seconds.
LaunchLimits quick(std::chrono::milliseconds show_window, std::chrono::milliseconds first_minute) {
  LaunchLimits limits;
  limits.show_window = show_window;
  limits.first_minute = first_minute;
  limits.end_grace = std::chrono::milliseconds(500);
  return limits;
}

// The launcher starts "current"; a start that fails (a file that cannot run, a program that ends
// before its window is up or shows none in time, a crash in its first minute) starts the version
// before with a note of why, and a version that has never shown its window is given up after its
// second failed start.
TEST(UpdateLaunch, LauncherFallsBackToTheVersionBeforeWhenCurrentFailsToStart) {
  using std::chrono::seconds;
  const std::string not_a_program = "this is not a program\n";
  struct Case {
    const char* name;
    std::string current;             // 0.1.8's program
    std::optional<StartRecord> record;  // 0.1.8's start record before
    int exit_code;
    std::string started;
    std::string current_after, previous_after;
    std::string record_after;
    LaunchLimits limits = {};
  };
  const std::string fell_back_exec =
      "0.1.7 --hidden [0.1.8 did not start (cannot be run: Exec format error)]\n";
  const std::string fell_back_false =
      "0.1.8 --hidden\n0.1.7 --hidden [0.1.8 did not start (ended with status 1 before showing its window)]\n";
  const std::string no_window =
      "0.1.8 --hidden\n0.1.7 --hidden [0.1.8 did not start (did not show its window within 1 s)]\n";
  const std::string crashed =
      "0.1.8 --hidden\n0.1.7 --hidden [0.1.8 did not start (ended by signal 6 within its first minute)";
  const std::string abort_after_window = "sleep 1\nkill -ABRT $$\n";
  // A version that shows no window and would never end on its own: a launcher that waited on it
  // instead of ending it would never end either.
  const std::string never_ends = "exec sleep 100000\n";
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
      {"shows no window in time: ended", version_script("0.1.8", "", 0, never_ends), std::nullopt, 0, no_window,
       "0.1.8", "0.1.7", "failed 1\n", quick(seconds(1), seconds(60))},
      {"shows no window and will not end: killed", version_script("0.1.8", "", 0, "trap '' TERM\n" + never_ends),
       StartRecord{false, 1}, 0,
       "0.1.8 --hidden\n0.1.7 --hidden [0.1.8 did not start (did not show its window within 1 s) and is given up]\n",
       "0.1.7", "", "failed 2\n", quick(seconds(1), seconds(60))},
      {"crashes just after its window, first time", version_script("0.1.8", "s", 0, abort_after_window), std::nullopt, 0,
       crashed + "]\n", "0.1.8", "0.1.7", "failed 1\n"},
      {"crashes just after its window, second time: given up", version_script("0.1.8", "s", 0, abort_after_window),
       StartRecord{false, 1}, 0, crashed + " and is given up]\n", "0.1.7", "", "failed 2\n"},
      {"a good version that crashes in its first minute is kept", version_script("0.1.8", "s", 0, abort_after_window),
       StartRecord{true, 0}, 0, crashed + "]\n", "0.1.8", "0.1.7", "good\n"},
      {"crashes after its first minute: its own end", version_script("0.1.8", "s", 0, "sleep 2\nkill -ABRT $$\n"),
       std::nullopt, 134, "0.1.8 --hidden\n", "0.1.8", "0.1.7", "good\n", quick(seconds(60), seconds(1))},
  };
  for (const auto& c : cases) {
    Installed i;
    put_program(i.root / "0.1.8" / "quillora", c.current);
    // A record the installer left: the version starts afresh.
    ASSERT_TRUE(write_start_record(i.root, "0.1.8", c.record.value_or(StartRecord{})));
    // It ends at all: a version that never ends on its own was not waited on.
    EXPECT_EQ(launch_in_child(i.root, {"--hidden"}, c.limits), c.exit_code) << c.name;
    EXPECT_EQ(i.started(), c.started) << c.name;
    EXPECT_EQ(i.link("current"), c.current_after) << c.name;
    EXPECT_EQ(i.link("previous"), c.previous_after) << c.name;
    EXPECT_EQ(read_file(i.root / ".start-0.1.8"), c.record_after) << c.name;
  }
}

// Whatever lies where a start record belongs, the launcher is never held by it and a version
// that keeps failing is given up.
TEST(UpdateLaunch, LauncherIsNeverHeldByAStartRecordAndStillGivesUp) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const std::vector<Case> cases = {
      {"a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }},
      {"a folder", [](const fs::path& p) { fs::create_directories(p / "inside"); }},
      {"a count at its largest", [](const fs::path& p) { write_file(p, "failed 2147483647\n"); }},
  };
  for (const auto& c : cases) {
    Installed i;
    put_program(i.root / "0.1.8" / "quillora", version_script("0.1.8", "", 1));
    c.make(i.root / ".start-0.1.8");
    ASSERT_EQ(launch_in_child(i.root, {}), 0) << c.name;
    EXPECT_EQ(i.link("current"), "0.1.7") << c.name << ": given up";
    EXPECT_NE(i.started().find("0.1.7  [0.1.8 did not start (ended with status 1 before showing its window) and is given up]"),
              std::string::npos)
        << c.name << ": " << i.started();
  }
}

// The launcher runs only a version whose every folder on the way is this user's own, and runs
// exactly the file it checked.
TEST(UpdateLaunch, LauncherChecksEachFolderAndRunsWhatItChecked) {
  struct Case {
    const char* name;
    std::function<bool(Installed&)> make;
  };
  const std::vector<Case> cases = {
      {"a version folder anyone may write", [](Installed& i) { return ::chmod((i.root / "0.1.8").c_str(), 0777) == 0; }},
      {"a version folder that is a link",
       [](Installed& i) {
         fs::rename(i.root / "0.1.8", i.dir.path() / "elsewhere");
         fs::create_directory_symlink(i.dir.path() / "elsewhere", i.root / "0.1.8");
         return true;
       }},
      {"another user's version folder", [](Installed& i) { return give_away(i.root / "0.1.8"); }},
  };
  for (const auto& c : cases) {
    Installed i;
    if (!c.make(i)) {
      std::printf("skipped (needs root): %s\n", c.name);
      continue;
    }
    EXPECT_EQ(launch_in_child(i.root, {}), 0) << c.name;
    EXPECT_EQ(i.started(), "0.1.7  [0.1.8 did not start (is not a program of this user's own)]\n") << c.name;
  }
  // Checked, then its folder swapped for another in one step: what runs is what was checked.
  Installed i;
  put_program(i.dir.path() / "theirs" / "quillora", version_script("theirs", "", 0));
  const Fd root = open_private_folder(i.root);
  ASSERT_TRUE(root);
  const Fd checked = open_version_program(root.get(), "0.1.8");
  ASSERT_TRUE(checked);
  fs::rename(i.root / "0.1.8", i.dir.path() / "checked");
  fs::rename(i.dir.path() / "theirs", i.root / "0.1.8");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    char arg0[] = "quillora";
    char* argv[] = {arg0, nullptr};
    ::_exit(exec_descriptor(checked.get(), argv, environ) + 100);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_EQ(i.started(), "0.1.8 \n");
  EXPECT_FALSE(open_version_program(root.get(), "0.1.8", another_user())) << "checked for another user";
}

// At every start the program puts its own launcher back in the root while an update is
// installed: whatever became of the one there, the entries and the restart find it.
TEST(UpdateLaunch, TheProgramPutsBackItsOwnLauncher) {
  const std::string own_text = "#!/bin/sh\necho launcher >> \"$QL_TEST_STARTED\"\n";
  struct Case {
    const char* name;
    std::function<bool(Installed&)> make;
  };
  std::vector<Case> cases = {
      {"as placed", [](Installed&) { return true; }},
      {"deleted", [](Installed& i) { return fs::remove(i.root / "quillora-launcher"); }},
      {"another program in its place",
       [](Installed& i) {
         put_program(i.root / "quillora-launcher", "#!/bin/sh\nexit 1\n");
         return true;
       }},
  };
  for (const auto& f : foreign_launchers()) {
    if (std::string_view(f.name).find("root") == std::string_view::npos) cases.push_back({f.name, f.make});
  }
  for (const auto& c : cases) {
    Installed i;
    const fs::path own = i.dir.path() / "opt" / "quillora-launcher";
    put_program(own, own_text);
    put_program(i.root / "quillora-launcher", own_text);
    if (!c.make(i)) {
      std::printf("skipped (needs root): %s\n", c.name);
      continue;
    }
    EXPECT_TRUE(keep_own_launcher(i.linked_root, own)) << c.name;
    EXPECT_EQ(read_file(i.root / "quillora-launcher"), own_text) << c.name;
    EXPECT_TRUE(installed_update_to_start(i.root, i.outside, "0.1.7")) << c.name << ": the launcher passes the checks";
    EXPECT_EQ(launch_program_for(i.root, i.root / "0.1.8" / "quillora"), i.root / "quillora-launcher") << c.name;
  }
  {
    // The one as placed stays the same file.
    Installed i;
    const fs::path own = i.dir.path() / "opt" / "quillora-launcher";
    put_program(own, own_text);
    put_program(i.root / "quillora-launcher", own_text);
    struct stat before {}, after {};
    ASSERT_EQ(::stat((i.root / "quillora-launcher").c_str(), &before), 0);
    EXPECT_TRUE(keep_own_launcher(i.root, own));
    ASSERT_EQ(::stat((i.root / "quillora-launcher").c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
  }
  {
    // Nothing installed: no launcher is placed, and the entries name the program.
    Installed i;
    i.point("current", "");
    fs::remove(i.root / "quillora-launcher");
    put_program(i.dir.path() / "opt" / "quillora-launcher", own_text);
    EXPECT_TRUE(keep_own_launcher(i.root, i.dir.path() / "opt" / "quillora-launcher"));
    EXPECT_FALSE(fs::exists(i.root / "quillora-launcher"));
  }
  {
    // A root others may write into is not made trusted by a launcher put in it.
    Installed i;
    ::chmod(i.root.c_str(), 0777);
    put_program(i.dir.path() / "opt" / "quillora-launcher", own_text);
    EXPECT_FALSE(keep_own_launcher(i.root, i.dir.path() / "opt" / "quillora-launcher"));
    EXPECT_EQ(launch_program_for(i.root, i.root / "0.1.8" / "quillora"), i.root / "0.1.8" / "quillora");
  }
}

// Each version at most once, only programs of the root it is given, never a path from outside.
TEST(UpdateLaunch, LauncherTriesEachVersionOnceAndRunsOnlyItsOwnRootsPrograms) {
  {
    Installed i;
    put_program(i.root / "0.1.8" / "quillora", version_script("0.1.8", "", 1));
    put_program(i.root / "0.1.7" / "quillora", version_script("0.1.7", "", 1));
    EXPECT_EQ(launch_in_child(i.root, {}), 1) << "nothing could start";
    EXPECT_EQ(i.started(),
              "0.1.8 \n0.1.7  [0.1.8 did not start (ended with status 1 before showing its window)]\n");
  }
  {
    // A version folder whose program is a link to a program elsewhere is not started.
    Installed i;
    fs::remove(i.root / "0.1.8" / "quillora");
    fs::create_symlink(i.outside, i.root / "0.1.8" / "quillora");
    EXPECT_EQ(launch_in_child(i.root, {"quillora://home"}), 0);
    EXPECT_EQ(i.started(), "0.1.7 quillora://home [0.1.8 did not start (is not a program of this user's own)]\n");
  }
  {
    // "current" leading out of the root names nothing.
    Installed i;
    i.point("current", "../opt");
    i.point("previous", "");
    EXPECT_EQ(launch_in_child(i.root, {}), 1);
    EXPECT_EQ(i.started(), "");
  }
  {
    // A root others may write into is not trusted at all.
    Installed i;
    ::chmod(i.root.c_str(), 0777);
    EXPECT_EQ(launch_in_child(i.root, {}), 1);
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

// The restart replaces the process: it runs in a child here.
TEST(UpdateLaunch, RestartGoesThroughTheLauncherAndFallsBackWithoutIt) {
  struct Case {
    const char* name;
    bool launcher;
    std::string started;
    std::string current_after;
  };
  const std::vector<Case> cases = {
      {"through the launcher", true, "launcher\n", "0.1.8"},
      {"no launcher to start", false, "fallback {dir}/fallback\n", "0.1.7"},
  };
  for (const auto& c : cases) {
    Installed i;
    fs::remove(i.root / "quillora-launcher");
    if (c.launcher) put_program(i.root / "quillora-launcher", "#!/bin/sh\necho launcher > \"$QL_TEST_STARTED\"\n");
    put_program(i.dir.path() / "fallback", "#!/bin/sh\necho \"fallback $0\" > \"$QL_TEST_STARTED\"\n");
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) restart_into(i.root / "0.1.8" / "quillora", i.dir.path() / "fallback");
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name;
    std::string want = c.started;
    if (auto at = want.find("{dir}"); at != std::string::npos) want.replace(at, 5, i.dir.path().string());
    EXPECT_EQ(i.started(), want) << c.name;
    EXPECT_EQ(i.link("current"), c.current_after) << c.name;
  }
}

}  // namespace
}  // namespace ql::shell
