#include "src/platform/private_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>

namespace ql::platform {

namespace {

std::filesystem::path env_path(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return {};
  std::filesystem::path p(v);
  return p.is_absolute() ? p : std::filesystem::path{};  // relative values are ignored, as XDG says
}

}  // namespace

Result<void> ensure_private_dir(const std::filesystem::path& dir) {
  if (dir.empty() || !dir.is_absolute()) return err("private folder path must be absolute");
  std::error_code ec;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return err("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return err("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return err(dir.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return err(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return err(dir.string() + " belongs to another user");
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return err("cannot restrict " + dir.string() + ": " + std::strerror(errno));
  }
  return {};
}

Result<std::filesystem::path> private_runtime_dir() {
  std::filesystem::path dir;
  if (auto run = env_path("XDG_RUNTIME_DIR"); !run.empty()) {
    dir = run / "quillora";
  } else {
    auto cache = env_path("XDG_CACHE_HOME");
    if (cache.empty()) {
      auto home = env_path("HOME");
      if (home.empty()) return err("no runtime, cache or home folder");
      cache = home / ".cache";
    }
    dir = cache / "quillora" / "tmp";
  }
  auto ok = ensure_private_dir(dir);
  if (!ok) return err(ok.error());
  return dir;
}

}  // namespace ql::platform
