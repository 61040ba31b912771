/*
 * Searches the device folder for an accessible render node and turns a failed search into an
 * environment variable.
 */
#include "src/platform/engine_painting.h"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <system_error>

namespace ql::platform {

namespace {
constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";
}  // namespace

bool has_render_node(const std::filesystem::path& dri) {
  std::error_code ec;
  // A missing or unreadable folder sets ec, which ends the loop and counts as no node.
  for (std::filesystem::directory_iterator it(dri, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Prefix test: renderD128 passes, card0 does not.
    if (name.rfind("renderD", 0) == 0 && ::access(it->path().c_str(), R_OK | W_OK) == 0) return true;
  }
  return false;
}

void choose_engine_painting() {
  // The final 0 keeps a value already set, even an empty one.
  if (!has_render_node("/dev/dri")) ::setenv(kCpuPaintingVariable, "1", 0);
}

}  // namespace ql::platform
