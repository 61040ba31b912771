#include "src/shell/tray/tray_refresh.h"

#include <string>
#include <utility>

#include "src/state/ui_texts.h"

namespace ql::shell {

void refresh_autostart_mark(platform::App& app, const TrayItems& items) {
  const auto id = items.autostart_item.copy();
  if (!id) return;
  const auto on = app.autostart().is_enabled();
  app.tray().set_checked(*id, on.ok() && *on);
}

void refresh_tray_items(platform::App& app, const TrayItems& items, const Updates& updates) {
  refresh_autostart_mark(app, items);
  const auto [status, version] = updates.state.with([](const UpdateStatus& u) {
    return std::pair{u.status, u.version.value_or("")};
  });
  if (status != "ready") return;
  if (const auto id = items.update_item.copy()) {
    app.tray().set_text(*id, state::ui_text(items.lang.copy(), "tray_restart_update", {{"v", version}}));
    app.tray().set_enabled(*id, true);
  }
}

}  // namespace ql::shell
