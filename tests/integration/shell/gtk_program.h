#pragma once
// The program's shell on the real GTK backend for the tests of its navigation hooks, against the
// fake academy server as the app host over HTTPS: a run of the program driven from a thread of
// the test, what it handed to the browser, and a person's click in a page. Needs an X display.
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/policy/policy.h"
#include "src/platform/gtk/gtk_run.h"
#include "src/shell/app/run.h"
#include "src/shell/navigation/navigation_decision.h"
#include "tests/integration/fake_server/fake_server.h"
#include "tests/integration/gtk_input.h"
#include "unit/shell/shell_fixture.h"

namespace ql::testing {

using namespace std::chrono_literals;
using ql::fake::FakeAcademyServer;

class RecordingOpener final : public ql::platform::Opener {
 public:
  ql::Result<void> open_uri(std::string uri) override {
    std::lock_guard lock(mu_);
    opened_.push_back(std::move(uri));
    return {};
  }
  ql::Result<void> reveal(std::filesystem::path) override { return {}; }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
};

template <class F>
inline bool wait_for(F done, std::chrono::milliseconds limit = 15s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

struct ProgramRun {
  std::string base;     // the app host
  std::string foreign;  // the same server under another host name
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::vector<std::string> failures;
  nlohmann::json loaded;
  ql::shell::Shell* shell = nullptr;  // while the program runs
};

// Runs the program's shell on the GTK backend with `policy`; `drive` runs on its own thread and
// ends the loop when it returns.
inline int run_program(FakeAcademyServer& server, const ql::policy::Policy& policy, ProgramRun& run,
                       std::function<void(ql::platform::App&)> drive) {
  ql::shell::Shell shell(2);
  run.shell = &shell;
  shell.register_records();
  shell.set_context(ql::shell::testing::test_context());
  shell.set_scheme_registrar([]() -> ql::Result<void> { return {}; });
  ql::server::HttpClientOptions http;
  http.base_address = run.base;
  http.ca_pem = server.ca_pem();
  shell.set_http_options(http);
  shell.set_navigation_policy(policy);
  ql::platform::RunConfig rc = shell.run_config({"quillora"});
  // One name per suite: ctest runs the suites side by side on one session bus, and a second
  // program under the same name would only hand its arguments to the first and end.
  rc.app_id = std::string("com.quillora.test.") + ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name();
  rc.opener = run.opener;
  rc.trusted_certificates = {{"127.0.0.1", server.cert_pem()}, {"localhost", server.cert_pem()}};
  std::thread driver;
  auto setup = rc.setup;
  rc.setup = [&, setup](ql::platform::App& app) -> ql::Result<void> {
    auto r = setup(app);
    if (!r) return r;
    auto settings = ql::shell::webview_settings();
    settings.mock_capture_devices = true;
    app.apply_webview_settings("main", settings);
    driver = std::thread([&app, drive] {
      drive(app);
      app.quit(0);
    });
    return {};
  };
  int code = ql::platform::gtk::run(std::move(rc));
  if (driver.joinable()) driver.join();
  shell.stop_background();
  shell.tasks().shutdown();
  run.shell = nullptr;
  return code;
}

// The server is the app host under 127.0.0.1 and a foreign host under "localhost".
inline ql::policy::Policy academy_policy(FakeAcademyServer& server, ProgramRun& run) {
  const std::string port = std::to_string(server.port());
  run.base = "https://127.0.0.1:" + port;
  run.foreign = "https://localhost:" + port;
  ql::policy::Policy policy = ql::policy::load_policy();
  policy.app_host = "127.0.0.1:" + port;
  policy.media_origins = {run.base};
  return policy;
}

// The Downloads folder of the throw-away home (named in its user-dirs.dirs, for the program and
// WebKit alike); none outside one.
inline std::optional<std::filesystem::path> isolated_downloads() {
  const char* xdg_config = std::getenv("XDG_CONFIG_HOME");
  const char* xdg_data = std::getenv("XDG_DATA_HOME");
  if (!xdg_config || !xdg_data) return std::nullopt;
  const std::filesystem::path downloads = std::filesystem::path(xdg_data).parent_path() / "Downloads";
  std::filesystem::create_directories(xdg_config);
  std::ofstream(std::filesystem::path(xdg_config) / "user-dirs.dirs")
      << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
  g_reload_user_special_dirs_cache();
  return downloads;
}

// Every file of that name under `dir` (the throw-away home, the real home's usual places).
inline std::vector<std::string> files_named(const std::filesystem::path& dir, const std::string& name) {
  std::vector<std::string> out;
  std::error_code ec;
  if (!std::filesystem::exists(dir, ec)) return out;
  for (auto it = std::filesystem::recursive_directory_iterator(
           dir, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->path().filename().string().find(name) != std::string::npos) out.push_back(it->path().string());
  }
  return out;
}

// The program's view that shows `uri` (main thread).
inline GtkWidget* view_showing(GtkWidget* widget, const std::string& uri) {
  if (WEBKIT_IS_WEB_VIEW(widget)) {
    const char* shown = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(widget));
    return shown && uri == shown ? widget : nullptr;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  GtkWidget* found = nullptr;
  for (GList* c = children; c && !found; c = c->next) found = view_showing(GTK_WIDGET(c->data), uri);
  g_list_free(children);
  return found;
}

// A person's click in the page `uri` shows, at (400, 300) of its view.
inline bool click_page(ql::platform::App& app, const std::string& uri) {
  auto done = std::make_shared<std::promise<bool>>();
  auto clicked = done->get_future();
  app.post([done, uri] {
    GList* windows = gtk_window_list_toplevels();
    GtkWidget* view = nullptr;
    for (GList* w = windows; w && !view; w = w->next) view = view_showing(GTK_WIDGET(w->data), uri);
    g_list_free(windows);
    done->set_value(view && ql::testing::click_view(view, 400, 300));
  });
  return clicked.wait_for(20s) == std::future_status::ready && clicked.get();
}

}  // namespace ql::testing
