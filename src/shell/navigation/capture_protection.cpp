/*
 * Passes the protection value computed from the state on to one window or to all open ones,
 * logging once per process that it has no effect.
 */
#include "src/shell/navigation/capture_protection.h"

#include <atomic>

#include "src/state/log_writer.h"
#include "src/state/snapshot.h"

namespace ql::shell {

namespace {

std::atomic<bool> g_warned{false};

}  // namespace

void set_window_protection(platform::App& app, std::string_view label, bool on) {
  // Testing `on` first keeps a switch-off from using up the warning; the atomic exchange lets just
  // one caller log it.
  if (on && !g_warned.exchange(true)) {
    state::log_line("warn", "app", "screen-capture protection has no effect on this desktop (X11/Wayland)");
  }
  app.set_capture_protection(label, on);
}

bool capture_warning_given() { return g_warned.load(); }

void protect_window(platform::App& app, state::AppState& state, std::string_view label) {
  set_window_protection(app, label, state::capture_protection_on(state));
}

void apply_capture_protection(platform::App& app, state::AppState& state) {
  const bool on = state::capture_protection_on(state);
  for (const auto& label : app.window_labels()) set_window_protection(app, label, on);
}

}  // namespace ql::shell
