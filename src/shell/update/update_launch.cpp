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

namespace ql::shell {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> current_version(const fs::path& root) {
  Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd ? read_version_link(fd.get(), kCurrentLink) : std::nullopt;
}

bool trusted_current(const fs::path& root, const std::string& version) {
  Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return fd && is_trusted_program(fd.get(), version);
}

bool is_executable_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & S_IXUSR) != 0;
}

// `path` lies in the root (both resolved: the data home may sit behind a link).
bool inside(const fs::path& root, const fs::path& path) {
  std::error_code ec;
  const fs::path r = fs::canonical(root, ec);
  if (ec) return false;
  const fs::path p = fs::weakly_canonical(path, ec);
  if (ec) return false;
  auto ri = r.begin();
  auto pi = p.begin();
  for (; ri != r.end(); ++ri, ++pi) {
    if (pi == p.end() || *ri != *pi) return false;
  }
  return pi != p.end();
}

// Replaces this process with `program`; returns only when it cannot be started.
void exec_program(const fs::path& program, const std::vector<std::string>& args) {
  std::fflush(nullptr);
  const std::string path = program.string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (std::size_t i = 1; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
  argv.push_back(nullptr);
  ::execv(path.c_str(), argv.data());
  std::fprintf(stderr, "cannot start %s: %s\n", path.c_str(), std::strerror(errno));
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
    if (ec == std::errc() && end == t.data() + t.size() && fd > 2 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
      // Programs this one starts (the page processes, a browser) must not hold it open.
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      launcher_fd.store(fd);
    }
  }
  if (note_text) {
    std::string text;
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

std::optional<fs::path> installed_update_to_start(const fs::path& root, const fs::path& own, std::string_view own_version) {
  if (root.empty() || inside(root, own)) return std::nullopt;
  const auto version = current_version(root);
  if (!version || !update::is_newer_version(*version, own_version)) return std::nullopt;
  if (!trusted_current(root, *version) || !is_executable_file(launcher_path(root))) return std::nullopt;
  return launcher_path(root);
}

fs::path launch_program_for(const fs::path& root, const fs::path& own) {
  if (!root.empty() && inside(root, own) && current_version(root) && is_executable_file(launcher_path(root))) {
    return launcher_path(root);
  }
  return own;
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
  take_launcher_link();
  const auto own = platform::own_executable();
  if (!own) return;
  const fs::path data_home = user_data_home();
  const fs::path root = data_home.empty() ? fs::path() : update_install_root(data_home);
  if (auto launcher = installed_update_to_start(root, *own, state::kAppVersion)) exec_program(*launcher, args);
  platform::set_launch_program(launch_program_for(root, *own));
}

void tell_launcher(char signal) {
  const int fd = launcher_fd.exchange(-1);
  if (fd < 0) return;
  (void)!::write(fd, &signal, 1);
  ::close(fd);
}

std::optional<std::string> launch_note() { return note; }

void restart_into(const fs::path& program, const fs::path& fallback) {
  const fs::path root = program.parent_path().parent_path();
  exec_program(launcher_path(root), {});
  (void)fall_back_to_previous_version(root);
  exec_program(fallback, {});
  std::_Exit(1);
}

}  // namespace ql::shell
