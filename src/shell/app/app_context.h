#pragma once
// Everything the framework is started with, assembled once at start-up on the builder thread.
#include <cstdint>
#include <optional>
#include <vector>

#include "src/shell/config/app_config.h"
#include "src/shell/config/assets.h"
#include "src/shell/bridge/command_access.h"

namespace ql::shell {

struct WindowIcon {
  std::vector<std::uint8_t> rgba;
  int width = 0;
  int height = 0;
};

struct AppContext {
  AppConfig config;
  AssetTable assets;
  // Windows take their icon from the desktop entry's icon theme name on Linux; no image is
  // carried here.
  std::optional<WindowIcon> default_window_icon;
  PackageInfo package;
  AccessTable access;
};

// Touches no file and no network: every value is compiled in.
AppContext build_app_context(AssetTable assets);

// The function the builder thread runs.
AppContext build_context_entry(AssetTable assets);

}  // namespace ql::shell
