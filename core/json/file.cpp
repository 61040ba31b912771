#include "core/json/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace ql::json {
namespace {

Error sys_error(const char* what, const std::filesystem::path& p, int e) {
  return err(std::string(what) + " " + p.string() + ": " + std::strerror(e));
}

// Best effort: the new file is in place whatever happens here, so nothing is undone or
// reported (some file systems refuse to sync a folder at all).
void sync_folder_of(const std::filesystem::path& target) {
  std::filesystem::path folder = target.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  (void)::fsync(dir);
  ::close(dir);
}

}  // namespace

std::filesystem::path tmp_path_for(const std::filesystem::path& target) {
  std::filesystem::path tmp = target;
  tmp.replace_extension(".tmp");
  return tmp;
}

Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path tmp = tmp_path_for(target);
  int fd = ::open(tmp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return sys_error("open", tmp, errno);
  auto abandon = [&](const char* what, int e) {
    ::close(fd);
    ::unlink(tmp.c_str());
    return sys_error(what, tmp, e);
  };
  // A leftover temporary file keeps its old mode through O_TRUNC; these files hold private data.
  if (::fchmod(fd, 0600) != 0) return abandon("chmod", errno);
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return abandon("write", errno);
    }
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  // The bytes reach the disk before the name does: after a power loss the target is the old
  // file or the whole new one, never an empty or short one.
  if (::fsync(fd) != 0) return abandon("fsync", errno);
  if (::close(fd) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return sys_error("close", tmp, e);
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmp.c_str());
    return sys_error("rename", target, e);
  }
  // And the rename itself: it lives in the folder.
  sync_folder_of(target);
  return {};
}

}  // namespace ql::json
