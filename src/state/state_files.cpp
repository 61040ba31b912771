#include "src/state/state_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <iterator>
#include <utility>

namespace ql::state {

LimitedRead read_file_up_to(const std::filesystem::path& path, std::uint64_t limit) {
  // Opened without blocking and read only when it is a regular file: a FIFO in a data file's
  // place would otherwise hold start-up until someone writes to it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return {};
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return {std::nullopt, true};
  }
  std::string bytes;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return {};
    }
    if (n == 0) break;
    bytes.append(buf, static_cast<std::size_t>(n));
    // A file that grows while it is read is held to the same limit.
    if (bytes.size() > limit) {
      ::close(fd);
      return {std::nullopt, true};
    }
  }
  ::close(fd);
  return {std::move(bytes), false};
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  return read_file_up_to(path, UINT64_MAX).bytes;
}

}  // namespace ql::state
