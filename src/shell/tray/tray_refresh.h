#pragma once
// "Start at login" as the person sees it and switches it, and the tray's two changeable items
// brought up to date: that mark, and the update item once a package is ready. One piece of code
// serves the menu's own toggle, the commands that switch start at login, the state snapshot and
// the update flow.
#include "src/platform/app.h"
#include "src/shell/tray/records.h"
#include "src/state/app_state.h"

namespace ql::shell {

// What the system's entry says (an error reading it counts as off); while the example runs,
// the example's own switch once it has been moved there.
bool autostart_shown(platform::App& app, state::AppState& state);

// Writes or removes the system's entry. While the example runs only the example's switch
// moves: the person's entry is neither written nor removed. Answers autostart_shown afterwards.
bool switch_autostart(platform::App& app, state::AppState& state, bool on);

// The check mark from autostart_shown. Does nothing before the tray recorded its item. Main thread.
void refresh_autostart_mark(platform::App& app, state::AppState& state, const TrayItems& items);

// The check mark as above, and the update item relabelled "Restart to update to <version>" and
// enabled once an update is ready. Main thread.
void refresh_tray_items(platform::App& app, state::AppState& state, const TrayItems& items, const Updates& updates);

}  // namespace ql::shell
