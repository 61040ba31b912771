/*
 * Creates and checks folders that only the current user can enter, and tightens the modes of what
 * the web engine stored. The runtime folder is picked from the environment and then passed through
 * the same check as the storage folders. A failed check is an error for the runtime folder but is
 * ignored for web storage.
 */
#include "src/platform/private_dir.h"

#include <fcntl.h>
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
  // The error is not read: if a parent is still missing, mkdir fails next and reports it.
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ec);
  // An existing entry is no failure yet; the checks below decide whether it is acceptable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return err("cannot create " + dir.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  // lstat looks at the entry itself, where stat would follow a link and report its target.
  if (::lstat(dir.c_str(), &st) != 0) return err("cannot inspect " + dir.string() + ": " + std::strerror(errno));
  if (S_ISLNK(st.st_mode)) return err(dir.string() + " is a symbolic link");
  if (!S_ISDIR(st.st_mode)) return err(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return err(dir.string() + " belongs to another user");
  // The mask includes the setuid, setgid and sticky bits, so a folder with mode 01700 is also
  // reset to 0700.
  if ((st.st_mode & 07777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) {
    return err("cannot restrict " + dir.string() + ": " + std::strerror(errno));
  }
  return {};
}

void prepare_web_storage(const std::filesystem::path& data, const std::filesystem::path& cache,
                         const std::filesystem::path& cookie_file) {
  for (const auto& dir : {data, cache}) {
    if (dir.has_parent_path()) (void)ensure_private_dir(dir.parent_path());
    (void)ensure_private_dir(dir);
  }
  const uid_t me = ::geteuid();
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(data, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    struct stat st {};
    if (::lstat(it->path().c_str(), &st) != 0 || st.st_uid != me) continue;
    // Anything but a folder or regular file wants the mode it has, so links and sockets are left
    // alone. A file at 0644 goes to 0600.
    const mode_t want = S_ISDIR(st.st_mode) ? 0700 : S_ISREG(st.st_mode) ? 0600 : (st.st_mode & 07777);
    if ((st.st_mode & 07777) != want) (void)::chmod(it->path().c_str(), want);
  }
  // Without O_TRUNC an existing database keeps its content, and O_NOFOLLOW makes the open fail on
  // a link.
  const int fd = ::open(cookie_file.c_str(), O_CREAT | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    (void)::fchmod(fd, 0600);
    ::close(fd);
  }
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
