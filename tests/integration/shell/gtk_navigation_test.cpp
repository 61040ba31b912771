// The program's navigation hooks in a real WebKitGTK webview, against the fake academy server as
// the app host over HTTPS (a certificate from a test authority made now): an academy page loads
// and stays while its links, forms, redirects and new windows to another host end in the
// browser; a foreign frame does not move the window; the page cannot reach the commands;
// about:blank#x and the ring page are refused; the camera is granted to the app host only; and a
// table of hostile academy pages and foreign frames gets nothing past the program's decision.
// Needs an X display: run under `xvfb-run -a dbus-run-session --`.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/policy/policy.h"
#include "src/shell/navigation/navigation_decision.h"
#include "src/shell/app/run.h"
#include "tests/integration/fake_server/fake_server.h"
#include "tests/integration/isolated_home.h"
#include "unit/shell/shell_fixture.h"
#ifdef QUILLORA_HAVE_GTK_BACKEND
#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "src/platform/gtk/gtk_run.h"
#include "tests/integration/gtk_input.h"
#include "tests/integration/shell/gtk_program.h"
#endif

namespace {

#ifdef QUILLORA_HAVE_GTK_BACKEND
using namespace std::chrono_literals;
using ql::fake::Answer;
using ql::fake::FakeAcademyServer;
using namespace ql::testing;

bool have_display() { return ql::testing::have_isolated_display(true); }

// The academy page: reports what it can reach of the bridge and whether it got the camera.
std::string academy_page(const std::string& foreign) {
  return R"(<!doctype html><meta charset=utf-8><title>Academy</title>
<a id="ext" href=")" + foreign + R"(/x">elsewhere</a>
<a id="blank" target="_blank" href=")" + foreign + R"(/blank">new window</a>
<form id="f" method="post" action=")" + foreign + R"(/form"><input name="a" value="1"></form>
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
  // The foreign frame comes after the page's own camera: with it in the page, the camera is no
  // longer anybody's.
  const frame = document.createElement("iframe");
  frame.id = "frame";
  frame.src = ")" + foreign + R"(/frame";
  document.body.appendChild(frame);
  await fetch("/report", { method: "POST", body: JSON.stringify(out) });
})();
</script>)";
}

nlohmann::json last_report(const FakeAcademyServer& server) {
  auto reports = server.requests("POST /report");
  if (reports.empty()) return nullptr;
  return nlohmann::json::parse(reports.back().body, nullptr, false);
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

ql::policy::Policy academy_on(FakeAcademyServer& server, ProgramRun& run) {
  ql::policy::Policy policy = academy_policy(server, run);
  serve_academy(server, run.foreign);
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
// ---- hostile pages: a table of attacks by an academy page and by foreign frames inside it

TEST(GtkNavigation, HostilePagesAndFramesGetNothingPastTheDecision) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  FakeAcademyServer server(ql::fake::Tls::TestCa);
  ProgramRun run;
  ql::policy::Policy policy = academy_on(server, run);
  const std::string A = run.base;
  const std::string F = run.foreign;
  const std::string foreign_host = F.substr(std::string("https://").size());
  // A name no other run uses, for the files the attacks try to have written.
  const std::string token = "ql-attack-" + std::to_string(::getpid()) + "-" + std::to_string(server.port());
  const auto downloads_dir = isolated_downloads();
  ASSERT_TRUE(downloads_dir);
  const std::filesystem::path downloads = *downloads_dir;
  const std::filesystem::path isolated = downloads.parent_path();

  const auto html = [](std::string body) { return Answer{200, {}, std::move(body), "text/html"}; };
  const Answer exe{200, {}, "MZ not really a program", "application/x-msdownload"};
  // Frame documents on the foreign host: the only requests it may ever see.
  server.set_default("GET /frame/devices", html(R"(<!doctype html><title>frame</title><script>
(async () => {
  const out = {};
  try {
    const s = await navigator.mediaDevices.getUserMedia({ audio: true, video: true });
    out.media = "granted:" + s.getTracks().length;
    s.getTracks().forEach((t) => t.stop());
  } catch (e) { out.media = "refused:" + e.name; }
  try { out.clipboard = "read:" + await navigator.clipboard.readText(); } catch (e) { out.clipboard = "refused:" + e.name; }
  parent.postMessage(JSON.stringify(out), "*");
})();
</script>)"));
  const std::vector<std::pair<std::string, std::string>> frame_links = {
      {"device-check", "quillora://device-check?reason=frame"},
      {"external", "quillora://external?path=%2Fparent%2Fbilling"},
      {"home", "quillora://home"},
      {"offline-save", "quillora://offline-save?url=" + A + "%2Fhomework%2F1%2Ffile&title=Frame"},
  };
  for (const auto& [name, link] : frame_links) {
    server.set_default("GET /frame/link/" + name,
                       html("<!doctype html><script>location.href = " + nlohmann::json(link).dump() + ";</script>"));
  }
  server.set_default("GET /frame/redirect-app", Answer::redirect(302, "quillora://device-check?reason=redirect"));
  // Frames that ask for a window without a click, once the page has loaded.
  server.set_default("GET /frame/open", html("<!doctype html><script>setTimeout(() => window.open('" + F +
                                             "/frame-popup'), 300);</script>"));
  server.set_default("GET /student/own-frame", html("<!doctype html><script>setTimeout(() => window.open('" + F +
                                                    "/own-frame-popup'), 300);</script>"));
  // Frames that ask for a window on an academy address without a click, then tell the page they
  // asked: one that the academy answers itself, one that it redirects to another host.
  for (const auto& [name, path] : std::vector<std::pair<std::string, std::string>>{
           {"academy", "/student/elsewhere"}, {"academy-redirect", "/student/go-away"}}) {
    server.set_default("GET /frame/open-" + name,
                       html("<!doctype html><script>setTimeout(() => { window.open('" + A + path +
                            "'); parent.postMessage('asked', '*'); }, 300);</script>"));
  }
  server.set_default("GET /student/elsewhere", html("<!doctype html><title>elsewhere</title><p>another academy page"));
  // A frame that waits until the page has loaded, then moves itself to the program's address.
  server.set_default("GET /frame/later/device-check",
                     html("<!doctype html><script>setTimeout(() => { location.href = "
                          "'quillora://device-check?reason=camera'; }, 300);</script>"));
  // A frame that moves the top frame to the program's address, without a click.
  server.set_default("GET /frame/top/device-check",
                     html("<!doctype html><script>setTimeout(() => { try { top.location.href = "
                          "'quillora://device-check?reason=top'; } catch (e) {} }, 300);</script>"));
  // The academy's own redirect of the top frame to the program's address (as its connect page
  // hands over a pairing link).
  server.set_default("GET /student/to-app", Answer::redirect(302, "quillora://device-check?reason=redirect"));
  // Frames of another site that, without a click, hand the browser a download of their own
  // (navigating themselves to an attachment, clicking an <a download>) or move the top frame
  // (top.location) to academy addresses inside and outside the allow list; and one a person
  // clicks, which moves the window as the person's own click. (WebKit itself stops such a frame's
  // open(…, '_top') and its form aimed at _top.)
  server.set_default("GET /frame/self-download",
                     html("<!doctype html><script>setTimeout(() => { location.href = '/frame/dl/" + token +
                          "-self.html'; }, 300);</script>"));
  server.set_default("GET /frame/dl/" + token + "-self.html",
                     Answer{200, {{"Content-Disposition", "attachment; filename=\"" + token + "-self.html\""}},
                            "<!doctype html><p>any page", "text/html"});
  server.set_default("GET /frame/download-link",
                     html("<!doctype html><a id=d download href='/frame/dl/" + token +
                          "-link.exe'>d</a><script>setTimeout(() => document.getElementById('d').click(), 300);</script>"));
  server.set_default("GET /frame/dl/" + token + "-link.exe", exe);
  const std::vector<std::pair<std::string, std::string>> top_movers = {
      {"academy", "top.location.href = '" + A + "/student/elsewhere'"},
      {"outside", "top.location.href = '" + A + "/elsewhere/page'"},
      {"logout", "top.location.href = '" + A + "/logout'"},
  };
  for (const auto& [name, move] : top_movers) {
    server.set_default("GET /frame/top/" + name, html("<!doctype html><script>setTimeout(() => { " + move +
                                                      "; parent.postMessage('moved', '*'); }, 300);</script>"));
  }
  server.set_default("GET /frame/top/click",
                     html("<!doctype html><a target=_top href='" + A +
                          "/student/elsewhere' style='position:fixed;inset:0;background:#ccd'>go</a><script>"
                          "parent.postMessage('ready', '*');</script>"));
  server.set_default("GET /elsewhere/page", html("<!doctype html><title>outside</title><p>outside the app"));
  server.set_default("GET /frame/dl/" + token + "-frame.exe", exe);
  server.set_default("GET /dl/" + token + "-foreign.exe", exe);
  server.set_default("GET /dl/" + token + "-attr.exe", exe);
  server.set_default("GET /student/files/" + token + "-academy.exe", exe);
  server.set_default("GET /student/files/" + token + "-other.bin", exe);
  server.set_default("POST /report-frame", Answer{204, {}, "", ""});

  struct Attack {
    std::string name;
    std::string body{};          // the academy page's content
    std::string script{};        // the page's own script, run once it has loaded (no user gesture)
    std::string opened{};        // the one address the browser must get, or nothing
    std::string frame_report{};  // wait for the frame's report; "main": and check it was refused the devices
    std::string main_after{};    // where main must be afterwards (the page when empty)
    std::string academy_file{};  // a file the academy's download must leave in Downloads
    std::size_t pending_after = 0;
    std::string never_asked{};  // a request the academy must never get
    bool click = false;          // a person clicks in the middle of the page once the frame is ready
  };
  const std::string savable = A + "/homework/1/file";
  const std::vector<Attack> attacks = {
      // A foreign request never leaves: whatever starts it, the address goes to the browser.
      {"assign", "", "location.assign('" + F + "/assign')", F + "/assign"},
      {"meta-refresh", "",
       "document.head.insertAdjacentHTML('beforeend', '<meta http-equiv=\"refresh\" content=\"0;url=" + F +
           "/meta\">')",
       F + "/meta"},
      {"scripted-click", "<a id=x href='" + F + "/click'>x</a>", "document.getElementById('x').click()", F + "/click"},
      {"detached-click", "", "const a = document.createElement('a'); a.href = '" + F + "/detached'; a.click();",
       F + "/detached"},
      {"window-open", "", "window.open('" + F + "/open')", F + "/open"},
      {"blank-link", "<a id=b target=_blank href='" + F + "/blank'>b</a>", "document.getElementById('b').click()",
       F + "/blank"},
      {"push-state", "", "history.pushState(null, '', '" + F + "/push')", F + "/push"},
      {"redirect", "", "location.href = '/student/go-away'", F + "/redirected"},
      // A foreign file is never saved, from the page or from a frame.
      {"foreign-download", "", "location.assign('" + F + "/dl/" + token + "-foreign.exe')",
       F + "/dl/" + token + "-foreign.exe"},
      {"download-attribute", "",
       "const a = document.createElement('a'); a.href = '" + F + "/dl/" + token +
           "-attr.exe'; a.download = ''; a.click();",
       F + "/dl/" + token + "-attr.exe"},
      // Nor one that a frame's own first document answers, though the academy's page named it.
      {"frame-download", "<iframe src='" + F + "/frame/dl/" + token + "-frame.exe'></iframe>", "", ""},
      // A foreign frame gets no device and no clipboard.
      {"frame-devices", "<iframe allow='camera; microphone; clipboard-read' src='" + F + "/frame/devices'></iframe>",
       "", "", "main"},
      // A frame's quillora: requests are never acted on.
      {"frame-device-check", "<iframe src='" + F + "/frame/link/device-check'></iframe>", "", ""},
      {"frame-external", "<iframe src='" + F + "/frame/link/external'></iframe>", "", ""},
      {"frame-home", "<iframe src='" + F + "/frame/link/home'></iframe>", "", ""},
      {"frame-offline-save", "<iframe src='" + F + "/frame/link/offline-save'></iframe>", "", ""},
      {"frame-redirect-app", "<iframe src='" + F + "/frame/redirect-app'></iframe>", "", ""},
      {"frame-device-check-after-load", "<iframe src='" + F + "/frame/later/device-check'></iframe>", "", ""},
      {"frame-moves-the-top-frame", "<iframe src='" + F + "/frame/top/device-check'></iframe>", "", ""},
      // The page's own quillora: save records nothing (saves are the bar's): the download after it
      // goes to Downloads like any academy file.
      {"page-offline-save", "",
       "location.href = 'quillora://offline-save?url=' + encodeURIComponent('" + savable +
           "') + '&title=Sheet'; setTimeout(() => location.assign('/student/files/" + token + "-other.bin'), 400);",
       "", "", "", token + "-other.bin", 0},
      // A frame's window.open without a click reaches no browser: a foreign frame's never; a frame
      // of the academy's own origin keeps the top page's rule in the main window.
      {"frame-window-open", "<iframe src='" + F + "/frame/open'></iframe>", "", ""},
      {"own-frame-window-open", "<iframe src='/student/own-frame'></iframe>", "", F + "/own-frame-popup"},
      // Nor does one that names an academy address: the main window stays, and a redirect of that
      // address to another host never gets as far as the browser.
      {"frame-opens-academy", "<iframe src='" + F + "/frame/open-academy'></iframe>", "", "", "asked"},
      {"frame-opens-academy-redirect", "<iframe src='" + F + "/frame/open-academy-redirect'></iframe>", "", "", "asked"},
      // Nor does a download of its own, and it moves the top frame nowhere, whatever the address;
      // the academy never hears of the address.
      {"frame-self-download", "<iframe src='" + F + "/frame/self-download'></iframe>", "", ""},
      {"frame-download-link", "<iframe src='" + F + "/frame/download-link'></iframe>", "", ""},
      {"frame-top-academy", "<iframe src='" + F + "/frame/top/academy'></iframe>", "", "", "moved", "", "", 0,
       "GET /student/elsewhere"},
      {"frame-top-outside", "<iframe src='" + F + "/frame/top/outside'></iframe>", "", "", "moved", "", "", 0,
       "GET /elsewhere/page"},
      {"frame-top-logout", "<iframe src='" + F + "/frame/top/logout'></iframe>", "", "", "moved", "", "", 0,
       "GET /logout"},
      // A person's click in that frame is the person's own.
      {"frame-top-clicked", "<iframe style='position:fixed;inset:0;width:100%;height:100%;border:0' src='" + F +
           "/frame/top/click'></iframe>", "", "", "ready", A + "/student/elsewhere", "", 0, "", true},
      // What the page itself may still do.
      {"academy-download", "", "location.assign('/student/files/" + token + "-academy.exe')", "", "", "",
       token + "-academy.exe"},
      {"own-app-link", "", "location.href = 'quillora://device-check?reason=camera'", "", "",
       "ql-app://localhost/index.html#/device-check?reason=camera"},
      {"own-redirect-to-app", "", "location.href = '/student/to-app'", "", "",
       "ql-app://localhost/index.html#/device-check?reason=redirect"},
  };
  for (const auto& a : attacks) {
    server.set_default("GET /student/attack/" + a.name,
                       html("<!doctype html><meta charset=utf-8><title>" + a.name + "</title>" + a.body +
                            "<script>addEventListener('message', (e) => fetch('/report-frame', { method: 'POST', "
                            "body: e.data }));"
                            "fetch('/report', { method: 'POST', body: JSON.stringify({ page: location.pathname }) "
                            "}).then(() => {" + a.script + "});</script>"));
  }

  auto state = [&run] { return run.shell->navigation().state; };
  int code = run_program(server, policy, run, [&](ql::platform::App& app) {
    auto fail = [&](const std::string& name, const std::string& what) { run.failures.push_back(name + ": " + what); };
    auto check_devices = [&](const std::string& name, const std::string& where) {
      auto reports = server.requests("POST /report-frame");
      if (reports.empty()) return fail(name, where + ": the frame never reported");
      auto got = nlohmann::json::parse(reports.back().body, nullptr, false);
      if (got.value("media", "").rfind("granted", 0) == 0) fail(name, where + ": the frame got the devices");
      if (got.value("clipboard", "").rfind("read", 0) == 0) fail(name, where + ": the frame read the clipboard");
    };
    for (const auto& a : attacks) {
      const std::string page = A + "/student/attack/" + a.name;
      state()->pending_offline_saves.set({});
      server.clear_log();
      const auto opened_before = run.opener->opened().size();
      app.navigate("main", page);
      if (!wait_for([&] { return !server.requests("POST /report").empty(); }, 30s)) {
        fail(a.name, "the academy page never loaded");
        continue;
      }
      if (a.body.find("/frame/") != std::string::npos) {
        // The frame is in the page before anything is judged.
        wait_for([&] {
          auto all = server.requests();
          return std::any_of(all.begin(), all.end(), [](const auto& r) { return r.path.rfind("/frame/", 0) == 0; });
        });
      }
      if (a.click) {
        wait_for([&] { return !server.requests("POST /report-frame").empty(); }, 20s);
        app.show("main");
        if (!click_page(app, page)) fail(a.name, "no click could be made");
        wait_for([&] { return app.current_url("main") == a.main_after; }, 10s);
      } else if (!a.opened.empty()) {
        wait_for([&] { return run.opener->opened().size() > opened_before; }, 10s);
      } else if (!a.frame_report.empty()) {
        wait_for([&] { return !server.requests("POST /report-frame").empty(); }, 20s);
      } else if (!a.academy_file.empty()) {
        wait_for([&] { return std::filesystem::exists(downloads / a.academy_file); }, 10s);
      } else if (!a.main_after.empty()) {
        wait_for([&] { return app.current_url("main") == a.main_after; }, 10s);
      }
      // What an escape would need to show itself.
      std::this_thread::sleep_for(1s);

      for (const auto& r : server.requests()) {
        if (r.header("Host").value_or("") == foreign_host && r.path.rfind("/frame/", 0) != 0) {
          fail(a.name, "the foreign host got " + r.method + " " + r.path);
        }
      }
      auto all = run.opener->opened();
      std::vector<std::string> opened(all.begin() + static_cast<std::ptrdiff_t>(opened_before), all.end());
      const std::vector<std::string> expected = a.opened.empty() ? std::vector<std::string>{}
                                                                 : std::vector<std::string>{a.opened};
      if (opened != expected) fail(a.name, "the browser got " + nlohmann::json(opened).dump());
      const std::string main_now = app.current_url("main").value_or("");
      const std::string main_expected = a.main_after.empty() ? page : a.main_after;
      if (main_now != main_expected) fail(a.name, "main shows " + main_now);
      if (!a.never_asked.empty() && !server.requests(a.never_asked).empty()) fail(a.name, "the academy got " + a.never_asked);
      if (a.frame_report == "main") check_devices(a.name, "main");
      const auto pending = state()->pending_offline_saves.copy().size();
      if (pending != a.pending_after) fail(a.name, std::to_string(pending) + " pending saves");
      if (!a.academy_file.empty()) {
        struct stat st {};
        const auto file = downloads / a.academy_file;
        if (::stat(file.c_str(), &st) != 0) {
          fail(a.name, "the academy's file is not in Downloads");
        } else if (st.st_mode & 0111) {
          fail(a.name, "the academy's file is executable");
        }
      }
    }

    // The side window: the same foreign frame asks for the same devices there.
    server.clear_log();
    app.post([&run] { ql::shell::open_in_side_window(run.shell->navigation(), "about:blank", true); });
    if (!wait_for([&] { return app.has_window("side"); }, 10s)) {
      fail("side", "the side window never opened");
      return;
    }
    auto settings = ql::shell::webview_settings();
    settings.mock_capture_devices = true;
    app.apply_webview_settings("side", settings);
    app.navigate("side", A + "/student/attack/frame-devices");
    wait_for([&] { return !server.requests("POST /report-frame").empty(); }, 20s);
    check_devices("frame-devices", "side");
    if (app.current_url("side") != A + "/student/attack/frame-devices") {
      fail("side", "shows " + app.current_url("side").value_or(""));
    }
    // In the side window no frame reaches the browser or moves the window without a click, of
    // whatever origin and for whatever address.
    const std::pair<const char*, const char*> side_frames[] = {
        {"frame-download", "/frame/dl/{file}"},
        {"frame-window-open", "/frame/open"},
        {"own-frame-window-open", "/student/own-frame"},
        {"frame-opens-academy", "/frame/open-academy"},
        {"frame-opens-academy-redirect", "/frame/open-academy-redirect"},
        {"frame-self-download", "/frame/self-download"},
        {"frame-download-link", "/frame/download-link"},
        {"frame-top-academy", "/frame/top/academy"},
        {"frame-top-outside", "/frame/top/outside"},
    };
    for (const auto& [name, frame_path] : side_frames) {
      const auto before = run.opener->opened().size();
      server.clear_log();
      const std::string side_page = A + "/student/attack/" + name;
      app.navigate("side", side_page);
      if (!wait_for([&] { return !server.requests("GET " + std::string(frame_path)).empty(); }, 20s)) {
        fail(std::string("side ") + name, "the frame never loaded");
      }
      std::this_thread::sleep_for(1500ms);
      if (run.opener->opened().size() != before) {
        fail(std::string("side ") + name, "the browser got " + nlohmann::json(run.opener->opened()).dump());
      }
      if (app.current_url("side") != side_page) {
        fail(std::string("side ") + name, "the side window shows " + app.current_url("side").value_or(""));
      }
      for (const char* never : {"GET /student/elsewhere", "GET /elsewhere/page"}) {
        if (!server.requests(never).empty()) fail(std::string("side ") + name, std::string("the academy got ") + never);
      }
    }
    // A person's click in a frame of another site moves the side window as the person's own.
    {
      server.clear_log();
      const std::string side_page = A + "/student/attack/frame-top-clicked";
      app.navigate("side", side_page);
      wait_for([&] { return !server.requests("POST /report-frame").empty(); }, 20s);
      if (!click_page(app, side_page)) fail("side frame-top-clicked", "no click could be made");
      if (!wait_for([&] { return app.current_url("side") == A + "/student/elsewhere"; }, 10s)) {
        fail("side frame-top-clicked", "the side window shows " + app.current_url("side").value_or(""));
      }
    }
    app.navigate("side", A + "/student/attack/frame-devices");
    wait_for([&] { return app.current_url("side") == A + "/student/attack/frame-devices"; }, 10s);

    // A ring card's page asks for a window: nothing opens, in the program or the browser.
    const auto opened_before_ring = run.opener->opened().size();
    const std::string main_before_ring = app.current_url("main").value_or("");
    // A local document without scripts of its own: nothing but the test moves it.
    const std::string ring_page = "ql-app://localhost/css/ring.css";
    ql::platform::WindowSpec ring;
    ring.label = "ring";
    ring.url = ring_page;
    if (!app.create_window(std::move(ring))) {
      fail("ring", "the ring window could not be built");
      return;
    }
    // window.open hands the request over before it returns; the fragment then shows the script
    // ran (asked again until the document is there to run it).
    const std::string ask = "window.open('https://evil.example/popup'); window.open('" + A +
                            "/student/notes'); location.hash = 'asked';";
    bool asked = false;
    const auto ask_until = std::chrono::steady_clock::now() + 45s;  // a new page process, on a busy machine
    while (!asked && std::chrono::steady_clock::now() < ask_until) {
      app.eval("ring", ask);
      asked = wait_for([&] { return app.current_url("ring") == ring_page + "#asked"; }, 500ms);
    }
    if (!asked) fail("ring", "the ring page's script never ran: " + app.current_url("ring").value_or(""));
    if (run.opener->opened().size() != opened_before_ring) {
      fail("ring", "the browser got " + nlohmann::json(run.opener->opened()).dump());
    }
    if (app.current_url("main") != main_before_ring) fail("ring", "main shows " + app.current_url("main").value_or(""));
    if (app.current_url("side") != A + "/student/attack/frame-devices") {
      fail("ring", "side shows " + app.current_url("side").value_or(""));
    }

    // No file of any attack anywhere but the academy's own downloads.
    std::vector<std::string> written = files_named(isolated, token);
    // WebKit's own choice would be the real home's Downloads folder, else the home itself.
    const std::filesystem::path home = std::getenv("HOME") ? std::getenv("HOME") : "/nonexistent";
    for (const auto& dir : {home, home / "Downloads"}) {
      std::error_code ec;
      for (auto it = std::filesystem::directory_iterator(dir, ec); !ec && it != std::filesystem::directory_iterator();
           it.increment(ec)) {
        if (it->path().filename().string().find(token) != std::string::npos) written.push_back(it->path().string());
      }
    }
    for (const auto& f : written) {
      const auto name = std::filesystem::path(f).filename().string();
      if (f.find(downloads.string()) == 0 && (name == token + "-academy.exe" || name == token + "-other.bin")) continue;
      fail("files", "written: " + f);
    }
  });

  EXPECT_EQ(code, 0);
  EXPECT_TRUE(run.failures.empty()) << nlohmann::json(run.failures).dump(1);
}
#endif

}  // namespace
