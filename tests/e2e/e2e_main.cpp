// The end-to-end build of the program: the real start-up on the GTK backend, plus a driver that
// runs checks inside the pages and prints what it sees as "E2E <json>" lines on stdout. Only
// this test binary carries the driver; the shipped program is built from src/main.cpp alone.
//
// The driver reads three variables of the test run: QL_E2E_REMOTE_URL (a page served by the
// test's own HTTP server), QL_E2E_SERVER (the fake academy server's base address, which stands
// in for the academy's host: requests go there and the main window's academy pages are loaded
// from there) and QL_E2E_DIR (where run.sh drops its "shot-done" and "remote-done" flags).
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

#include "core/policy/policy.h"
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
  // Demo mode: the example feed comes back with the snapshot, stays for the next query, and goes.
  out.demo = await call("set_demo", { role: "student" });
  out.afterDemo = await call("app_state", {});
  out.leftDemo = await call("set_demo", {});
  await window.__QL_IPC__.invoke("e2e_report", { stage: "local", result: out });
})();
)js";

// Walks the first-run introduction as a user does: on to the last slide, "keep running in the
// tray" off, "start at login" left on, finish; then reports where the page went.
constexpr const char* kOnboardingProbe = R"js(
(async () => {
  if (window.__qlE2eOb) return;
  const wait = async (ok) => {
    for (let i = 0; i < 80 && !ok(); i++) await new Promise((r) => setTimeout(r, 100));
    return ok();
  };
  if (!(await wait(() => document.querySelector('[data-ob="next"]')))) return;
  window.__qlE2eOb = true;
  document.querySelector('[data-ob="next"]').click();
  document.querySelector('[data-ob="next"]').click();
  const tray = document.querySelector('[data-opt="keepInTray"]');
  if (!tray) return;
  tray.click();
  document.querySelector('.center [data-ob="finish"]').click();
  await wait(() => !location.hash.startsWith("#/onboarding"));
  await window.__QL_IPC__.invoke("e2e_report", { stage: "onboarding", hash: location.hash });
})();
)js";

void say(const json& line) {
  std::printf("E2E %s\n", line.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

// Starts a browser sign-in from the local interface, as its sign-in button does.
constexpr const char* kPairingProbe = R"js(
(() => {
  if (window.__qlE2ePair || typeof window.__QL_IPC__ !== "object") return;
  window.__qlE2ePair = true;
  window.__QL_IPC__.invoke("begin_pairing", {}).catch(() => {});
})();
)js";

struct Driver {
  std::atomic<bool> local_done{false};
  std::atomic<bool> onboarding_done{false};
  std::atomic<bool> connect_seen{false};
  std::atomic<bool> stop{false};
};

bool flag_exists(const char* dir, const char* name) {
  return dir && std::filesystem::exists(std::filesystem::path(dir) / name);
}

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
  // A fresh profile starts on the introduction; finishing it stores the two start-up choices.
  for (int i = 0; i < 40 && !d->onboarding_done && !d->stop; ++i) {
    app.eval("main", kOnboardingProbe);
    std::this_thread::sleep_for(500ms);
  }
  if (!d->onboarding_done) say({{"stage", "onboarding"}, {"error", "the introduction never finished"}});
  if (remote) {
    app.navigate("main", remote);
    say({{"stage", "navigated"}, {"url", remote}});
  }
  if (!std::getenv("QL_E2E_SERVER")) return;
  // Browser sign-in: back to the local interface, then its sign-in command. The connect page
  // hands back an app link, which run.sh gives to a second launch of the program.
  for (int i = 0; i < 240 && dir && !flag_exists(dir, "remote-done"); ++i) std::this_thread::sleep_for(250ms);
  app.navigate("main", "ql-app://localhost/index.html");
  for (int i = 0; i < 60 && !d->connect_seen && !d->stop; ++i) {
    std::this_thread::sleep_for(1000ms);
    app.eval("main", kPairingProbe);
  }
  if (!d->connect_seen) {
    say({{"stage", "connect"}, {"error", "the connect page was never opened"}});
    return;
  }
  // The pairing ends on the welcome route of the local interface.
  std::string last;
  for (int i = 0; i < 240 && !d->stop; ++i) {
    last = app.current_url("main").value_or("");
    // Home shows the welcome once and then drops the query from the address.
    if (last == "ql-app://localhost/index.html#/home?welcome=1" || last == "ql-app://localhost/index.html#/home" ||
        last.find("#/signin?error=") != std::string::npos) {
      break;
    }
    std::this_thread::sleep_for(250ms);
  }
  say({{"stage", "paired"}, {"url", last}});
}

// Stands in for the user's browser on the academy's pages: the connect page is loaded from the
// fake server, and the app link it ends in is reported instead of being opened.
bool guard_navigation(App& app, Driver& d, const std::string& label, const ql::platform::NavigationRequest& r) {
  const char* server = std::getenv("QL_E2E_SERVER");
  if (!server || label != "main") return true;
  const std::string academy = "https://" + ql::policy::load_policy().app_host;
  if (r.url.rfind(academy + "/desktop/connect", 0) == 0) {
    d.connect_seen = true;
    std::string target = server + r.url.substr(academy.size());
    say({{"stage", "connect"}, {"url", r.url}});
    app.post([&app, target] { app.navigate("main", target); });
    return false;
  }
  if (r.url.rfind("quillora:", 0) == 0) {
    say({{"stage", "app-link"}, {"url", r.url}});
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto driver = std::make_shared<Driver>();
  ql::shell::Shell* shell_ptr = nullptr;
  auto configure = [&shell_ptr](ql::shell::Shell& shell) {
    shell_ptr = &shell;
    if (const char* server = std::getenv("QL_E2E_SERVER")) {
      ql::server::HttpClientOptions options;
      options.base_address = server;
      shell.set_http_options(options);
    }
  };
  ql::shell::run(
      std::move(args),
      [driver, &shell_ptr](ql::platform::RunConfig rc) {
        auto handler = rc.command_handler;
        rc.command_handler = [handler, driver](ql::platform::Invocation call) {
          if (call.command != kReportCommand) return handler(std::move(call));
          say(call.args);
          if (call.args.value("stage", "") == "local") driver->local_done = true;
          if (call.args.value("stage", "") == "onboarding") driver->onboarding_done = true;
          call.reply->ok(nullptr);
          return true;
        };
        auto access = rc.command_access;
        rc.command_access = [access](std::string_view label, std::string_view command) {
          return (label == "main" && command == kReportCommand) || access(label, command);
        };
        auto setup = rc.setup;
        rc.setup = [setup, driver, &shell_ptr](App& app) -> ql::Result<void> {
          auto r = setup(app);
          if (!r) return r;
          app.on_navigation([&app, driver](const std::string& label, const ql::platform::NavigationRequest& req) {
            return guard_navigation(app, *driver, label, req);
          });
          // The program's own hand-over first; the launch that carries "--hidden" ends the run.
          app.on_second_instance([&app, &shell_ptr](std::vector<std::string> second_args, std::string cwd) {
            ql::server::on_second_instance(shell_ptr->pairing(), second_args, cwd);
            say({{"stage", "second-instance"}, {"args", second_args}, {"cwd", cwd},
                 {"mainVisible", app.is_visible("main")}});
            for (const auto& a : second_args) {
              if (a == "--hidden") app.quit(0);
            }
          });
          std::thread([&app, driver] { drive(app, driver); }).detach();
          return {};
        };
        return ql::platform::gtk::run(std::move(rc));
      },
      configure);
}
