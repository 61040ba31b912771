#pragma once
// A shell on the headless backend, started the way run() starts it (minus the process exit).
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/platform/bridge.h"
#include "src/platform/headless/headless_app.h"
#include "src/shell/app/app_context.h"
#include "src/shell/app/run.h"

namespace ql::shell::testing {

inline AppContext test_context() {
  return build_app_context(make_asset_table({platform::bridge::bridge_script()}));
}

inline platform::WindowSpec window_desc(std::string label, std::string url) {
  platform::WindowSpec w;
  w.label = std::move(label);
  w.url = std::move(url);
  return w;
}

inline platform::Invocation invocation(std::string command, std::string label,
                                       std::shared_ptr<platform::ReplySink> sink) {
  platform::Invocation inv;
  inv.command = std::move(command);
  inv.args = nlohmann::json::object();
  inv.window_label = std::move(label);
  inv.sender_origin = std::string(platform::kAppOrigin);
  inv.reply = std::move(sink);
  return inv;
}

// A fresh folder for one fixture's data, logs and runtime files; removed with it.
inline std::filesystem::path make_temp_root() {
  std::string pattern = (std::filesystem::temp_directory_path() / "ql-shell-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return {};
  return pattern;
}

struct ShellFixture {
  // `prepare` runs after the shell and the application exist and before the setup hook: the
  // place to seed the data folder, the credential store or the server address.
  using Prepare = std::function<void(Shell&, platform::headless::HeadlessApp&, const std::filesystem::path&)>;

  explicit ShellFixture(std::vector<std::string> args = {"quillora"}, Prepare prepare = {}) : root(make_temp_root()) {
    shell = std::make_unique<Shell>(4);
    shell->register_records();
    shell->set_context(test_context());
    // Never the developer's own desktop entries.
    shell->set_scheme_registrar([this]() -> Result<void> {
      ++scheme_registrations;
      return {};
    });
    app = std::make_unique<platform::headless::HeadlessApp>(shell->run_config(std::move(args)));
    app->fake_folders().set_root(root);
    if (prepare) prepare(*shell, *app, root);
    started = app->start();
  }
  ~ShellFixture() {
    // The background threads and the workers may be waiting on the main thread: end the loop
    // first so they return, then stop the threads and drain the pool while the app still exists.
    app->shutdown();
    shell->stop_background();
    shell->tasks().shutdown();
    std::error_code ec;
    if (!root.empty()) std::filesystem::remove_all(root, ec);
  }

  // Pumps the main queue until the call has its reply (worker replies are posted there).
  std::optional<platform::Reply> wait(const platform::headless::CallRecord& call) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!call.reply() && std::chrono::steady_clock::now() < until) {
      app->pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    app->pump();
    return call.reply();
  }

  std::optional<platform::Reply> call(const std::string& label, const std::string& command,
                                      nlohmann::json args = nlohmann::json::object(),
                                      const std::string& page = "ql-app://localhost/index.html") {
    auto rec = app->invoke_from(label, page, command, std::move(args));
    return wait(*rec);
  }

  // Pumps the main queue until `done` holds or the time runs out; returns `done()`.
  template <class F>
  bool pump_until(F done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!done() && std::chrono::steady_clock::now() < until) {
      app->pump();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    app->pump();
    return done();
  }

  std::filesystem::path root;
  std::atomic<int> scheme_registrations{0};
  std::unique_ptr<Shell> shell;
  std::unique_ptr<platform::headless::HeadlessApp> app;
  Result<void> started = err("not started");
};

}  // namespace ql::shell::testing
