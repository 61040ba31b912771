#pragma once
// Screen-capture protection of the program's windows. X11 and Wayland offer no way to keep a
// window out of other programs' captures, so the backend only records the value per window;
// the rule is still computed exactly, and the log says once that it has no effect here.
#include "src/platform/app.h"
#include "src/state/app_state.h"

namespace ql::shell {

// Sets one window's protection to a value already computed by the rule. Every window of the
// program is protected through here, so the log's one-time warning covers them all.
void set_window_protection(platform::App& app, std::string_view label, bool on);

// Whether the one-time warning has been written in this process.
bool capture_warning_given();

// Sets one window's protection to the rule's value for the state as it is now.
void protect_window(platform::App& app, state::AppState& state, std::string_view label);

// Sets every open window's protection to the rule's value, evaluated once. No state lock is
// held while the windows are walked; a window that went away meanwhile is skipped.
void apply_capture_protection(platform::App& app, state::AppState& state);

}  // namespace ql::shell
