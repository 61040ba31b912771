#pragma once
// The update flow: a background loop asks at spread-out times whether a newer version is
// offered, downloads and verifies it, and keeps it in memory until the user installs it when
// nothing on screen or in the schedule would be interrupted. Every status change is sent to
// the local pages as the event "update".
#include <filesystem>
#include <functional>
#include <memory>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/time/clock.h"
#include "src/platform/app.h"
#include "src/shell/bridge/dispatcher.h"
#include "src/shell/tray/records.h"
#include "src/shell/update/updater.h"
#include "src/state/app_state.h"
#include "src/state/log_writer.h"

namespace ql::shell {

inline constexpr std::string_view kUpdateEvent = "update";
inline constexpr std::chrono::seconds kManualCheckGuard{300};
inline constexpr std::size_t kUpdateNotesChars = 400;
// The status of a build without its own update key: it never asks for a manifest.
inline constexpr std::string_view kUpdatesOff = "off";

// Everything the flow touches; every pointer outlives the flow's use (the process's life).
struct UpdateFlow {
  platform::App* app = nullptr;
  state::AppState* state = nullptr;
  Updates* updates = nullptr;
  TrayItems* tray = nullptr;  // may be null
  const time::Clock* clock = nullptr;
  const state::LogWriter* log = nullptr;
  // Builds the updater from the configuration (the failure is the check's failure).
  std::function<Result<std::shared_ptr<Updater>>()> make_updater;
  // Ends the run loop and starts `program` in this process's place. Main thread.
  std::function<void(const std::filesystem::path& program)> restart;
  // Brings the tray up to date once a package is ready; the program posts the tray's own refresh
  // to the main thread. Unset: the flow's refresh below runs on the calling thread (tests).
  std::function<void()> refresh_tray;
  // Sleeps that the loop's stop token can cut short; tests replace them.
  std::function<bool(std::stop_token, std::chrono::seconds)> sleep;
};

nlohmann::json update_status_json(const UpdateFlow& flow);

// Stores the status, then sends the status object as the event "update".
void emit_update_state(const UpdateFlow& flow, std::string status);

// Sets the status "off" for good and says so in the log; nothing is asked for afterwards.
void turn_updates_off(const UpdateFlow& flow);

// One pass of check, download and verify; the status in force when it ends.
std::string run_update(const UpdateFlow& flow);

// The update_check command: a new run unless the last one began less than 300 s ago.
nlohmann::json update_check(const UpdateFlow& flow);

// The background loop: first run 120-240 s after start, then every 6 h and a bit, until the
// token asks it to stop (runs while a package is ready change nothing).
void run_update_loop(const UpdateFlow& flow, std::stop_token stop);

// {busy, deferred: true} while busy; the error "no_update" without a verified package; the
// installer's error text (the status then becomes "error" so a later run downloads again).
// On success the restart has been asked for and the result is null (the update_install
// command then answers nothing). Main thread.
Result<nlohmann::json> install_update(const UpdateFlow& flow);

// The tray's autostart check mark and, once a package is ready, its update item.
void refresh_tray_update(const UpdateFlow& flow);

// update_state, update_check and update_install.
void install_update_commands(Dispatcher& dispatcher, const UpdateFlow& flow);

}  // namespace ql::shell
