/*
 * Decides at start whether this process stays or hands over to the launcher in the install root,
 * and does the handing over by exec. start_newest_installed_version must come first: it takes the
 * launcher's pipe and note out of the environment, repairs the launcher, then either becomes it or
 * goes on as this program. The pipe waits in launcher_fd until tell_launcher uses it up.
 * restart_into takes the same road after an install, with a fallback if the launcher cannot be
 * started.
 */
#include "src/shell/update/update_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/update/semver.h"
#include "src/platform/own_executable.h"
#include "src/state/snapshot.h"

extern char** environ;

namespace ql::shell {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> current_version(const fs::path& root) {
  Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd ? read_version_link(fd.get(), kCurrentLink) : std::nullopt;
}

// The launcher of `root`, opened as the launcher opens a version (the same checks).
Fd open_launcher(const fs::path& root, uid_t owner) {
  const Fd root_fd = open_private_folder(root, owner);
  return root_fd ? open_trusted_program(root_fd.get(), kLauncherFileName, owner) : Fd();
}

// `path` lies in the root (both resolved: the data home may sit behind a link).
bool inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::path r = fs::canonical(root, ec);
  if (ec) return false;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  // Compared part by part, not as text: "/d/versions2/quillora" is not inside "/d/versions",
  // though the string begins the same. The root itself does not count as inside either, since
  // nothing of the path is left after it.
  auto ri = r.begin();
  auto pi = p.begin();
  for (; ri != r.end(); ++ri, ++pi) {
    if (pi == p.end() || *ri != *pi) return false;
  }
  return pi != p.end();
}

// Replaces this process with the launcher of `root` (argv[0] its path, then `args` without the
// program's name), run through the descriptor that was checked; returns only when it cannot.
void exec_launcher(const fs::path& root, const std::vector<std::string>& args) {
  // A successful exec throws away unwritten stdio buffers.
  std::fflush(nullptr);
  const std::string path = launcher_path(root).string();
  const Fd launcher = open_launcher(root, ::geteuid());
  if (!launcher) {
    std::fprintf(stderr, "not starting %s: not a program of this user's own\n", path.c_str());
    return;
  }
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  // Skips args[0], whose place the launcher's path takes: {"quillora", "x"} becomes {path, "x"}.
  // An empty list leaves the path alone.
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  const int e = exec_descriptor(launcher.get(), argv.data(), environ);
  std::fprintf(stderr, "cannot start %s: %s\n", path.c_str(), std::strerror(e));
}

std::atomic<int> launcher_fd{-1};
std::optional<std::string> note;

// The pipe the launcher gave this program: a number in the environment that names an open pipe.
void take_launcher_link() {
  const char* fd_text = std::getenv(kLauncherFdVariable);
  const char* note_text = std::getenv(kLaunchNoteVariable);
  if (fd_text) {
    int fd = -1;
    const std::string_view t(fd_text);
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), fd);
    struct stat st {};
    // The whole text must be a number: "7" passes, "7x" stops short of the end. Descriptors 0 to 2
    // are the standard streams and are refused, as is anything but a pipe.
    if (ec == std::errc() && end == t.data() + t.size() && fd > 2 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
      // Programs this one starts (the page processes, a browser) must not hold it open.
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      launcher_fd.store(fd);
    }
  }
  if (note_text) {
    std::string text;
    // Copied before unsetenv, cut at 300 bytes, with a "?" for each byte outside printable ASCII.
    for (const char* c = note_text; *c && text.size() < 300; ++c) text += (*c >= 0x20 && *c < 0x7F) ? *c : '?';
    if (!text.empty()) note = std::move(text);
  }
  ::unsetenv(kLauncherFdVariable);
  ::unsetenv(kLaunchNoteVariable);
}

}  // namespace

fs::path user_data_home() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return data;
  if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home) / ".local" / "share";
  return {};
}

fs::path update_install_root(const fs::path& data_home) { return data_home / "quillora" / "versions"; }

fs::path launcher_path(const fs::path& root) { return root / kLauncherFileName; }

std::optional<fs::path> installed_update_to_start(const fs::path& root, const fs::path& own, std::string_view own_version,
                                                 uid_t owner) {
  // A program inside the root stays as it is; without this test a version started by the launcher
  // could go back to the launcher.
  if (root.empty() || inside(root, own)) return std::nullopt;
  const Fd root_fd = open_private_folder(root, owner);
  if (!root_fd) return std::nullopt;
  const auto version = read_version_link(root_fd.get(), kCurrentLink);
  if (!version || !update::is_newer_version(*version, own_version)) return std::nullopt;
  // The descriptors close again at once; this only tests. exec_launcher opens and checks the
  // launcher anew before it runs it.
  if (!open_version_program(root_fd.get(), *version, owner) || !open_launcher(root, owner)) return std::nullopt;
  return launcher_path(root);
}

fs::path launch_program_for(const fs::path& root, const fs::path& own, uid_t owner) {
  if (!root.empty() && inside(root, own) && current_version(root) && open_launcher(root, owner)) {
    return launcher_path(root);
  }
  return own;
}

Result<void> keep_own_launcher(const fs::path& root, const fs::path& own_launcher, uid_t owner) {
  if (root.empty() || !current_version(root)) return {};
  const Fd root_fd = open_private_folder(root, owner);
  if (!root_fd) return err(root.string() + " is not this user's own folder: its launcher is not used");
  return put_back_launcher(root_fd.get(), own_launcher, owner);
}

RunningProgram running_program() {
  RunningProgram running;
  running.version = std::string(state::kAppVersion);
  if (auto own = platform::own_executable()) {
    running.program = *own;
    running.launcher = own->parent_path() / kLauncherFileName;
  }
  return running;
}

void start_newest_installed_version(const std::vector<std::string>& args) {
  // Before any exec, so the launcher started from here does not inherit the old pipe number and
  // note.
  take_launcher_link();
  const auto own = platform::own_executable();
  if (!own) return;
  const fs::path data_home = user_data_home();
  const fs::path root = data_home.empty() ? fs::path() : update_install_root(data_home);
  // The launcher every entry names is this program's own, whatever became of it since.
  if (auto kept = keep_own_launcher(root, own->parent_path() / kLauncherFileName); !kept) {
    std::fprintf(stderr, "the launcher in %s was not put back: %s\n", root.c_str(), kept.error().c_str());
  }
  // Comes after the repair, because a launcher that fails its checks rules the newer version out.
  // If exec_launcher returns, this program carries on itself.
  if (installed_update_to_start(root, *own, state::kAppVersion)) exec_launcher(root, args);
  platform::set_launch_program(launch_program_for(root, *own));
}

void tell_launcher(char signal) {
  // The exchange hands the descriptor to one call only; later ones find -1 and return.
  const int fd = launcher_fd.exchange(-1);
  if (fd < 0) return;
  (void)!::write(fd, &signal, 1);
  ::close(fd);
}

std::optional<std::string> launch_note() { return note; }

void restart_into(const fs::path& program, const fs::path& fallback) {
  // Two steps up from the program: "/d/versions/1.5.0/quillora" gives "/d/versions".
  const fs::path root = program.parent_path().parent_path();
  exec_launcher(root, {});
  (void)fall_back_to_previous_version(root);
  std::fflush(nullptr);
  const std::string path = fallback.string();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "cannot start %s: %s\n", path.c_str(), std::strerror(errno));
  // Ends at once, without running destructors or exit handlers.
  std::_Exit(1);
}

}  // namespace ql::shell
