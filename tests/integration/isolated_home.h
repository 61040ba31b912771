#pragma once
// For the tests that run real WebKitGTK windows: true when there is an X display, after pointing
// the XDG folders (WebKit's storage and cookies, the program's data and logs) at a throw-away
// home, once per process and before GLib reads them the first time. The home is removed at exit.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace ql::testing {

inline bool have_isolated_display(bool with_runtime_dir = false) {
  const char* d = std::getenv("DISPLAY");
  if (!d || !*d) return false;
  static const bool isolated = [with_runtime_dir] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ql-gtk-home-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return false;
    ::setenv("XDG_DATA_HOME", (tmpl + "/data").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (tmpl + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (tmpl + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (tmpl + "/state").c_str(), 1);
    if (with_runtime_dir) {
      std::error_code ec;
      std::filesystem::create_directories(tmpl + "/runtime", ec);
      std::filesystem::permissions(tmpl + "/runtime", std::filesystem::perms::owner_all, ec);
      ::setenv("XDG_RUNTIME_DIR", (tmpl + "/runtime").c_str(), 1);
    }
    static std::string home = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(home, ec);
    });
    return true;
  }();
  return isolated;
}

}  // namespace ql::testing
