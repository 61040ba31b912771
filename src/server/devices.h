#pragma once
// The settings screen's devices: the list of devices signed in to the account, signing one of
// them out, and signing this computer out. Each blocks on the network and runs on a task
// thread; the caller has already checked the page's origin.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/time/instant.h"
#include "src/state/app_state.h"
#include "src/state/shell_services.h"

namespace ql::server {

nlohmann::json example_devices_list(time::Instant now);

Result<nlohmann::json> devices_list(state::AppState& state, time::Instant now);

// 1 to 64 ASCII letters, digits and "-".
bool is_device_id(std::string_view id);

// True when the server let the device go (or no longer knew it); false for a malformed
// identifier (nothing sent), no answer or a refusal. Only a missing token is an error.
Result<bool> devices_revoke(state::AppState& state, std::string_view id);

// Tells the server (when paired and not in demo mode; its answer, or none, is ignored), leaves
// demo mode, forgets the device session locally, clears the calling window's browsing data and
// answers the state snapshot.
nlohmann::json sign_out_device(state::AppState& state, state::ShellServices& shell, const std::string& window_label);

}  // namespace ql::server
