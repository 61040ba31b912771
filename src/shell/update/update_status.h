#pragma once
// What the update flow tells the interface and the tray: the status object and whether
// something on screen or in the schedule must not be interrupted by a restart.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/time/clock.h"
#include "src/platform/app.h"
#include "src/shell/tray/records.h"
#include "src/state/app_state.h"

namespace ql::shell {

// Why an install has to wait.
inline constexpr std::string_view kBusyLivePage = "live_page";
inline constexpr std::string_view kBusyRingOpen = "ring_open";
inline constexpr std::string_view kBusyClassNow = "class_now";

// First match wins: a live class page is open; a ring is held, an emergency is held while its
// window is open, or a "ring" window exists; the cached feed has a call that is active, initiated or ringing; a joinable or
// startable session runs, or starts within ten minutes, on the server-corrected clock.
// Takes the state's members one at a time and holds none of them while it asks for the
// window list (which may wait for the main thread). Any thread.
std::optional<std::string> update_busy_reason(platform::App& app, state::AppState& state, const time::Clock& clock);

// {busy, checkedAt, notes, status, version}, keys in ascending byte order; status "idle" while
// nothing has run yet, checkedAt as RFC 3339 UTC text, absent values null. Any thread.
nlohmann::json update_status_json(platform::App& app, state::AppState& state, Updates& updates,
                                  const time::Clock& clock);

}  // namespace ql::shell
