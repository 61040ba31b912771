/*
 * Passes the state's capture-protection choice to the platform, for one named window or for all
 * listed windows, through one shared helper.
 */
#include "src/shell/capture_protection.h"

#include <atomic>

#include "src/state/log_writer.h"
#include "src/state/snapshot.h"

namespace ql::shell {

namespace {

void set_protection(platform::App& app, std::string_view label, bool on) {
  static std::atomic<bool> warned{false};
  // The exchange runs only when protection is turned on, so the first such call logs the warning
  // and turning it off never uses it up.
  if (on && !warned.exchange(true)) {
    state::log_line("warn", "app", "screen-capture protection has no effect on this desktop (X11/Wayland)");
  }
  app.set_capture_protection(label, on);
}

}  // namespace

void protect_window(platform::App& app, state::AppState& state, std::string_view label) {
  set_protection(app, label, state::capture_protection_on(state));
}

void apply_capture_protection(platform::App& app, state::AppState& state) {
  const bool on = state::capture_protection_on(state);
  for (const auto& label : app.window_labels()) set_protection(app, label, on);
}

}  // namespace ql::shell
