// The update flow as the running program builds it (a part of Shell kept apart from start-up).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "src/platform/restart.h"
#include "src/shell/app_config.h"
#include "src/shell/run.h"
#include "src/shell/tray.h"
#include "src/state/snapshot.h"

namespace ql::shell {

UpdateFlow Shell::make_update_flow(platform::App& app, state::AppState& state, const std::filesystem::path& data_dir) {
  UpdaterConfig config;
  config.endpoint = update_endpoint(context().config);
  config.pubkey = update_pubkey(context().config);
  config.current_version = std::string(state::kAppVersion);
  // $XDG_DATA_HOME/quillora/versions: the data folder's parent is the user's data home.
  config.install_root = data_dir.parent_path() / "quillora" / "versions";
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
  flow.refresh_tray = [this, &app] { (void)app.post([this, &app] { refresh_tray_update(app, managed_); }); };
  flow.restart = [this, &app](const std::filesystem::path& program) {
    restart_program_ = program;
    app.quit(platform::kRestartExitCode);
  };
  return flow;
}

void restart_into(const std::filesystem::path& program) {
  std::fflush(nullptr);
  const std::string path = program.string();
  char* const argv[] = {const_cast<char*>(path.c_str()), nullptr};
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "cannot start %s: %s\n", path.c_str(), std::strerror(errno));
  char self[] = "/proc/self/exe";
  char* const self_argv[] = {self, nullptr};
  ::execv(self, self_argv);
  std::_Exit(1);
}

}  // namespace ql::shell
