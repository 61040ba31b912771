/*
 * Lists the account's devices, signs one of them out and signs this computer out. The list and the
 * revocation answer at once in demo mode; otherwise they need the device token, and a successful
 * revocation empties the cached list. Both kinds of sign-out go through send_delete, but only the
 * revocation depends on its result.
 */
#include "src/server/devices.h"

#include <optional>
#include <utility>

#include "core/time/rfc3339.h"
#include "src/server/api.h"
#include "src/server/command_support.h"
#include "src/state/sign_out.h"
#include "src/state/snapshot.h"

namespace ql::server {

namespace {

constexpr std::string_view kDevicesPath = "/desktop/v1/devices";
constexpr std::size_t kMaxDeviceIdBytes = 64;

bool is_id_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// The answer's body is never read: only whether the server let the device go.
bool send_delete(const HttpClient& client, std::string path, const std::string& token) {
  const HttpResult result = client.send(api_request(Method::Delete, std::move(path), token));
  // A transfer that broke off after a complete head still has a status to judge; only one without
  // a head counts as no answer.
  if (!result.ok() && !result.head_received) return false;
  const long status = result.response.status;
  return (status >= 200 && status <= 299) || status == 404;
}

nlohmann::json example_device(std::string id, std::string name, std::string platform, std::string version,
                              time::Instant seen, bool current) {
  return {{"id", std::move(id)},          {"name", std::move(name)}, {"platform", std::move(platform)},
          {"app_version", std::move(version)}, {"last_seen_at", time::format_rfc3339(seen)},
          {"current", current}};
}

}  // namespace

// Ages are given as seconds before now: 18000 is five hours, 1036800 is twelve days.
nlohmann::json example_devices_list(time::Instant now) {
  return {{"devices", nlohmann::json::array({
                          example_device("d-this", "This Linux PC (example)", "linux", "0.1.7", now, true),
                          example_device("d-phone", "Android phone (example)", "android", "0.1.0",
                                         time::add_seconds(now, -18000), false),
                          example_device("d-lab", "School lab PC (example)", "linux", "0.1.2",
                                         time::add_seconds(now, -1036800), false),
                      })},
          {"example", true}};
}

Result<nlohmann::json> devices_list(state::AppState& state, time::Instant now) {
  if (is_demo_mode(state)) return example_devices_list(now);
  const auto token = read_device_token(state);
  if (!token) return err(not_paired_error());
  return read_cached_list(state, state.devices_cache, std::string(kDevicesPath), *token, "devices");
}

bool is_device_id(std::string_view id) {
  if (id.empty() || id.size() > kMaxDeviceIdBytes) return false;
  for (char c : id) {
    if (!is_id_byte(c)) return false;
  }
  return true;
}

Result<bool> devices_revoke(state::AppState& state, std::string_view id) {
  if (is_demo_mode(state)) return true;
  const auto token = read_device_token(state);
  if (!token) return err(not_paired_error());
  // The identifier becomes part of the request path, so it is tested before the path is built: a
  // "/", "?" or "." in it could make the request name something else.
  if (!is_device_id(id)) return false;
  if (!send_delete(*state.client(), std::string(kDevicesPath) + "/" + std::string(id), *token)) return false;
  // Body and tag go together, so the next list read is unconditional and cannot bring the removed
  // device back from the cache.
  state.devices_cache.set(std::nullopt);
  return true;
}

nlohmann::json sign_out_device(state::AppState& state, state::ShellServices& shell, const std::string& window_label) {
  // Copied before anything is cleared, because local_sign_out forgets the session the server
  // request needs.
  const auto token = read_device_token(state);
  (void)state::restore_settings_after_demo(state);
  // Read and cleared under one lock, so of two sign-outs at the same time only one finds demo mode
  // set.
  const bool was_demo = state.demo_role.with([](std::optional<std::string>& role) {
    const bool set = role.has_value();
    role.reset();
    return set;
  });
  // Leaving demo mode drops its made-up history with it.
  if (was_demo) state.demo_history_items.set(std::nullopt);
  // The server is told when it can be; whatever it answers, the computer signs out.
  if (!was_demo && token) (void)send_delete(*state.client(), std::string(kDevicesPath) + "/current", *token);
  state::local_sign_out(state, shell, state::kSignOutByUser);
  shell.clear_browsing_data(window_label);
  // Built last, so the page gets the state as it is after the sign-out.
  return state::build_state_snapshot(state, shell);
}

}  // namespace ql::server
