#pragma once
// The short commands of the local interface that answer at once on the main thread: the state
// query, demo mode, the sign-in and pairing entry points, settings, onboarding, and opening
// academy pages, class links and the device check.
#include <optional>
#include <string>
#include <string_view>

#include "src/platform/app.h"
#include "src/shell/config/assets.h"
#include "src/shell/bridge/dispatcher.h"
#include "src/state/app_state.h"
#include "src/state/shell_services.h"

namespace ql::shell {

// The settings' theme text as a window scheme: "light", "dark", anything else the desktop's.
platform::WindowTheme window_theme(std::string_view theme);

// Sets the tray's "Start at login" check mark from the facility's state, once the tray exists.
void refresh_tray_autostart(platform::App& app, state::AppState& state, Managed& managed);

// Every reference outlives the dispatcher.
void install_inline_commands(Dispatcher& dispatcher, state::AppState& state, state::ShellServices& services,
                             const AssetTable& assets);

}  // namespace ql::shell
