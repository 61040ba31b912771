// The launcher's entry: it lies in the per-user install root and starts a version from the root
// it lies in (src/shell/update/launcher.h); the root is never taken from its arguments or
// environment.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "src/shell/update/launcher.h"

int main(int argc, char** argv) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || !self.is_absolute()) {
    std::fprintf(stderr, "quillora-launcher: its own path is unknown\n");
    return 1;
  }
  ql::shell::forward_termination_signals();
  ql::shell::LaunchLimits limits;
  // Test runs shorten the wait for a window; nothing else is taken from the environment.
  if (auto wait = ql::shell::window_wait_from(std::getenv(ql::shell::kWindowWaitVariable))) limits.show_window = *wait;
  return ql::shell::launch(self.parent_path(), std::vector<std::string>(argv + 1, argv + argc), limits);
}
