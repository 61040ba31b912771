#pragma once
// The tray icon and its menu: bring the window back, jump to a page, open the web app, switch
// start at login, install a ready update, quit, and the test items that show example rings.
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "src/platform/app.h"
#include "src/platform/services.h"
#include "src/shell/bridge/managed.h"
#include "src/shell/tray/records.h"
#include "src/shell/ring/ring_commands.h"
#include "src/state/app_state.h"
#include "src/state/shell_services.h"

namespace ql::shell {

inline constexpr std::string_view kTrayId = "ql-tray";
inline constexpr std::string_view kTrayTooltip = "Quillora";
inline constexpr std::string_view kAutostartItem = "autostart";
inline constexpr std::string_view kUpdateItem = "update";
// The test notification's texts (keys of the interface's text tables).
inline constexpr std::string_view kTestNotificationTitle = "n_reminder";
inline constexpr std::string_view kTestNotificationBody = "tray_test_body";

// The product mark as a 64 × 64 RGBA PNG.
std::span<const unsigned char> tray_icon_png();

// The menu, top to bottom, in `lang`; the autostart item ticked as given, the update item
// disabled.
std::vector<platform::TrayMenuItem> tray_menu(std::string_view version, bool autostart_on, std::string_view lang);

// The check mark from autostart_shown (tray_refresh.h); the update item relabelled and enabled
// once an update is ready. Main thread.
void refresh_tray_update(platform::App& app, state::AppState& state, Managed& managed);

// What the menu's items reach besides the application itself.
struct TrayRuntime {
  TrayRuntime(platform::App& a, Managed& m, state::AppState& st, state::ShellServices& sh, TrayItems& ti)
      : app(a), managed(m), state(st), shell(sh), items(ti) {}
  platform::App& app;
  Managed& managed;
  state::AppState& state;
  state::ShellServices& shell;
  TrayItems& items;
  std::string version;  // the program's, as the update item names it
  // The update flow's install step: the deferred object, or an error text. Until the update
  // flow provides it the item stays disabled and a click does nothing.
  std::function<Result<nlohmann::json>()> install_update;
  // Last: the delayed test ring's thread is joined before anything above goes away.
  DelayedJobs delayed;
};

// Builds the tray (query start at login, the menu, the icon) and records the two changeable
// items. An error fails the setup.
Result<void> build_tray(TrayRuntime& tray, std::string_view version);

// The menu built anew in the settings' language when it is not the menu's language already,
// with the check mark and a ready update's item as before. Main thread.
void rebuild_tray_menu(platform::App& app, Managed& managed);

// The menu-event hook. Unknown ids do nothing; every failure is ignored. Main thread.
void on_tray_menu_event(TrayRuntime& tray, std::string_view item_id);

// Builds the tray and hooks the menu and the icon's activation to it; the runtime is kept
// alive by the application's managed records.
Result<void> install_tray(platform::App& app, Managed& managed, state::AppState& state,
                          state::ShellServices& shell, std::string_view version);

}  // namespace ql::shell
