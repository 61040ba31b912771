#pragma once
// The tray's two changeable items brought up to date: the "Start at login" mark from the real
// state, and the update item once a package is ready. One piece of code serves the menu's own
// toggle, the commands that switch start at login and the update flow.
#include "src/platform/app.h"
#include "src/shell/tray/records.h"

namespace ql::shell {

// The check mark from what the system really has; an error reading it counts as off.
// Does nothing before the tray recorded its item. Main thread.
void refresh_autostart_mark(platform::App& app, const TrayItems& items);

// The check mark as above, and the update item relabelled "Restart to update to <version>" and
// enabled once an update is ready. Main thread.
void refresh_tray_items(platform::App& app, const TrayItems& items, const Updates& updates);

}  // namespace ql::shell
