#pragma once
// Four small commands that answer at once: open an academy page, watch a class, ask for a poll
// now, and switch start at login.
#include <chrono>

#include "src/shell/bridge/dispatcher.h"
#include "src/state/app_state.h"
#include "src/state/shell_services.h"

namespace ql::shell {

// Manual refreshes wake the poller at most once in this span (a call exactly at its end does not).
inline constexpr std::chrono::seconds kManualRefreshSpan{10};

// The refresh rule on the monotonic clock: wakes the poller and records `now` when no refresh
// was accepted yet or more than the span has passed since the last one. True when it woke it.
bool request_manual_refresh(state::AppState& state, std::chrono::nanoseconds now);

void install_small_commands(Dispatcher& dispatcher, state::AppState& state, state::ShellServices& services);

}  // namespace ql::shell
