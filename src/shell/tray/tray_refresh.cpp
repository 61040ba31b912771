/*
 * Chooses between the system's start-at-login entry and the example's own switch, with demo_role
 * deciding which, and pushes the result to the tray by recorded item ids. switch_autostart reads
 * the state back through autostart_shown, so its caller gets the outcome rather than the request.
 * The update item changes only once the status is "ready".
 */
#include "src/shell/tray/tray_refresh.h"

#include <string>
#include <utility>

#include "src/state/ui_texts.h"

namespace ql::shell {

bool autostart_shown(platform::App& app, state::AppState& state) {
  const std::optional<bool> example = state.demo_role.with([&](const std::optional<std::string>& role) {
    return role ? state.example_autostart.copy() : std::nullopt;
  });
  // Empty without a role, and also with a role whose switch has not been moved yet; both fall
  // through to the system's entry.
  if (example) return *example;
  const auto on = app.autostart().is_enabled();
  return on.ok() && *on;
}

bool switch_autostart(platform::App& app, state::AppState& state, bool on) {
  // Decided in the lock period of the write itself: an example that begins or ends meanwhile
  // cannot slip between the check and the entry.
  state.demo_role.with([&](const std::optional<std::string>& role) {
    if (role) {
      state.example_autostart.set(on);
    } else {
      (void)app.autostart().set_enabled(on);
    }
  });
  // Runs after the lock period above has ended, since autostart_shown takes demo_role again.
  return autostart_shown(app, state);
}

void refresh_autostart_mark(platform::App& app, state::AppState& state, const TrayItems& items) {
  const auto id = items.autostart_item.copy();
  if (!id) return;
  app.tray().set_checked(*id, autostart_shown(app, state));
}

void refresh_tray_items(platform::App& app, state::AppState& state, const TrayItems& items, const Updates& updates) {
  refresh_autostart_mark(app, state, items);
  const auto [status, version] = updates.state.with([](const UpdateStatus& u) {
    return std::pair{u.status, u.version.value_or("")};
  });
  if (status != "ready") return;
  if (const auto id = items.update_item.copy()) {
    // Uses the menu's recorded language, not the settings', so the item matches the rest of the
    // menu.
    app.tray().set_text(*id, state::ui_text(items.lang.copy(), "tray_restart_update", {{"v", version}}));
    app.tray().set_enabled(*id, true);
  }
}

}  // namespace ql::shell
