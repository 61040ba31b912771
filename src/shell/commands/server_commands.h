#pragma once
// The bodies of the academy commands (doubts, devices, device sign-out, connection check),
// installed into the dispatcher. Each body checks the calling page's origin before anything
// else happens.
#include "src/server/executor.h"
#include "src/server/pairing.h"
#include "src/shell/bridge/dispatcher.h"
#include "src/state/app_state.h"
#include "src/state/shell_services.h"

namespace ql::shell {

// The references must outlive the dispatcher's use of the bodies (the process's life).
void register_server_commands(Dispatcher& dispatcher, state::AppState& state, state::ShellServices& shell,
                              server::Executor& executor);

// begin_pairing: a new browser sign-in from the local interface (main thread; answers null).
// The handle must outlive the dispatcher's use of the body.
void register_pairing_commands(Dispatcher& dispatcher, const server::PairingApp& pairing);

}  // namespace ql::shell
