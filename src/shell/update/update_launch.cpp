#include "src/shell/update/update_launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/update/semver.h"
#include "src/platform/own_executable.h"
#include "src/shell/update/update_package.h"
#include "src/state/snapshot.h"

namespace ql::shell {

namespace {

namespace fs = std::filesystem;

std::optional<std::string> current_version(const fs::path& root) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(root / kCurrentLink, ec);
  if (ec || target.empty() || target.has_parent_path()) return std::nullopt;
  return target.string();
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

}  // namespace

fs::path user_data_home() {
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data == '/') return data;
  if (const char* home = std::getenv("HOME"); home && *home == '/') return fs::path(home) / ".local" / "share";
  return {};
}

fs::path update_install_root(const fs::path& data_home) { return data_home / "quillora" / "versions"; }

fs::path stable_launch_path(const fs::path& root) { return root / kCurrentLink / kProgramFileName; }

std::optional<fs::path> installed_update_to_start(const fs::path& root, const fs::path& own, std::string_view own_version) {
  if (root.empty() || inside(root, own)) return std::nullopt;
  const auto version = current_version(root);
  if (!version || !update::is_newer_version(*version, own_version)) return std::nullopt;
  if (!is_executable_file(root / *version / kProgramFileName)) return std::nullopt;
  return stable_launch_path(root);
}

fs::path launch_program_for(const fs::path& root, const fs::path& own) {
  if (!root.empty() && inside(root, own) && current_version(root) && is_executable_file(stable_launch_path(root))) {
    return stable_launch_path(root);
  }
  return own;
}

void start_newest_installed_version(const std::vector<std::string>& args) {
  const auto own = platform::own_executable();
  if (!own) return;
  const fs::path data_home = user_data_home();
  const fs::path root = data_home.empty() ? fs::path() : update_install_root(data_home);
  // Each failed start steps "current" one version back, so this ends.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const auto newer = installed_update_to_start(root, *own, state::kAppVersion);
    if (!newer) break;
    exec_program(*newer, args);
    if (!fall_back_to_previous_version(root)) break;
  }
  platform::set_launch_program(launch_program_for(root, *own));
}

void restart_into(const fs::path& program, const fs::path& fallback) {
  const fs::path folder = program.parent_path();
  const fs::path root = folder.parent_path();
  const bool is_current = current_version(root) == folder.filename().string();
  exec_program(is_current ? stable_launch_path(root) : program, {});
  if (is_current) (void)fall_back_to_previous_version(root);
  exec_program(fallback, {});
  std::_Exit(1);
}

}  // namespace ql::shell
