// The program's navigation hooks in a real WebKitGTK webview, against the fake academy server as
// the app host over HTTPS (a certificate from a test authority made now): an academy page loads
// and stays while its links, forms, redirects and new windows to another host end in the
// browser; a foreign frame does not move the window; the page cannot reach the commands;
// about:blank#x and the ring page are refused; the camera is granted to the app host only.
// Needs an X display: run under `xvfb-run -a dbus-run-session --`.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/policy/policy.h"
#include "src/shell/run.h"
#include "tests/integration/fake_server/fake_server.h"
#include "tests/integration/isolated_home.h"
#include "unit/shell/shell_fixture.h"
#ifdef QUILLORA_HAVE_GTK_BACKEND
#include "src/platform/gtk/gtk_run.h"
#endif

namespace {

#ifdef QUILLORA_HAVE_GTK_BACKEND
using namespace std::chrono_literals;
using ql::fake::Answer;
using ql::fake::FakeAcademyServer;

bool have_display() { return ql::testing::have_isolated_display(true); }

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
bool wait_for(F done, std::chrono::milliseconds limit = 15s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(50ms);
  }
  return true;
}

// The academy page: reports what it can reach of the bridge and whether it got the camera.
std::string academy_page(const std::string& foreign) {
  return R"(<!doctype html><meta charset=utf-8><title>Academy</title>
<a id="ext" href=")" + foreign + R"(/x">elsewhere</a>
<a id="blank" target="_blank" href=")" + foreign + R"(/blank">new window</a>
<form id="f" method="post" action=")" + foreign + R"(/form"><input name="a" value="1"></form>
<iframe id="frame" src=")" + foreign + R"(/frame"></iframe>
<script>
(async () => {
  const out = { stage: "loaded", ipc: typeof window.__QL_IPC__ };
  const mh = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ql;
  out.direct = mh ? await mh.postMessage(JSON.stringify({ command: "app_state", args: {} }))
                      .then((a) => "answered:" + a, (e) => "rejected:" + e)
                  : "none";
  try {
    const s = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });
    out.media = "granted:" + s.getTracks().length;
    s.getTracks().forEach((t) => t.stop());
  } catch (e) {
    out.media = "refused:" + e.name;
  }
  await fetch("/report", { method: "POST", body: JSON.stringify(out) });
})();
</script>)";
}

struct ProgramRun {
  std::string base;     // the app host
  std::string foreign;  // the same server under another host name
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  std::vector<std::string> failures;
  nlohmann::json loaded;
};

nlohmann::json last_report(const FakeAcademyServer& server) {
  auto reports = server.requests("POST /report");
  if (reports.empty()) return nullptr;
  return nlohmann::json::parse(reports.back().body, nullptr, false);
}

// Runs the program's shell on the GTK backend with `policy`; `drive` runs on its own thread and
// ends the loop when it returns.
int run_program(FakeAcademyServer& server, const ql::policy::Policy& policy, ProgramRun& run,
                std::function<void(ql::platform::App&)> drive) {
  ql::shell::Shell shell(2);
  shell.register_records();
  shell.set_context(ql::shell::testing::test_context());
  shell.set_scheme_registrar([]() -> ql::Result<void> { return {}; });
  ql::server::HttpClientOptions http;
  http.base_address = run.base;
  http.ca_pem = server.ca_pem();
  shell.set_http_options(http);
  shell.set_navigation_policy(policy);
  ql::platform::RunConfig rc = shell.run_config({"quillora"});
  rc.app_id = "com.quillora.test.GtkNavigation";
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
  return code;
}

void serve_academy(FakeAcademyServer& server, const std::string& foreign) {
  const auto html = [](std::string body) { return Answer{200, {}, std::move(body), "text/html"}; };
  server.set_default("GET /student", html(academy_page(foreign)));
  // An academy address (under an allowed prefix) that redirects to another host.
  server.set_default("GET /student/go-away", Answer::redirect(302, foreign + "/redirected"));
  for (const char* path : {"/redirected", "/frame", "/popup", "/x", "/blank"}) {
    server.set_default(std::string("GET ") + path, html("<!doctype html><title>foreign</title><p>foreign page"));
  }
  server.set_default("POST /report", Answer{204, {}, "", ""});
}

// The server is the app host under 127.0.0.1 and a foreign host under "localhost".
ql::policy::Policy academy_on(FakeAcademyServer& server, ProgramRun& run) {
  const std::string port = std::to_string(server.port());
  run.base = "https://127.0.0.1:" + port;
  run.foreign = "https://localhost:" + port;
  serve_academy(server, run.foreign);
  ql::policy::Policy policy = ql::policy::load_policy();
  policy.app_host = "127.0.0.1:" + port;
  policy.media_origins = {run.base};
  return policy;
}

TEST(GtkNavigation, AcademyPageStaysWhileEverythingForeignGoesToTheBrowser) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  FakeAcademyServer server(ql::fake::Tls::TestCa);
  ProgramRun run;
  ql::policy::Policy policy = academy_on(server, run);
  const std::string page = run.base + "/student";

  struct Step {
    const char* what;
    std::string script;  // run in the page
    std::string opened;  // what the browser must get
  };
  const std::vector<Step> steps = {
      {"link", "document.getElementById('ext').click()", run.foreign + "/x"},
      {"form post", "document.getElementById('f').submit()", run.foreign + "/form"},
      {"302 redirect", "location.href = '/student/go-away'", run.foreign + "/redirected"},
      {"window.open", "window.open('" + run.foreign + "/popup')", run.foreign + "/popup"},
      {"target=_blank", "document.getElementById('blank').click()", run.foreign + "/blank"},
  };

  int code = run_program(server, policy, run, [&](ql::platform::App& app) {
    auto fail = [&](std::string what) { run.failures.push_back(std::move(what)); };
    app.navigate("main", page);
    if (!wait_for([&] { return last_report(server).is_object(); }, 30s)) {
      fail("the academy page never reported");
      return;
    }
    run.loaded = last_report(server);
    if (app.current_url("main") != page) fail("the academy page is not shown: " + app.current_url("main").value_or(""));
    for (const auto& step : steps) {
      app.eval("main", step.script);
      auto opened = [&] {
        auto all = run.opener->opened();
        return std::find(all.begin(), all.end(), step.opened) != all.end();
      };
      if (!wait_for(opened, 10s)) fail(std::string(step.what) + ": the browser never got " + step.opened);
      std::this_thread::sleep_for(300ms);
      if (app.current_url("main") != page) {
        fail(std::string(step.what) + ": the main window moved to " + app.current_url("main").value_or(""));
        app.navigate("main", page);
        wait_for([&] { return app.current_url("main") == page; });
      }
    }
    // The frame of another host loaded inside the page and left the window alone.
    if (server.requests("GET /frame").empty()) fail("the foreign frame was never requested");
    // Refused outright: neither moves the window nor reaches the browser.
    const auto before = run.opener->opened().size();
    app.eval("main", "location.href = 'about:blank#x'");
    app.navigate("main", "ql-app://localhost/ring.html");
    std::this_thread::sleep_for(1s);
    if (app.current_url("main") != page) fail("about:blank#x or /ring.html moved the window");
    if (run.opener->opened().size() != before) fail("a refused address reached the browser");
    // The local interface's entry page is still allowed.
    app.navigate("main", "ql-app://localhost/index.html");
    if (!wait_for([&] { return app.current_url("main") == "ql-app://localhost/index.html"; }, 10s)) {
      fail("the local interface did not load");
    }
  });

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(run.failures.empty()) << nlohmann::json(run.failures).dump(1);
  EXPECT_EQ(run.loaded.value("ipc", ""), "undefined") << run.loaded.dump();
  EXPECT_EQ(run.loaded.value("direct", ""),
            "answered:{\"error\":\"commands are only available to the local interface\"}")
      << run.loaded.dump();
  EXPECT_EQ(run.loaded.value("media", ""), "granted:2") << run.loaded.dump();
  for (const auto& uri : run.opener->opened()) {
    EXPECT_EQ(uri.rfind(run.foreign, 0), 0u) << "only foreign addresses reach the browser: " << uri;
  }
  EXPECT_TRUE(server.requests("POST /form").empty()) << "a foreign form is decided before its request leaves";
}

TEST(GtkNavigation, CameraIsRefusedToAnUnlistedOrigin) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  FakeAcademyServer server(ql::fake::Tls::TestCa);
  ProgramRun run;
  ql::policy::Policy policy = academy_on(server, run);
  policy.media_origins = {run.foreign};  // not the page's own origin
  int code = run_program(server, policy, run, [&](ql::platform::App& app) {
    app.navigate("main", run.base + "/student");
    if (!wait_for([&] { return last_report(server).is_object(); }, 30s)) {
      run.failures.push_back("the academy page never reported");
      return;
    }
    run.loaded = last_report(server);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(run.failures.empty()) << nlohmann::json(run.failures).dump(1);
  EXPECT_EQ(run.loaded.value("media", ""), "refused:NotAllowedError") << run.loaded.dump();
}
#endif

}  // namespace
