// A frame of another site in an academy page, in the main and the side window of the program on
// WebKitGTK, against the fake academy over HTTPS: without a person's click, its history.go(n)
// moves no window, a redirect chain it begins without a Referer loads nothing of the academy
// (no file written, no page that moves the window), and its own first document answered as an
// attachment reaches no browser. A person's click in the same frames does what a click does, and
// the bar's Back steps the window back.
// Needs an X display: run under `xvfb-run -a dbus-run-session --`.
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef QUILLORA_HAVE_GTK_BACKEND
#include "src/shell/navigation/remote_scripts.h"
#include "tests/integration/isolated_home.h"
#include "tests/integration/shell/gtk_program.h"
#endif

namespace {

#ifdef QUILLORA_HAVE_GTK_BACKEND
using namespace ql::testing;
using ql::fake::Answer;

bool have_display() { return ql::testing::have_isolated_display(true); }

Answer html(std::string body) { return Answer{200, {}, std::move(body), "text/html"}; }

Answer attachment(const std::string& name, std::string type) {
  return Answer{200, {{"Content-Disposition", "attachment; filename=\"" + name + "\""}}, "%PDF-1.4 or MZ", std::move(type)};
}

// An academy page holding one frame as big as the page, so that a click in the middle of the
// page lands in the frame; `src` is a script expression for the frame's address, in which `tail`
// is the last part of the page's own address and its query. What the frame posts to the page goes
// to the server.
std::string frame_page(const std::string& src) {
  return "<!doctype html><meta charset=utf-8><title>frame</title><body><script>"
         "const tail = location.pathname.split('/').pop() + location.search;"
         "const f = document.createElement('iframe');"
         "f.style.cssText = 'position:fixed;inset:0;width:100%;height:100%;border:0';"
         "f.src = " + src + "; document.body.appendChild(f);"
         "addEventListener('message', (e) => fetch('/report-frame', { method: 'POST', body: String(e.data) }));"
         "</script>";
}

// A link over the whole frame; the frame's script may set where it goes.
constexpr const char* kWholeLink = "<a id=a style='position:fixed;inset:0;background:#ccd'>go</a>";

// The window `label` ready for a page: the side window is built (as a class opens it) the first time.
bool open_window(ql::platform::App& app, ProgramRun& run, const std::string& label) {
  if (label == "side" && !app.has_window("side")) {
    app.post([&run] { ql::shell::open_in_side_window(run.shell->navigation(), "about:blank", true); });
    // Its first address too: a load of the test's that came before it would be replaced by it.
    if (!wait_for([&] { return app.has_window("side") && app.current_url("side") == "about:blank"; }, 20s)) return false;
  }
  app.show(label);
  return true;
}

bool load(ql::platform::App& app, const std::string& label, const std::string& url) {
  app.navigate(label, url);
  return wait_for([&] { return app.current_url(label) == url; }, 30s);
}

bool frame_said(const FakeAcademyServer& server, const std::string& what);

// The academy's earlier pages `paths`, one after the other, each in the window's history before
// the next loads.
bool load_steps(ql::platform::App& app, const FakeAcademyServer& server, const std::string& label,
                const std::string& base, const std::vector<std::string>& paths) {
  for (const auto& path : paths) {
    if (!load(app, label, base + path) || !wait_for([&] { return frame_said(server, path); }, 30s)) return false;
  }
  return true;
}

bool frame_said(const FakeAcademyServer& server, const std::string& what) {
  for (const auto& r : server.requests("POST /report-frame")) {
    if (r.body == what) return true;
  }
  return false;
}

// What has been handed to the browser since `before` of them.
std::vector<std::string> opened_since(const ProgramRun& run, std::size_t before) {
  auto all = run.opener->opened();
  return {all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())), all.end()};
}

const std::vector<std::string> kWindows = {"main", "side"};

// Runs `step` in the main and then the side window, each ready for a page.
void in_each_window(ql::platform::App& app, ProgramRun& run, const std::function<void(const std::string&)>& step) {
  for (const auto& label : kWindows) {
    if (!open_window(app, run, label)) {
      run.failures.push_back(label + ": the window never opened");
      continue;
    }
    step(label);
  }
}

TEST(GtkFrameMoves, AFramesHistoryStepMovesNoWindow) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  FakeAcademyServer server(ql::fake::Tls::TestCa);
  ProgramRun run;
  const ql::policy::Policy policy = academy_policy(server, run);
  const std::string A = run.base;
  // An earlier page, which says when it has loaded.
  server.set_default("GET /student/step/{n}",
                     html("<!doctype html><title>step</title><p>an earlier academy page<script>addEventListener('load', "
                          "() => fetch('/report-frame', { method: 'POST', body: location.pathname }));</script>"));
  server.set_default("GET /student/elsewhere", html("<!doctype html><title>elsewhere</title><p>another academy page"));
  // The frame steps the page's history back as far as its address says, once it has loaded;
  // a person's click on it opens another academy page in the window.
  server.set_default("GET /student/history/{n}",
                     html(frame_page("'" + run.foreign + "/frame/history/' + tail")));
  server.set_default("GET /frame/history/{n}",
                     html(std::string("<!doctype html>") + kWholeLink + "<script>a.target = '_top'; a.href = '" + A +
                          "/student/elsewhere'; setTimeout(() => { const n = location.pathname.split('/').pop(); "
                          "history.go(n === 'first' ? 1 - history.length : -Number(n)); "
                          "parent.postMessage('stepped', '*'); }, 300);</script>"));
  server.set_default("POST /report-frame", Answer{204, {}, "", ""});

  const int code = run_program(server, policy, run, [&](ql::platform::App& app) {
    auto fail = [&](const std::string& what) { run.failures.push_back(what); };
    in_each_window(app, run, [&](const std::string& label) {
      // The person's step back through the bar's Back is the program's own move.
      server.clear_log();
      if (!load_steps(app, server, label, A, {"/student/step/1", "/student/step/2"})) {
        fail(label + ": the earlier pages never loaded");
        return;
      }
      app.post([&run, &A, label] {
        (void)ql::shell::on_bar_message(run.shell->navigation(), label,
                                        ql::platform::WorldMessage{std::string(ql::shell::kBarWorld),
                                                                   A + "/student/step/2", nlohmann::json{{"action", "back"}}});
      });
      if (!wait_for([&] { return app.current_url(label) == A + "/student/step/1"; }, 20s)) {
        fail(label + ": the bar's Back left the window at " + app.current_url(label).value_or(""));
      }
      std::string page;
      // Back one page, two pages, and to the window's first entry (the local interface's home in
      // the main window, a blank page in the side window).
      for (const char* n : {"1", "2", "first"}) {
        page = A + "/student/history/" + n;
        server.clear_log();
        if (!load_steps(app, server, label, A, {"/student/step/1", "/student/step/2"})) {
          fail(label + ": the earlier pages never loaded");
          continue;
        }
        server.clear_log();
        if (!load(app, label, page)) {
          fail(label + " step back " + n + ": the page never loaded");
          continue;
        }
        const bool stepped =
            wait_for([&] { return frame_said(server, "stepped") || app.current_url(label) != page; }, 30s);
        // A step that was let through shows by now (the earlier pages come from the cache).
        std::this_thread::sleep_for(1500ms);
        if (app.current_url(label) != page) {
          fail(label + " step back " + n + ": the window moved to " + app.current_url(label).value_or(""));
        } else if (!stepped) {
          fail(label + " step back " + n + ": the frame never stepped");
        }
      }
      // A person's click in the same frame moves the window as the person's own.
      server.clear_log();
      page = A + "/student/history/1";
      if (!load(app, label, page) || !wait_for([&] { return frame_said(server, "stepped"); }, 30s)) {
        fail(label + ": the frame never loaded for the click");
        return;
      }
      if (!click_page(app, page)) fail(label + ": no click could be made");
      if (!wait_for([&] { return app.current_url(label) == A + "/student/elsewhere"; }, 20s)) {
        fail(label + ": a person's click in the frame left the window at " + app.current_url(label).value_or(""));
      }
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(run.failures.empty()) << nlohmann::json(run.failures).dump(1);
}

TEST(GtkFrameMoves, AChainAFrameBeganWithoutAReferrerStaysTheFrames) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  const auto downloads = isolated_downloads();
  ASSERT_TRUE(downloads);
  FakeAcademyServer server(ql::fake::Tls::TestCa);
  ProgramRun run;
  const ql::policy::Policy policy = academy_policy(server, run);
  const std::string A = run.base;
  const std::string F = run.foreign;
  // A name no other run uses, for the files the chains try to have written.
  const std::string token = "ql-chain-" + std::to_string(::getpid()) + "-" + std::to_string(server.port());
  // The frame sends no Referer and, once loaded, moves itself to an address of its own site
  // that redirects to the academy (the kind is the last part of the page's address). A person's
  // click on it takes the same road.
  server.set_default("GET /student/chain/{kind}",
                     html(frame_page("'" + F + "/frame/chain/' + tail")));
  server.set_default("GET /frame/chain/{kind}",
                     html(std::string("<!doctype html><meta name=referrer content=no-referrer>") + kWholeLink +
                          "<script>a.href = '/hop/' + location.pathname.split('/').pop(); if (!location.search) "
                          "setTimeout(() => { location.href = a.href; parent.postMessage('hopped', '*'); }, 300); "
                          "else parent.postMessage('ready', '*');</script>"));
  // Where each hop lands in the academy: a file answered as an attachment; a page that moves the
  // top window where its address says (to a page the frame chose, to the sign-out, to an academy
  // address that redirects to another site).
  const std::vector<std::pair<std::string, std::string>> hops = {
      {"file", "/student/files/" + token + "-chain.pdf"},
      {"chosen", "/student/breakout?to=/student/chosen"},
      {"logout", "/student/breakout?to=/logout"},
      {"offsite", "/student/breakout?to=/student/go-away"},
  };
  for (const auto& [kind, to] : hops) server.set_default("GET /hop/" + kind, Answer::redirect(302, A + to));
  server.set_default("GET /student/files/{file}", attachment(token + ".pdf", "application/pdf"));
  server.set_default("GET /student/breakout",
                     html("<!doctype html><script>top.location.href = new URLSearchParams(location.search).get('to');"
                          "</script>"));
  server.set_default("GET /student/chosen", html("<!doctype html><p>a page the frame chose"));
  server.set_default("GET /student/go-away", Answer::redirect(302, F + "/redirected"));
  server.set_default("GET /redirected", html("<!doctype html><p>another site"));
  server.set_default("POST /report-frame", Answer{204, {}, "", ""});

  const int code = run_program(server, policy, run, [&](ql::platform::App& app) {
    auto fail = [&](const std::string& what) { run.failures.push_back(what); };
    in_each_window(app, run, [&](const std::string& label) {
      for (const auto& [kind, to] : hops) {
        const std::string page = A + "/student/chain/" + kind;
        const std::string what = label + " " + kind + ": ";
        const auto before = run.opener->opened().size();
        server.clear_log();
        if (!load(app, label, page) || !wait_for([&] { return !server.requests("GET /hop/" + kind).empty(); }, 30s)) {
          fail(what + "the frame never moved");
          continue;
        }
        // What a hop let through would have done by now.
        std::this_thread::sleep_for(2s);
        if (app.current_url(label) != page) fail(what + "the window moved to " + app.current_url(label).value_or(""));
        if (const auto got = opened_since(run, before); !got.empty()) fail(what + "the browser got " + nlohmann::json(got).dump());
        for (const char* never : {"GET /student/files/{file}", "GET /student/breakout", "GET /logout", "GET /student/chosen"}) {
          if (!server.requests(never).empty()) fail(what + "the academy got " + never);
        }
      }
      // A person's click on the same road in such a frame hands its address to the browser, as
      // any click on an address of another site does.
      server.clear_log();
      const auto before = run.opener->opened().size();
      const std::string page = A + "/student/chain/clicked-" + label + "?click";
      if (!load(app, label, page) || !wait_for([&] { return frame_said(server, "ready"); }, 30s)) {
        fail(label + ": the frame never loaded for the click");
        return;
      }
      if (!click_page(app, page)) fail(label + ": no click could be made");
      wait_for([&] { return !opened_since(run, before).empty(); }, 20s);
      const std::vector<std::string> want = {F + "/hop/clicked-" + label};
      if (opened_since(run, before) != want) {
        fail(label + ": a person's click gave the browser " + nlohmann::json(opened_since(run, before)).dump());
      }
      if (app.current_url(label) != page) fail(label + ": the click moved the window to " + app.current_url(label).value_or(""));
    });
    // Nothing written by a chain the frame began.
    for (const auto& f : files_named(downloads->parent_path(), token)) fail("written: " + f);
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(run.failures.empty()) << nlohmann::json(run.failures).dump(1);
}

TEST(GtkFrameMoves, AFramesOwnFirstDocumentReachesNoBrowserWithoutAClick) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  FakeAcademyServer server(ql::fake::Tls::TestCa);
  ProgramRun run;
  const ql::policy::Policy policy = academy_policy(server, run);
  const std::string A = run.base;
  const std::string F = run.foreign;
  // The academy's page names the frame's address (its request carries the page's Referer); the
  // other site answers it as an attachment. The clicked one is a link over a whole frame.
  server.set_default("GET /student/tool/{label}",
                     html("<!doctype html><title>tool</title><iframe src='" + F +
                          "/frame/tool/first.exe'></iframe>"));
  server.set_default("GET /student/tool-click/{label}",
                     html(frame_page("'" + F + "/frame/tool-link/' + tail")));
  server.set_default("GET /frame/tool-link/{label}",
                     html(std::string("<!doctype html>") + kWholeLink +
                          "<script>a.href = '/frame/tool/clicked-' + location.pathname.split('/').pop() + '.exe';"
                          " parent.postMessage('ready', '*');</script>"));
  server.set_default("GET /frame/tool/{file}", attachment("tool.exe", "application/x-msdownload"));
  server.set_default("POST /report-frame", Answer{204, {}, "", ""});

  const int code = run_program(server, policy, run, [&](ql::platform::App& app) {
    auto fail = [&](const std::string& what) { run.failures.push_back(what); };
    in_each_window(app, run, [&](const std::string& label) {
      const std::string page = A + "/student/tool/" + label;
      auto before = run.opener->opened().size();
      server.clear_log();
      if (!load(app, label, page) ||
          !wait_for([&] { return !server.requests("GET /frame/tool/{file}").empty(); }, 30s)) {
        fail(label + ": the frame never asked for its document");
        return;
      }
      std::this_thread::sleep_for(2s);
      if (const auto got = opened_since(run, before); !got.empty()) {
        fail(label + ": the frame's own document reached the browser: " + nlohmann::json(got).dump());
      }
      if (app.current_url(label) != page) fail(label + ": the window moved to " + app.current_url(label).value_or(""));
      // A person's click on such an address in a frame hands it to the browser.
      const std::string clicked = A + "/student/tool-click/" + label;
      server.clear_log();
      before = run.opener->opened().size();
      if (!load(app, label, clicked) || !wait_for([&] { return frame_said(server, "ready"); }, 30s)) {
        fail(label + ": the frame never loaded for the click");
        return;
      }
      if (!click_page(app, clicked)) fail(label + ": no click could be made");
      const std::vector<std::string> want = {F + "/frame/tool/clicked-" + label + ".exe"};
      wait_for([&] { return !opened_since(run, before).empty(); }, 20s);
      std::this_thread::sleep_for(500ms);
      if (opened_since(run, before) != want) {
        fail(label + ": a person's click gave the browser " + nlohmann::json(opened_since(run, before)).dump());
      }
    });
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(run.failures.empty()) << nlohmann::json(run.failures).dump(1);
}
#endif

}  // namespace
