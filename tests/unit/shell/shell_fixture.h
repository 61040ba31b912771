#pragma once
// A shell on the headless backend, started the way run() starts it (minus the process exit).
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/base64.h"
#include "core/report/log_folder.h"
#include "core/time/clock.h"
#include "core/time/rfc3339.h"
#include "src/platform/bridge.h"
#include "src/platform/headless/headless_app.h"
#include "src/shell/app/app_context.h"
#include "src/shell/app/run.h"

namespace ql::shell::testing {

// The TEST-ONLY update key (its secret half is in the repository), as the build option holds a
// key: the base64 of the public-key file. Tests take it from here, whatever key the program under
// test was built with (a release build has none, or its own).
inline std::string test_update_pubkey() {
  std::ifstream in(std::filesystem::path(QUILLORA_SOURCE_DIR) / "tests/data/minisign/test.pub", std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return file.empty() ? std::string() : crypto::base64_encode(file);
}

// The built-in context with the test update key: a shell under test checks for updates (against
// whatever address its test gives) in every build.
inline AppContext test_context() {
  AppContext context = build_app_context(make_asset_table({platform::bridge::bridge_script()}));
  context.config.plugins["updater"]["pubkey"] = test_update_pubkey();
  return context;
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

// The program's log is one per process; its folder is the first started shell's. Its size, and
// what was written to it from an offset on.
inline std::filesystem::path process_log_file() {
  const auto folder = report::log_folder();
  return folder ? *folder / "quillora.log" : std::filesystem::path();
}
inline std::uintmax_t process_log_size() {
  std::error_code ec;
  const std::filesystem::path file = process_log_file();
  if (file.empty()) return 0;
  std::filesystem::create_directories(file.parent_path(), ec);  // an earlier shell's folder may be gone
  const auto size = std::filesystem::file_size(file, ec);
  return ec ? 0 : size;
}
inline std::string process_log_since(std::uintmax_t offset) {
  std::ifstream in(process_log_file(), std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return offset < all.size() ? all.substr(offset) : std::string();
}

// The started shell's clock unless a test sets its own: the computer's monotonic clock, and a
// wall clock in UTC that runs at its pace from a fixed weekday noon. What a shell does must not
// depend on the hour the test runs at (the default quiet hours hold notices back from 22:00 to
// 07:00), nor on the machine's zone or its daylight-saving changes.
class DaytimeClock final : public time::Clock {
 public:
  static constexpr std::string_view kStart = "2026-06-10T12:00:00Z";
  DaytimeClock() : start_(*time::parse_rfc3339(kStart)), origin_(real_.monotonic()) {}
  time::Instant utc_now() const override {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(real_.monotonic() - origin_);
    return time::add_ms(start_, elapsed.count());
  }
  std::chrono::nanoseconds monotonic() const override { return real_.monotonic(); }
  time::Zone local_zone() const override { return time::Zone::utc(); }

 private:
  time::SystemClock real_;
  time::Instant start_;
  std::chrono::nanoseconds origin_;
};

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
    shell->set_clock(clock);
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
  DaytimeClock clock;
  std::atomic<int> scheme_registrations{0};
  std::unique_ptr<Shell> shell;
  std::unique_ptr<platform::headless::HeadlessApp> app;
  Result<void> started = err("not started");
};

}  // namespace ql::shell::testing
