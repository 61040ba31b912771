/*
 * Finds the path under which the program can be started again: a path set beforehand wins,
 * otherwise the kernel's link is read anew on each call.
 */
#include "src/platform/own_executable.h"

#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "core/text/desktop_exec.h"

namespace ql::platform {

std::filesystem::path executable_from_link(const std::string& link_text) {
  std::error_code ec;
  // The full name is tried first, so a file really called "app (deleted)" keeps its name.
  if (std::filesystem::exists(link_text, ec)) return link_text;
  return std::string(text::without_deleted_suffix(link_text));
}

Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  const auto link = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return err("the program's own path is unknown: " + ec.message());
  return executable_from_link(link.string());
}

namespace {

std::mutex launch_mu;
std::optional<std::filesystem::path> launch_path;

}  // namespace

void set_launch_program(std::filesystem::path program) {
  std::lock_guard lock(launch_mu);
  launch_path = std::move(program);
}

Result<std::filesystem::path> launch_program() {
  {
    std::lock_guard lock(launch_mu);
    // Copied under the lock, as another thread may replace the path meanwhile.
    if (launch_path) return *launch_path;
  }
  return own_executable();
}

}  // namespace ql::platform
