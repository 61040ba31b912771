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
#include <vector>

#include "core/result.h"
#include "core/sync/locked.h"
#include "core/time/instant.h"
#include "src/platform/app.h"
#include "src/platform/run_config.h"
#include "src/platform/types.h"
#include "src/shell/app_context.h"
#include "src/shell/dispatcher.h"
#include "src/shell/managed.h"
#include "src/shell/records.h"
#include "src/shell/task_pool.h"

namespace ql::shell {

inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kMainPageUrl = "ql-app://localhost/index.html";
inline constexpr std::string_view kHiddenFlag = "--hidden";
inline constexpr std::size_t kBuilderStackBytes = 8 * 1024 * 1024;

// Runs the backend's event loop with a RunConfig and returns the exit code.
using Backend = std::function<int(platform::RunConfig)>;

// Where the close rule reads keepInTray from. The default is the setting's default (on).
using KeepInTray = std::function<bool()>;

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
  bool keep_in_tray() const { return keep_in_tray_ ? keep_in_tray_() : true; }

  // Registers TrayItems, then Updates, both empty.
  void register_records();
  // The framework's configuration: command hook, access check, asset server and setup hook.
  platform::RunConfig run_config(std::vector<std::string> args);

  // The setup hook (main thread, once, at loop start).
  Result<void> setup_app(platform::App& app, const std::vector<std::string>& args);

 private:
  std::optional<AppContext> context_;
  Managed managed_;
  TaskPool tasks_;
  Dispatcher dispatcher_;
  KeepInTray keep_in_tray_;
};

// The window-event hook: the close rule of the main window.
void on_window_event(platform::App& app, const Shell& shell, const std::string& label, platform::WindowEvent& event);

// A second launch handed over its arguments and working folder.
void on_second_instance(platform::App& app, const std::vector<std::string>& args, const std::string& cwd);

// Builds the context on a thread with an 8 MiB stack and waits for it. A thread that cannot be
// started is fatal; a failure while building writes a message to standard error and ends the
// process with code 101.
AppContext build_context_on_builder_thread();

// The whole start-up, then the event loop; ends the process with the loop's exit code.
[[noreturn]] void run(std::vector<std::string> args, const Backend& backend);

}  // namespace ql::shell
