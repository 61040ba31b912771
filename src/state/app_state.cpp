/*
 * Changes that must treat the waiting line, or the device token and its account generation, as one
 * step. The token functions hold the token's lock throughout, so no caller sees a token paired
 * with another account's generation.
 */
#include "src/state/app_state.h"

#include <algorithm>
#include <utility>

namespace ql::state {

void put_alerts_first(std::vector<WaitingRing>& line) {
  std::stable_partition(line.begin(), line.end(), [](const WaitingRing& w) { return w.payload.type == "alert"; });
}

TokenAndGeneration current_token(AppState& state) {
  auto token = state.device_token.lock();
  return {*token, state.account_generation()};
}

std::uint64_t start_new_account(AppState& state, std::optional<std::string> token) {
  auto held = state.device_token.lock();
  *held = std::move(token);
  return state.bump_account_generation(held);
}

bool replace_token_if_current(AppState& state, std::uint64_t generation, std::string token) {
  auto held = state.device_token.lock();
  // A new generation starts only under this same lock, so it cannot change between the check and
  // the write.
  if (!state.is_current_generation(generation)) return false;
  *held = std::move(token);
  return true;
}

}  // namespace ql::state
