#pragma once
// The command bodies of the offline store, the calendar export and the system check, and the
// download hook that feeds the store. Each body checks the calling page's origin first.
#include "src/platform/app.h"
#include "src/server/executor.h"
#include "src/shell/bridge/dispatcher.h"
#include "src/shell/navigation/navigation_decision.h"
#include "src/state/app_state.h"
#include "src/state/shell_services.h"

namespace ql::shell {

// Installs the bodies of offline_store, offline_list, offline_read, offline_delete,
// offline_open_external, export_calendar and sys_check, and the download hook of the application
// (decide_download). The references must live as long as the process.
void install_offline_commands(Dispatcher& dispatcher, platform::App& app, state::AppState& state,
                              state::ShellServices& shell, server::Executor& workers,
                              const NavigationEnv& navigation);

}  // namespace ql::shell
