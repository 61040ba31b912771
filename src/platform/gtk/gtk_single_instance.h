#pragma once
// The single instance without a session bus: an flock'd lock file and a Unix socket in the private
// runtime folder. The running instance listens; a second launch sends {"args","cwd"} and ends.
#include <glib.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace ql::platform::gtk {

struct FallbackInstance {
  int lock_fd = -1;
  int listen_fd = -1;
  guint watch = 0;
  std::filesystem::path socket_path;
  ~FallbackInstance() {
    if (watch) g_source_remove(watch);
    if (listen_fd >= 0) {
      ::close(listen_fd);
      ::unlink(socket_path.c_str());
    }
    if (lock_fd >= 0) ::close(lock_fd);  // releases the lock
  }
};

// Hands the arguments over to the instance that holds the lock: 0 once handed over, or a
// failure code.
int hand_over(const std::filesystem::path& socket_path, const std::vector<std::string>& args);

}  // namespace ql::platform::gtk
