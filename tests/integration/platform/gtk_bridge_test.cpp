// The GTK backend with a real WebKitGTK webview: a local page served from ql-app calls commands
// through window.__QL_IPC__ and hears events; a non-local page gets no bridge and is refused
// when it reaches for the message handler directly; a script of an isolated world reaches the
// world hook and is answered, which the page's own scripts cannot; a second launch hands over its
// arguments.
// Needs an X display: run under `xvfb-run -a dbus-run-session --`.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#ifdef QUILLORA_HAVE_GTK_BACKEND
#include <glib.h>

#include "src/platform/gtk/gtk_run.h"
#endif
#include "tests/integration/fake_server/fake_server.h"
#include "tests/integration/isolated_home.h"
#include "tests/integration/proc_stat.h"

extern char** environ;

namespace {

#ifdef QUILLORA_HAVE_GTK_BACKEND
bool have_display() { return ql::testing::have_isolated_display(); }

using namespace ql::platform;

// Ends the loop with `code` unless `stop` is called first: a broken page fails the test instead
// of hanging it.
class Watchdog {
 public:
  Watchdog(App& app, std::chrono::seconds limit) {
    thread_ = std::thread([this, &app, limit] {
      std::unique_lock lock(mu_);
      if (!cv_.wait_for(lock, limit, [this] { return stopped_; })) {
        fired_ = true;
        app.quit(3);
      }
    });
  }
  ~Watchdog() {
    stop();
    thread_.join();
  }
  void stop() {
    std::lock_guard lock(mu_);
    stopped_ = true;
    cv_.notify_all();
  }
  bool fired() const { return fired_; }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;
  std::atomic<bool> fired_{false};
  std::thread thread_;
};

constexpr const char* kPageScript = R"JS(
(async () => {
  const out = {};
  const ipc = window.__QL_IPC__;
  if (typeof ipc !== "object" || ipc === null) {
    location.href = "https://report.invalid/?error=no-bridge";
    return;
  }
  out.frozen = Object.isFrozen(ipc);
  try { window.__QL_IPC__ = null; } catch (e) {}
  out.replaceable = window.__QL_IPC__ !== ipc;
  const heard = new Promise((resolve) => {
    const unlisten = ipc.listen("ping", (payload) => { unlisten(); resolve(payload); });
  });
  out.echo = await ipc.invoke("echo", { a: 1, text: "caf\u00e9" });
  out.bytes = Array.from(new Uint8Array(await ipc.invoke("bytes", {})));
  out.fail = await ipc.invoke("fail", {}).then(() => "resolved", (e) => e);
  out.unknown = await ipc.invoke("nope", {}).then(() => "resolved", (e) => e);
  out.refused = await ipc.invoke("secret", {}).then(() => "resolved", (e) => e);
  out.raw = await ipc.invoke("echo", new Uint8Array([7, 8, 9]));
  await ipc.invoke("emit_me", {});
  out.event = await heard;
  await ipc.invoke("report", out);
})().catch((e) => {
  location.href = "https://report.invalid/?error=" + encodeURIComponent(String(e && e.message || e));
});
)JS";

// A page outside the local origin: no bridge, and the raw handler is refused by the native side.
constexpr const char* kForeignPage =
    "data:text/html,<script>"
    "var r={ipc:typeof window.__QL_IPC__};"
    "var mh=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.ql;"
    "(mh?mh.postMessage(JSON.stringify({command:'echo',args:{}})).then(function(a){return 'answered:'+a},"
    "function(e){return 'rejected:'+e}):Promise.resolve('none'))"
    ".then(function(x){r.direct=x;location.href='https://report.invalid/foreign?'+encodeURIComponent(JSON.stringify(r));});"
    "</script>";

std::string decode_query(const std::string& url) {
  auto q = url.find('?');
  std::string in = q == std::string::npos ? "" : url.substr(q + 1), out;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size()) {
      out += static_cast<char>(std::stoi(in.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

TEST(GtkBridge, LocalPageCallsCommandsAndForeignPageIsRefused) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  App* app = nullptr;
  std::unique_ptr<Watchdog> watchdog;
  nlohmann::json report;
  std::string foreign_report, page_error;
  std::vector<std::string> served;
  int echo_calls = 0;
  std::thread worker;
  bool reply_thread_was_worker = false;

  RunConfig cfg;
  cfg.app_id = "com.quillora.test.GtkBridge";
  cfg.args = {"gtk_bridge_test"};
  cfg.command_access = [](std::string_view label, std::string_view command) {
    return label == "main" && command != "secret";
  };
  cfg.asset_server = [&](std::string_view path) {
    served.emplace_back(path);
    if (path == "/page.js") return AssetResponse{kPageScript, "text/javascript", std::nullopt};
    return AssetResponse{"<!doctype html><meta charset=utf-8><title>t</title><script src=\"/page.js\"></script>",
                         "text/html", std::string("default-src 'self'; script-src 'self'")};
  };
  cfg.command_handler = [&](Invocation call) {
    if (call.command == "echo") {
      ++echo_calls;
      if (call.raw_body) {
        call.reply->ok({{"raw", call.body}});
      } else {
        call.reply->ok(call.args);
      }
    } else if (call.command == "bytes") {
      // Answered from another thread: the backend must carry it to the main thread.
      worker = std::thread([reply = call.reply, &reply_thread_was_worker, app] {
        reply_thread_was_worker = !app->is_main_thread();
        reply->bytes({1, 2, 255});
      });
    } else if (call.command == "fail") {
      call.reply->error("it failed");
    } else if (call.command == "emit_me") {
      app->emit("ping", {{"n", 5}});
      call.reply->ok(nullptr);
    } else if (call.command == "report") {
      report = call.args;
      call.reply->ok(nullptr);
      WindowSpec foreign;
      foreign.label = "main2";
      foreign.url = kForeignPage;
      foreign.title = "foreign";
      (void)app->create_window(foreign);
    } else {
      return false;
    }
    return true;
  };
  cfg.setup = [&](App& a) -> ql::Result<void> {
    app = &a;
    watchdog = std::make_unique<Watchdog>(a, std::chrono::seconds(60));
    a.on_navigation([&](const std::string&, const NavigationRequest& r) {
      if (r.url.rfind("https://report.invalid/", 0) != 0) return true;
      if (r.url.rfind("https://report.invalid/foreign", 0) == 0) {
        foreign_report = decode_query(r.url);
      } else {
        page_error = decode_query(r.url);
      }
      a.quit(0);
      return false;
    });
    WindowSpec main;
    main.label = "main";
    main.url = "ql-app://localhost/";
    main.title = "bridge";
    main.width = 400;
    main.height = 300;
    return a.create_window(main);
  };
  int code = gtk::run(std::move(cfg));
  if (worker.joinable()) worker.join();
  bool fired = watchdog && watchdog->fired();
  watchdog.reset();

  ASSERT_FALSE(fired) << "timed out; report so far: " << report.dump();
  EXPECT_EQ(code, 0);
  EXPECT_EQ(page_error, "");
  ASSERT_TRUE(report.is_object()) << report.dump();
  EXPECT_EQ(report["frozen"], true);
  EXPECT_EQ(report["replaceable"], false);
  EXPECT_EQ(report["echo"], (nlohmann::json{{"a", 1}, {"text", "caf\u00e9"}}));
  EXPECT_EQ(report["bytes"], (nlohmann::json{1, 2, 255}));
  EXPECT_TRUE(reply_thread_was_worker);
  EXPECT_EQ(report["fail"], "it failed");
  EXPECT_EQ(report["unknown"], "unknown command nope");
  EXPECT_EQ(report["refused"], "command secret not allowed on window main");
  EXPECT_EQ(report["raw"], (nlohmann::json{{"raw", {7, 8, 9}}}));
  EXPECT_EQ(report["event"], (nlohmann::json{{"n", 5}}));
  EXPECT_NE(std::find(served.begin(), served.end(), "/page.js"), served.end());

  auto foreign = nlohmann::json::parse(foreign_report, nullptr, false);
  ASSERT_TRUE(foreign.is_object()) << foreign_report;
  EXPECT_EQ(foreign["ipc"], "undefined");
  EXPECT_EQ(foreign["direct"], "answered:{\"error\":\"commands are only available to the local interface\"}");
  EXPECT_EQ(echo_calls, 2) << "the foreign page's call must not reach the handler";
}

// A page of another origin posts commands to the message handler in a loop, with and without
// made-up keys, while the program sends the window to the local page. WebKit reports the new
// address as soon as the load starts and the old document keeps running until the new one
// commits: none of its messages may run a command.
constexpr const char* kAttackPage = R"HTML(<!doctype html><meta charset=utf-8><title>attack</title><script>
var mh = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ql;
var sent = 0;
function fire() {
  // A burst per turn of the page's loop, small enough that a slow (sanitizer) build still keeps up
  // with it: the messages must reach the program during the load, not bury it.
  for (var i = 0; i < 4; i++) {
    ["app_state", "set_demo", "sign_out_device"].forEach(function (c) {
      var m = { command: c, args: {} };
      if (i % 2) m.key = (sent % 7).toString(16).repeat(64);
      mh.postMessage(JSON.stringify(m)).then(function () {}, function () {});
      sent++;
    });
  }
  setTimeout(fire, 0);
}
if (mh) { fire(); setTimeout(function () { location.href = "https://report.invalid/started"; }, 50); }
</script>)HTML";

constexpr const char* kLocalReporter = R"JS(
window.__QL_IPC__.invoke("report", { local: location.href });
)JS";

TEST(GtkBridge, ARemoteDocumentPostingWhileMainLoadsTheLocalPageRunsNoCommand) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  ql::fake::FakeAcademyServer remote;
  remote.set_default("GET /attack", ql::fake::Answer{200, {}, kAttackPage, "text/html"});
  App* app = nullptr;
  std::unique_ptr<Watchdog> watchdog;
  std::atomic<int> attacks_run{0};
  std::string reported;
  bool started = false;
  std::thread quitter;

  RunConfig cfg;
  cfg.app_id = "com.quillora.test.GtkBridgeRace";
  cfg.args = {"gtk_bridge_test"};
  cfg.command_access = [](std::string_view label, std::string_view) { return label == "main"; };
  cfg.asset_server = [&](std::string_view path) {
    if (path == "/reporter.js") return AssetResponse{kLocalReporter, "text/javascript", std::nullopt};
    // A slow answer keeps the remote document alive and posting while the window already
    // names the local page; its messages pile up and arrive with that address in place.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    return AssetResponse{"<!doctype html><meta charset=utf-8><title>local</title><script src=\"/reporter.js\"></script>",
                         "text/html", std::string("default-src 'self'; script-src 'self'")};
  };
  cfg.command_handler = [&](Invocation call) {
    if (call.command == "report") {
      reported = call.args.value("local", "");
      call.reply->ok(nullptr);
      // Whatever the remote page queued before the local document existed arrives before this;
      // a short grace still lets late deliveries show up as failures.
      if (!quitter.joinable()) {
        quitter = std::thread([app] {
          std::this_thread::sleep_for(std::chrono::milliseconds(500));
          app->quit(0);
        });
      }
      return true;
    }
    ++attacks_run;
    call.reply->ok(nullptr);
    return true;
  };
  cfg.setup = [&](App& a) -> ql::Result<void> {
    app = &a;
    watchdog = std::make_unique<Watchdog>(a, std::chrono::seconds(60));
    a.on_navigation([&](const std::string&, const NavigationRequest& r) {
      if (r.url == "https://report.invalid/started") {
        started = true;
        a.navigate("main", "ql-app://localhost/index.html");
        return false;
      }
      return true;
    });
    WindowSpec main;
    main.label = "main";
    main.url = remote.base_address() + "/attack";
    main.title = "race";
    main.width = 400;
    main.height = 300;
    return a.create_window(main);
  };
  int code = gtk::run(std::move(cfg));
  if (quitter.joinable()) quitter.join();
  bool fired = watchdog && watchdog->fired();
  watchdog.reset();
  ASSERT_FALSE(fired) << "timed out; started=" << started;
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(started) << "the remote page never ran";
  EXPECT_EQ(reported, "ql-app://localhost/index.html") << "the local page's bridge must still work";
  EXPECT_EQ(attacks_run.load(), 0);
}

// The web processes this test program has started that are running now, by process id.
std::set<int> running_web_processes() {
  std::set<int> out;
  for (const ql::testing::ProcStat& p : ql::testing::read_proc_stats()) {
    // The kernel keeps 15 characters of the name; a finished process is not running.
    if (p.comm.rfind("WebKitWebProces", 0) != 0 || p.fields.size() < 2 || p.fields[0] == "Z") continue;
    if (std::atoi(p.fields[1].c_str()) == ::getpid()) out.insert(p.pid);
  }
  return out;
}

constexpr const char* kLoadedReporter = R"JS(
window.__QL_IPC__.invoke("loaded", {});
)JS";

// A run whose every page reports "loaded" through the bridge once it has loaded.
RunConfig reporting_pages(const char* app_id) {
  RunConfig cfg;
  cfg.app_id = app_id;
  cfg.args = {"gtk_bridge_test"};
  cfg.command_access = [](std::string_view, std::string_view command) { return command == "loaded"; };
  cfg.asset_server = [](std::string_view path) {
    if (path == "/loaded.js") return AssetResponse{kLoadedReporter, "text/javascript", std::nullopt};
    return AssetResponse{"<!doctype html><meta charset=utf-8><title>t</title><script src=\"/loaded.js\"></script>",
                         "text/html", std::string("default-src 'self'; script-src 'self'")};
  };
  return cfg;
}

// Runs `then` on the main loop once `done` holds for the running web processes, or after 20 s
// either way (the test's checks then fail on what is running). Polled from the loop itself.
void when_processes(std::function<bool(const std::set<int>&)> done, std::function<void()> then) {
  struct Wait {
    std::function<bool(const std::set<int>&)> done;
    std::function<void()> then;
    std::chrono::steady_clock::time_point limit;
  };
  auto* wait = new Wait{std::move(done), std::move(then), std::chrono::steady_clock::now() + std::chrono::seconds(20)};
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* w = static_cast<Wait*>(data);
        if (!w->done(running_web_processes()) && std::chrono::steady_clock::now() < w->limit) return G_SOURCE_CONTINUE;
        w->then();
        delete w;
        return G_SOURCE_REMOVE;
      },
      wait);
}

std::set<int> minus(const std::set<int>& a, const std::set<int>& b) {
  std::set<int> out;
  std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::inserter(out, out.end()));
  return out;
}

// A window built with warm_start takes the spare page process kept ready when there is one, and
// otherwise starts a process of its own; either way the process ends with the window: never the
// process of a window that stays (the main window's), where every card closed would leave its
// memory behind. A new spare replaces a taken one beside the card, so a card replacing it starts
// at once too.
// A page whose own script looks for the isolated world's handler; the world's script posts twice
// (the second time with the answer to the first) and marks its own global.
constexpr const char* kWorldPage =
    "<!doctype html><title>w</title><script>"
    "var h=window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.testworld;"
    "location.href='https://report.invalid/page?'+(h?'handler':'none')+','+typeof window.__worldMark;"
    "</script>";
constexpr const char* kWorldScript =
    "window.__worldMark = 'world';"
    "window.webkit.messageHandlers.testworld.postMessage({ hello: 1 })"
    ".then((a) => window.webkit.messageHandlers.testworld.postMessage({ answer: a }));";

TEST(GtkBridge, AScriptOfAnIsolatedWorldReachesTheWorldHookAndThePageDoesNot) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  ql::fake::FakeAcademyServer remote;
  remote.set_default("GET /world", ql::fake::Answer{200, {}, kWorldPage, "text/html"});
  App* app = nullptr;
  std::unique_ptr<Watchdog> watchdog;
  std::vector<std::pair<std::string, nlohmann::json>> messages;  // (world, body)
  std::vector<std::string> pages;                                 // page_url of each message
  std::string page_saw;
  auto done = [&] {
    if (messages.size() >= 3 && !page_saw.empty()) app->quit(0);
  };
  RunConfig cfg;
  cfg.app_id = "com.quillora.test.GtkBridgeWorld";
  cfg.args = {"gtk_bridge_test"};
  cfg.setup = [&](App& a) -> ql::Result<void> {
    app = &a;
    watchdog = std::make_unique<Watchdog>(a, std::chrono::seconds(60));
    a.on_world_message([&](const std::string& label, const WorldMessage& m) -> nlohmann::json {
      messages.emplace_back(label + "/" + m.world, m.body);
      pages.push_back(m.page_url);
      // Run in the world, which still knows its own global.
      if (messages.size() == 2) a.eval_in_world("main", "testworld", "window.webkit.messageHandlers.testworld.postMessage({ pushed: window.__worldMark })");
      done();
      return {{"ok", 2}};
    });
    a.on_navigation([&](const std::string&, const NavigationRequest& r) {
      if (r.url.rfind("https://report.invalid/page?", 0) == 0) {
        page_saw = r.url.substr(std::string("https://report.invalid/page?").size());
        done();
        return false;
      }
      return true;
    });
    WindowSpec main;
    main.label = "main";
    main.url = remote.base_address() + "/world";
    main.title = "world";
    main.width = 400;
    main.height = 300;
    main.bridge = false;
    main.init_scripts = {InitScript{kWorldScript, true, "testworld"}};
    return a.create_window(main);
  };
  int code = gtk::run(std::move(cfg));
  bool fired = watchdog && watchdog->fired();
  watchdog.reset();
  ASSERT_FALSE(fired) << "timed out: " << nlohmann::json(messages).dump() << " page saw " << page_saw;
  EXPECT_EQ(code, 0);
  EXPECT_EQ(page_saw, "none,undefined") << "the page's own scripts see neither the handler nor the world's globals";
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0], (std::pair<std::string, nlohmann::json>{"main/testworld", {{"hello", 1}}}));
  EXPECT_EQ(messages[1], (std::pair<std::string, nlohmann::json>{"main/testworld", {{"answer", {{"ok", 2}}}}}));
  EXPECT_EQ(messages[2], (std::pair<std::string, nlohmann::json>{"main/testworld", {{"pushed", "world"}}}));
  EXPECT_EQ(pages[0], remote.base_address() + "/world");
}

TEST(GtkBridge, AWarmStartWindowSharesOnlyTheProcessKeptReadyAndLeavesNoProcessBehind) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  App* app = nullptr;
  std::unique_ptr<Watchdog> watchdog;
  std::set<int> main_only;    // with the main window alone
  std::set<int> before_card;  // just before a card was built
  std::set<int> first_card;   // what the first card (nothing kept ready) started
  std::set<int> ready;        // the process kept ready
  std::set<int> second_card;  // what the second card (a process kept ready) started
  std::set<int> next_spare;  // the spare started beside the second card
  std::set<int> third_card;  // what the third card, replacing the second, started
  std::set<int> after_first, at_end;
  guint busy = 0;
  auto card = [&](const std::string& label) {
    before_card = running_web_processes();
    WindowSpec w;
    w.label = label;
    w.url = "ql-app://localhost/card";
    w.title = label;
    w.width = 200;
    w.height = 100;
    w.warm_start = true;
    (void)app->create_window(w);
  };

  RunConfig cfg = reporting_pages("com.quillora.test.WarmStart");
  cfg.command_handler = [&](Invocation call) {
    call.reply->ok(nullptr);
    if (call.window_label == "main") {
      main_only = running_web_processes();
      card("card-1");
    } else if (call.window_label == "card-1") {
      first_card = minus(running_web_processes(), before_card);
      app->destroy("card-1");
      when_processes([&](const std::set<int>& now) { return now == main_only; }, [&] {
        after_first = running_web_processes();
        app->keep_page_process_ready(std::string("ql-app://localhost/ready"));
        when_processes([&](const std::set<int>& now) { return now.size() > main_only.size(); }, [&] {
          ready = minus(running_web_processes(), main_only);
          card("card-2");
        });
      });
    } else if (call.window_label == "card-2") {
      second_card = minus(running_web_processes(), before_card);
      // The card has its page: one new spare starts beside the card's process, also while the
      // loop is never idle (as beside a ringing card, whose page and sound keep it busy).
      busy = g_idle_add([](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
      when_processes(
          [&](const std::set<int>& now) {
            const std::set<int> beside = minus(now, main_only);
            return beside.size() == 2 && beside.contains(*ready.begin());
          },
          [&] {
            next_spare = minus(minus(running_web_processes(), main_only), ready);
            g_source_remove(std::exchange(busy, 0));
            // Replaced in one turn, as a ring replaces the card before it.
            app->destroy("card-2");
            card("card-3");
          });
    } else if (call.window_label == "card-3") {
      third_card = minus(running_web_processes(), before_card);
      app->keep_page_process_ready(std::nullopt);
      app->destroy("card-3");
      when_processes([&](const std::set<int>& now) { return now == main_only; }, [&] {
        at_end = running_web_processes();
        app->quit(0);
      });
    }
    return true;
  };
  cfg.setup = [&](App& a) -> ql::Result<void> {
    app = &a;
    watchdog = std::make_unique<Watchdog>(a, std::chrono::seconds(90));
    WindowSpec main;
    main.label = "main";
    main.url = "ql-app://localhost/";
    main.title = "main";
    main.width = 400;
    main.height = 300;
    return a.create_window(main);
  };
  const int code = gtk::run(std::move(cfg));
  const bool fired = watchdog && watchdog->fired();
  watchdog.reset();
  ASSERT_FALSE(fired) << "timed out";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(first_card.size(), 1u) << "with nothing kept ready the card must start a process of its own";
  EXPECT_EQ(after_first, main_only) << "the card's process must end with its window";
  EXPECT_EQ(ready.size(), 1u) << "one process kept ready";
  EXPECT_TRUE(second_card.empty()) << "with a process kept ready the card must start in it";
  EXPECT_EQ(next_spare.size(), 1u) << "one new spare beside the card";
  EXPECT_TRUE(third_card.empty()) << "the card replacing it starts in the new spare";
  EXPECT_EQ(at_end, main_only) << "the spare let go and the cards gone, no process is left";
}

// Runs `then` on the main loop after the delay.
void later(guint ms, std::function<void()> then) {
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, ms,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(then)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// A web process may end at any moment. The spare's (killed at idle): the program runs on and a
// new spare starts; the spare used to be freed inside its own process-ended signal, which took
// the program down. A window's: the hook hears of it after the signal, with the page's address.
TEST(GtkBridge, APageProcessThatEndsIsReportedAndTheSpareStartsAgain) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  App* app = nullptr;
  std::unique_ptr<Watchdog> watchdog;
  std::set<int> main_only, spare, next_spare;
  std::string gone_label, gone_url;
  bool main_loaded = false;
  RunConfig cfg = reporting_pages("com.quillora.test.ProcessEnds");
  cfg.command_handler = [&](Invocation call) {
    call.reply->ok(nullptr);
    if (call.window_label != "main" || main_loaded) return true;
    main_loaded = true;
    main_only = running_web_processes();
    app->keep_page_process_ready(std::string("ql-app://localhost/ready"));
    when_processes([&](const std::set<int>& now) { return now.size() > main_only.size(); }, [&] {
      spare = minus(running_web_processes(), main_only);
      // Past its start (WebKit cannot take a process that ends while it is still starting it).
      later(3000, [&] {
        for (int pid : spare) ::kill(pid, SIGKILL);
        when_processes(
            [&](const std::set<int>& now) { return !minus(minus(now, main_only), spare).empty(); },
            [&] {
              next_spare = minus(minus(running_web_processes(), main_only), spare);
              later(3000, [&] {
                for (int pid : main_only) ::kill(pid, SIGKILL);
              });
            });
      });
    });
    return true;
  };
  cfg.setup = [&](App& a) -> ql::Result<void> {
    app = &a;
    watchdog = std::make_unique<Watchdog>(a, std::chrono::seconds(90));
    a.on_page_process_gone([&](const std::string& label, const ql::platform::PageProcessGone& gone) {
      gone_label = label;
      gone_url = gone.url;
      app->keep_page_process_ready(std::nullopt);
      app->quit(0);
    });
    WindowSpec main;
    main.label = "main";
    main.url = "ql-app://localhost/index.html";
    main.title = "main";
    main.width = 400;
    main.height = 300;
    return a.create_window(main);
  };
  const int code = gtk::run(std::move(cfg));
  const bool fired = watchdog && watchdog->fired();
  watchdog.reset();
  ASSERT_FALSE(fired) << "timed out";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(spare.size(), 1u) << "one process kept ready";
  EXPECT_EQ(next_spare.size(), 1u) << "a new spare after the first was killed";
  EXPECT_EQ(gone_label, "main") << "the spare is no window: only the main window's end is reported";
  EXPECT_EQ(gone_url, "ql-app://localhost/index.html");
}

TEST(GtkBridge, SetupErrorEndsTheRunWithAFailure) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  int setups = 0;
  RunConfig cfg;
  cfg.app_id = "com.quillora.test.SetupError";
  cfg.args = {"quillora"};
  cfg.setup = [&](App& app) -> ql::Result<void> {
    ++setups;
    WindowSpec w;
    w.label = "main";
    w.url = "about:blank";
    if (auto r = app.create_window(w); !r) return r;
    return ql::err("tray icon could not be built");
  };
  EXPECT_EQ(gtk::run(std::move(cfg)), 1);
  EXPECT_EQ(setups, 1);
}

TEST(GtkBridge, DesktopServices) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  const std::string config = std::getenv("XDG_CONFIG_HOME");
  const std::string data = std::getenv("XDG_DATA_HOME");
  RunConfig cfg;
  cfg.app_id = "com.quillora.test.Services";
  cfg.args = {"quillora"};
  cfg.setup = [&](App& app) -> ql::Result<void> {
    EXPECT_EQ(app.folders().data_dir(), std::filesystem::path(data) / "com.quillora.test.Services");
    auto& autostart = app.autostart();
    EXPECT_EQ(autostart.is_enabled().value(), false);
    EXPECT_TRUE(autostart.set_enabled(true));
    EXPECT_EQ(autostart.is_enabled().value(), true);
    auto entry = std::filesystem::path(config) / "autostart" / "com.quillora.test.Services.desktop";
    std::ifstream in(entry);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("Exec=\"" + std::filesystem::read_symlink("/proc/self/exe").string() + "\" --hidden"),
              std::string::npos)
        << text;
    EXPECT_TRUE(autostart.set_enabled(false));
    EXPECT_EQ(autostart.is_enabled().value(), false);

    app.quit(0);
    return {};
  };
  EXPECT_EQ(gtk::run(std::move(cfg)), 0);
}

TEST(GtkBridge, CloseRequestsGoThroughTheWindowEventHook) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  std::vector<std::string> events;
  bool main_alive = false, ring_alive = true;
  RunConfig cfg;
  cfg.app_id = "com.quillora.test.Close";
  cfg.args = {"quillora"};
  cfg.setup = [&](App& app) -> ql::Result<void> {
    app.on_window_event([&](const std::string& label, WindowEvent& ev) {
      if (ev.kind == WindowEventKind::CloseRequested) {
        events.push_back("close-requested " + label);
        if (label == "main") ev.prevent_close();
      } else if (ev.kind == WindowEventKind::Destroyed) {
        events.push_back("destroyed " + label);
      }
    });
    for (const char* label : {"main", "ring"}) {
      WindowSpec w;
      w.label = label;
      w.url = "about:blank";
      w.visible = false;
      if (auto r = app.create_window(w); !r) return r;
    }
    app.close("main");
    app.close("ring");
    app.close("missing");
    main_alive = app.has_window("main");
    ring_alive = app.has_window("ring");
    app.quit(0);
    return {};
  };
  EXPECT_EQ(gtk::run(std::move(cfg)), 0);
  EXPECT_TRUE(main_alive);
  EXPECT_FALSE(ring_alive);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(events.begin(), events.begin() + 3),
            (std::vector<std::string>{"close-requested main", "close-requested ring", "destroyed ring"}));
}

// The credential store of a run configuration that names none, in its own process (see
// SecretStore): every call fails as an unreachable store, never as "no entry", and nothing is
// kept.
TEST(GtkBridge, SecretStoreChild) {
  if (!std::getenv("QL_GTK_SECRET_CHILD")) GTEST_SKIP() << "started by SecretStore only";
  std::vector<std::string> seen;
  RunConfig cfg;
  cfg.app_id = "com.quillora.test.Secrets";
  cfg.args = {"quillora"};
  cfg.setup = [&](App& app) -> ql::Result<void> {
    auto& secrets = app.secrets();
    auto status = [](const SecretLookup& l) {
      switch (l.status) {
        case SecretLookup::Status::Found:
          return "found " + l.secret;
        case SecretLookup::Status::NoEntry:
          return std::string("no entry");
        case SecretLookup::Status::StoreFailed:
          return std::string("store failed");
      }
      return std::string();
    };
    seen.push_back(status(secrets.get("device-token:test")));
    seen.push_back(secrets.set("device-token:test", "qld_x") ? "set" : "set failed");
    seen.push_back(status(secrets.get("device-token:test")));
    seen.push_back(secrets.remove("device-token:test") ? "removed" : "remove failed");
    app.quit(0);
    return {};
  };
  ASSERT_EQ(gtk::run(std::move(cfg)), 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"store failed", "set failed", "store failed", "remove failed"}));
}

// The second launch of SecondLaunchHandsOver: runs only when that test starts this program.
TEST(GtkBridge, SecondLaunchChild) {
  if (!std::getenv("QL_GTK_SECOND_LAUNCH")) GTEST_SKIP() << "started by SecondLaunchHandsOver only";
  RunConfig cfg;
  cfg.app_id = std::getenv("QL_GTK_SECOND_LAUNCH");
  cfg.args = {"quillora", "quillora://open?x=1", "--hidden"};
  cfg.setup = [](App&) -> ql::Result<void> { return ql::err("a second launch must not set up"); };
  EXPECT_EQ(gtk::run(std::move(cfg)), 0);
}

constexpr int kTimedOut = -100;

int spawn_self(const std::string& filter, std::vector<std::string> extra_env, int limit_seconds = 60) {
  std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
  std::string arg = "--gtest_filter=" + filter;
  char* argv[] = {exe.data(), arg.data(), nullptr};
  std::vector<std::string> env_store;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    for (const auto& x : extra_env) replaced = replaced || entry.substr(0, entry.find('=') + 1) == x.substr(0, x.find('=') + 1);
    if (!replaced) env_store.push_back(std::move(entry));
  }
  for (auto& e : extra_env) env_store.push_back(std::move(e));
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(limit_seconds);
  for (;;) {
    pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0) return -1;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return kTimedOut;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(GtkBridge, SecretStore) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  if (std::getenv("QL_GTK_SECRET_CHILD")) GTEST_SKIP();
  EXPECT_EQ(spawn_self("GtkBridge.SecretStoreChild", {"QL_GTK_SECRET_CHILD=1"}, 15), 0);
}

TEST(GtkBridge, SecondLaunchHandsOver) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  const std::string app_id = "com.quillora.test.SecondLaunch";
  std::vector<std::string> got_args;
  std::string got_cwd;
  std::atomic<int> child_code{-2};
  std::thread child;
  std::unique_ptr<Watchdog> watchdog;
  int setups = 0;

  RunConfig cfg;
  cfg.app_id = app_id;
  cfg.args = {"quillora"};
  cfg.setup = [&](App& app) -> ql::Result<void> {
    ++setups;
    watchdog = std::make_unique<Watchdog>(app, std::chrono::seconds(60));
    app.on_second_instance([&](std::vector<std::string> args, std::string cwd) {
      got_args = std::move(args);
      got_cwd = std::move(cwd);
      app.quit(0);
    });
    child = std::thread([&, app_id] {
      child_code = spawn_self("GtkBridge.SecondLaunchChild", {"QL_GTK_SECOND_LAUNCH=" + app_id});
    });
    return {};
  };
  int code = gtk::run(std::move(cfg));
  child.join();
  bool fired = watchdog && watchdog->fired();
  watchdog.reset();
  ASSERT_FALSE(fired) << "the second launch never arrived";
  EXPECT_EQ(code, 0);
  EXPECT_EQ(setups, 1);
  EXPECT_EQ(child_code.load(), 0);
  EXPECT_EQ(got_args, (std::vector<std::string>{"quillora", "quillora://open?x=1", "--hidden"}));
  EXPECT_EQ(got_cwd, std::filesystem::current_path().string());
}

// Without a session bus the lock file and the socket in the private runtime folder do the job.
// The scenario runs in a fresh process, since a process keeps its first bus connection.
TEST(GtkBridge, SecondLaunchHandsOverWithoutSessionBus) {
  if (!have_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  if (std::getenv("QL_GTK_SECOND_LAUNCH")) GTEST_SKIP();
  std::string tmpl = (std::filesystem::temp_directory_path() / "ql-gtk-run-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  int code = spawn_self("GtkBridge.SecondLaunchHandsOver",
                        {"DBUS_SESSION_BUS_ADDRESS=unix:path=" + tmpl + "/no-bus", "XDG_RUNTIME_DIR=" + tmpl,
                         "NO_AT_BRIDGE=1"});
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(std::filesystem::exists(std::filesystem::path(tmpl) / "quillora" /
                                      "instance-com.quillora.test.SecondLaunch.lock"));
  std::filesystem::remove_all(tmpl);
}

#else
TEST(GtkBridge, Skipped) { GTEST_SKIP() << "built without the GTK backend"; }
#endif

}  // namespace
