// The end-to-end build of the program: the real start-up on the GTK backend, plus a driver that
// runs checks inside the pages and prints what it sees as "E2E <json>" lines on stdout. Only
// this test binary carries the driver; the shipped program is built from src/main.cpp alone.
//
// The driver reads two variables of the test run: QL_E2E_REMOTE_URL (a page served by the
// test's own HTTP server) and QL_E2E_DIR (where run.sh drops the "shot-done" flag once it has
// taken the screenshot of the local interface).
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/platform/gtk/gtk_run.h"
#include "src/shell/run.h"

namespace {

using nlohmann::json;
using ql::platform::App;

constexpr std::string_view kReportCommand = "e2e_report";

// Runs in the local interface: its address, the policy header its page is served with, a
// command that passes every check and one with a broken argument, then reports.
constexpr const char* kLocalProbe = R"js(
(async () => {
  if (window.__qlE2e) return;
  window.__qlE2e = true;
  const out = { href: location.href, hasIpc: typeof window.__QL_IPC__ === "object", violations: [] };
  document.addEventListener("securitypolicyviolation", (e) => out.violations.push(e.violatedDirective + " " + e.blockedURI));
  // The page's own response headers, read back through a same-origin request.
  await new Promise((resolve) => {
    const x = new XMLHttpRequest();
    x.open("GET", "ql-app://localhost/index.html");
    x.onload = () => {
      out.csp = x.getResponseHeader("content-security-policy");
      out.type = x.getResponseHeader("content-type");
      out.status = x.status;
      resolve();
    };
    x.onerror = () => { out.requestError = "request failed"; resolve(); };
    x.send();
  });
  const call = async (name, args) => {
    try { return { ok: await window.__QL_IPC__.invoke(name, args) }; }
    catch (e) { return { error: String(e && e.message !== undefined ? e.message : e) }; }
  };
  out.appState = await call("app_state", {});
  out.badArg = await call("open_app_path", {});
  out.ringPayload = await call("ring_payload", {});
  await window.__QL_IPC__.invoke("e2e_report", { stage: "local", result: out });
})();
)js";

void say(const json& line) {
  std::printf("E2E %s\n", line.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

struct Driver {
  std::atomic<bool> local_done{false};
  std::atomic<bool> stop{false};
};

void drive(App& app, std::shared_ptr<Driver> d) {
  using namespace std::chrono_literals;
  const char* dir = std::getenv("QL_E2E_DIR");
  const char* remote = std::getenv("QL_E2E_REMOTE_URL");
  // The page may still be loading: repeat the probe until it reports.
  for (int i = 0; i < 120 && !d->local_done && !d->stop; ++i) {
    app.eval("main", kLocalProbe);
    std::this_thread::sleep_for(500ms);
  }
  if (!d->local_done) {
    say({{"stage", "local"}, {"error", "the local page never reported"}});
    return;
  }
  // Leave the local interface on screen until the screenshot is taken.
  for (int i = 0; i < 40 && dir && !std::filesystem::exists(std::filesystem::path(dir) / "shot-done"); ++i) {
    std::this_thread::sleep_for(250ms);
  }
  if (remote) {
    app.navigate("main", remote);
    say({{"stage", "navigated"}, {"url", remote}});
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto driver = std::make_shared<Driver>();
  ql::shell::run(std::move(args), [driver](ql::platform::RunConfig rc) {
    auto handler = rc.command_handler;
    rc.command_handler = [handler, driver](ql::platform::Invocation call) {
      if (call.command != kReportCommand) return handler(std::move(call));
      say(call.args);
      if (call.args.value("stage", "") == "local") driver->local_done = true;
      call.reply->ok(nullptr);
      return true;
    };
    auto access = rc.command_access;
    rc.command_access = [access](std::string_view label, std::string_view command) {
      return (label == "main" && command == kReportCommand) || access(label, command);
    };
    auto setup = rc.setup;
    rc.setup = [setup, driver](App& app) -> ql::Result<void> {
      auto r = setup(app);
      if (!r) return r;
      app.on_second_instance([&app](std::vector<std::string> second_args, std::string cwd) {
        ql::shell::on_second_instance(app, second_args, cwd);
        say({{"stage", "second-instance"}, {"args", second_args}, {"cwd", cwd},
             {"mainVisible", app.is_visible("main")}});
        app.quit(0);
      });
      std::thread([&app, driver] { drive(app, driver); }).detach();
      return {};
    };
    return ql::platform::gtk::run(std::move(rc));
  });
}
