#pragma once
// Start-up: the crash hook, the shared records, the hooks, the compiled-in context built on its
// own thread, then the backend's event loop.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/result.h"
#include "core/sync/locked.h"
#include "core/time/clock.h"
#include "core/time/instant.h"
#include "src/platform/app.h"
#include "src/platform/run_config.h"
#include "src/platform/types.h"
#include "src/server/http_client.h"
#include "src/server/pairing.h"
#include "src/shell/app/app_context.h"
#include "src/shell/app/app_services.h"
#include "src/shell/bridge/dispatcher.h"
#include "src/shell/bridge/managed.h"
#include "src/shell/update/update_flow.h"
#include "src/shell/navigation/navigation_decision.h"
#include "src/shell/tray/records.h"
#include "src/shell/bridge/task_pool.h"
#include "src/state/app_state.h"

namespace ql::shell {

inline constexpr std::string_view kHiddenFlag = "--hidden";
inline constexpr std::size_t kBuilderStackBytes = 8 * 1024 * 1024;

// Runs the backend's event loop with a RunConfig and returns the exit code.
using Backend = std::function<int(platform::RunConfig)>;

// Where the close rule reads keepInTray from. The default is the setting's default (on).
using KeepInTray = std::function<bool()>;

// Makes this program the handler of quillora: links; errors are ignored by the caller.
using SchemeRegistrar = std::function<Result<void>()>;

// The current user's desktop entries, written at every start: the application menus' entry and
// the quillora: links' handler, both naming the program the entries start (the launcher once
// an update is installed), with the program's icon. The default SchemeRegistrar.
Result<void> register_desktop_entries();

// Everything the hooks share. Created by run; tests build one around the headless backend.
class Shell {
 public:
  explicit Shell(std::size_t task_workers = 4);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Set once, by run after the builder thread (or by a test); every hook runs after that.
  void set_context(AppContext context) { context_.emplace(std::move(context)); }
  const AppContext& context() const { return *context_; }
  Managed& managed() { return managed_; }
  Dispatcher& dispatcher() { return dispatcher_; }
  TaskPool& tasks() { return tasks_; }
  void set_keep_in_tray(KeepInTray fn) { keep_in_tray_ = std::move(fn); }
  bool keep_in_tray() const;

  // Where the academy server is reached. The program keeps the defaults (the compiled-in host,
  // the compiled-in roots); tests and the end-to-end run point it at their fake server.
  void set_http_options(server::HttpClientOptions options) { http_options_ = std::move(options); }
  // The navigation policy the hooks classify addresses with: the compiled-in one unless a test
  // points the program at its own server. Set before the loop starts.
  void set_navigation_policy(const policy::Policy& policy) { navigation_.policy = &policy; }
  // Off: the main window's top frame may load pages of any host (only for the end-to-end driver,
  // which stands in for the navigation decision with its own hook). On by default.
  void set_top_documents_rule(bool on) { top_documents_rule_ = on; }
  const NavigationEnv& navigation() const { return navigation_; }
  // The default registers the desktop entry for the current user.
  void set_scheme_registrar(SchemeRegistrar registrar) { register_scheme_ = std::move(registrar); }
  // The clock every rule of the program reads (the computer's by default); set before the
  // setup hook. It must outlive the shell.
  void set_clock(const time::Clock& clock) { clock_ = &clock; }
  // Changes the updater's configuration after it is built from the compiled-in values (the
  // end-to-end run points it at its test server and test key).
  void set_updater_config(std::function<void(UpdaterConfig&)> adjust) { adjust_updater_ = std::move(adjust); }
  // The program to start in this process's place once the loop has ended with the restart code.
  const std::optional<std::filesystem::path>& restart_program() const { return restart_program_; }
  // The program's end, after the loop: the plain copies and unfinished downloads go with it.
  // Nothing when this run never started (its arguments went to the instance already running,
  // whose copies stay).
  void remove_temp_files_at_end();
  const UpdateFlow& update_flow() const { return update_flow_; }

  // Registers TrayItems, then Updates, both empty.
  void register_records();
  // The framework's configuration: command hook, access check, asset server and setup hook.
  platform::RunConfig run_config(std::vector<std::string> args);

  // The setup hook (main thread, once, at loop start).
  Result<void> setup_app(platform::App& app, const std::vector<std::string>& args);

  // From the setup hook on: the state, the services the state and server code use, and the
  // handle pairing works with. Null before.
  std::shared_ptr<state::AppState> app_state() const { return managed_.get<state::AppState>(); }
  state::ShellServices* services() { return services_.get(); }
  const server::PairingApp& pairing() const { return pairing_; }

  // A later launch handed over to this one (its arguments and folder): its link is followed, or
  // the main window comes forward. One that arrives while the program is still starting is kept
  // and acted on once the main window exists, after the link of this launch's own command line.
  // Any thread.
  void hand_over(std::vector<std::string> args, std::string cwd);

  // Ends the feed poller, the scheduler and the update loop and waits for them, and for the
  // downloads being stored. The program never does (the process ends with them running); tests
  // do before their application goes away.
  void stop_background();

 private:
  // The update flow on the running application: the compiled-in endpoint and key, installs
  // beside the data folder, restart through the loop's end.
  UpdateFlow make_update_flow(platform::App& app, state::AppState& state, const std::filesystem::path& data_dir);

  std::optional<AppContext> context_;
  Managed managed_;
  TaskPool tasks_;
  Dispatcher dispatcher_;
  KeepInTray keep_in_tray_;
  server::HttpClientOptions http_options_;
  time::SystemClock system_clock_;
  const time::Clock* clock_ = &system_clock_;
  SchemeRegistrar register_scheme_;
  TaskPoolExecutor executor_{tasks_};
  std::unique_ptr<AppShellServices> services_;
  server::PairingApp pairing_;
  std::function<void(UpdaterConfig&)> adjust_updater_;
  UpdateFlow update_flow_;
  std::optional<std::filesystem::path> restart_program_;  // main thread
  std::optional<std::filesystem::path> private_runtime_;   // set by a setup that ran
  NavigationEnv navigation_;
  struct HandOver {
    std::vector<std::string> args;
    std::string cwd;
  };
  struct StartHandOvers {
    bool ready = false;  // the main window exists: hand-overs are acted on as they come
    std::vector<HandOver> kept;
  };
  // At most this many hand-overs wait for start-up; the newest are kept.
  static constexpr std::size_t kMaxKeptHandOvers = 16;
  // Acts on the hand-overs kept during start-up and lets later ones through at once.
  void open_hand_overs();
  Locked<StartHandOvers> start_hand_overs_;
  // Stores finished downloads; joined before the state and services they use go.
  OwnThreadExecutor download_threads_;
  bool top_documents_rule_ = true;
  // Last, so they stop before anything they use is destroyed.
  std::jthread poller_;
  std::jthread scheduler_;
  std::jthread update_loop_;
};

// The window-event hook: the close rule of the main window.
void on_window_event(platform::App& app, const Shell& shell, const std::string& label, platform::WindowEvent& event);

// Builds the context on a thread with an 8 MiB stack and waits for it. A thread that cannot be
// started is fatal; a failure while building writes a message to standard error and ends the
// process with code 101.
AppContext build_context_on_builder_thread();

// Adjusts the shell before the loop starts (the end-to-end build points it at its test server).
using Configure = std::function<void(Shell&)>;

// The whole start-up, then the event loop; ends the process with the loop's exit code.
[[noreturn]] void run(std::vector<std::string> args, const Backend& backend, const Configure& configure = {});

}  // namespace ql::shell
