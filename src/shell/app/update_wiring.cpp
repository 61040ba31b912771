// The update flow as the running program builds it (a part of Shell kept apart from start-up).
#include "src/platform/restart.h"
#include "src/shell/config/app_config.h"
#include "src/shell/app/run.h"
#include "src/shell/tray/tray.h"
#include "src/shell/update/update_launch.h"
#include "src/state/snapshot.h"

namespace ql::shell {

UpdateFlow Shell::make_update_flow(platform::App& app, state::AppState& state, const std::filesystem::path& data_dir) {
  UpdaterConfig config;
  config.endpoint = update_endpoint(context().config);
  config.pubkey = update_pubkey(context().config);
  config.current_version = std::string(state::kAppVersion);
  // The data folder's parent is the user's data home.
  config.install_root = update_install_root(data_dir.parent_path());
  config.running = running_program();
  if (adjust_updater_) adjust_updater_(config);

  UpdateFlow flow;
  flow.app = &app;
  flow.state = &state;
  flow.updates = managed_.get<Updates>().get();
  flow.tray = managed_.get<TrayItems>().get();
  flow.clock = clock_;
  flow.log = &state::process_log();
  flow.make_updater = [config] { return build_updater(config); };
  // Tray items are main-thread objects; the run ends on a worker.
  flow.refresh_tray = [this, &app, st = &state] {
    (void)app.post([this, &app, st] { refresh_tray_update(app, *st, managed_); });
  };
  flow.restart = [this, &app](const std::filesystem::path& program) {
    restart_program_ = program;
    app.quit(platform::kRestartExitCode);
  };
  // Without a key of its own a build could only trust packages anyone can sign: none at all.
  if (config.pubkey.empty()) turn_updates_off(flow);
  return flow;
}

}  // namespace ql::shell
