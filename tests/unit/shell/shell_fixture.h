#pragma once
// A shell on the headless backend, started the way run() starts it (minus the process exit).
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/platform/bridge.h"
#include "src/platform/headless/headless_app.h"
#include "src/shell/app_context.h"
#include "src/shell/run.h"

namespace ql::shell::testing {

inline AppContext test_context() {
  return build_app_context(make_asset_table({platform::bridge::bridge_script()}));
}

inline platform::WindowSpec window_spec(std::string label, std::string url) {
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
  inv.reply = std::move(sink);
  return inv;
}

struct ShellFixture {
  explicit ShellFixture(std::vector<std::string> args = {"quillora"}) {
    shell = std::make_unique<Shell>(4);
    shell->register_records();
    shell->set_context(test_context());
    app = std::make_unique<platform::headless::HeadlessApp>(shell->run_config(std::move(args)));
    started = app->start();
  }
  ~ShellFixture() {
    // Workers may be waiting on the main thread: end the loop first so they return.
    app->shutdown();
    shell->tasks().shutdown();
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

  std::unique_ptr<Shell> shell;
  std::unique_ptr<platform::headless::HeadlessApp> app;
  Result<void> started = err("not started");
};

}  // namespace ql::shell::testing
