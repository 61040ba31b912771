#include "tests/e2e/journey.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/feed/feed.h"
#include "core/policy/policy.h"
#include "core/time/clock.h"
#include "core/time/instant.h"
#include "core/time/rfc3339.h"
#include "src/server/pairing.h"
#include "src/server/scheduler.h"
#include "src/shell/navigation/navigation_decision.h"
#include "src/state/app_state.h"
#include "tests/integration/gtk_input.h"

// Last: Xlib defines short macro names (None, Status, Success) that other headers use.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

extern char** environ;

namespace ql::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Total proportional set size (kB) of this process and all its descendants (the web and network
// processes), with the name and PSS of each.
json tree_pss() {
  std::map<int, std::vector<int>> children;
  std::map<int, std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    const std::string stat = read_text(entry.path() / "stat");
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    const int pid = std::atoi(name.c_str());
    children[parent].push_back(pid);
    names[pid] = stat.substr(stat.find('(') + 1, close - stat.find('(') - 1);
  }
  std::vector<int> todo = {static_cast<int>(getpid())};
  long long total = 0;
  json each = json::array();
  for (std::size_t i = 0; i < todo.size(); ++i) {
    const int pid = todo[i];
    for (int c : children[pid]) todo.push_back(c);
    std::istringstream rollup(read_text("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    long long kb = 0;
    for (std::string line; std::getline(rollup, line);) {
      if (line.starts_with("Pss:")) kb = std::atoll(line.c_str() + 4);
    }
    total += kb;
    each.push_back({{"name", names[pid]}, {"pssKb", kb}});
  }
  return {{"totalKb", total}, {"processes", each}};
}

std::string iso_in(std::int64_t ms_from_now) {
  return time::format_rfc3339(time::add_ms(time::SystemClock().utc_now(), ms_from_now));
}

// The X window of the program's mapped window `label` (GTK gives each window its label as its
// role), or 0. Main thread.
Window x_window_of(const std::string& label) {
  Window found = 0;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    const gchar* role = gtk_window_get_role(GTK_WINDOW(w));
    GdkWindow* gdk = gtk_widget_get_window(w);
    if (role && label == role && gdk && GDK_IS_X11_WINDOW(gdk) && gtk_widget_get_mapped(w)) {
      found = gdk_x11_window_get_xid(gdk);
    }
  }
  g_list_free(all);
  return found;
}

// The web view inside the toplevel window `label`. Main thread only.
GtkWidget* web_view_of(const std::string& label) {
  GtkWidget* found = nullptr;
  std::function<void(GtkWidget*)> walk = [&](GtkWidget* w) {
    if (found) return;
    if (std::strcmp(G_OBJECT_TYPE_NAME(w), "WebKitWebView") == 0) {
      found = w;
      return;
    }
    if (!GTK_IS_CONTAINER(w)) return;
    GList* kids = gtk_container_get_children(GTK_CONTAINER(w));
    for (GList* k = kids; k; k = k->next) walk(GTK_WIDGET(k->data));
    g_list_free(kids);
  };
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l && !found; l = l->next) {
    GtkWidget* w = GTK_WIDGET(l->data);
    const gchar* role = gtk_window_get_role(GTK_WINDOW(w));
    if (role && label == role && gtk_widget_get_mapped(w)) walk(w);
  }
  g_list_free(all);
  return found;
}

// What the X server says of a window (`xwininfo -id <id>`, or `-root`): its place and size.
json x_geometry(const std::string& which) {
  json out = json::object();
  FILE* p = popen(("xwininfo " + which + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  const std::pair<const char*, const char*> fields[] = {
      {"Absolute upper-left X:", "x"}, {"Absolute upper-left Y:", "y"}, {"Width:", "width"}, {"Height:", "height"}};
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    const std::string text = line;
    for (const auto& [label, key] : fields) {
      const auto at = text.find(label);
      if (at != std::string::npos) out[key] = std::atoi(text.c_str() + at + std::strlen(label));
    }
  }
  pclose(p);
  return out;
}

// Stands in for the system's handlers: what the program hands out is reported, nothing starts.
class RecordingOpener final : public platform::Opener {
 public:
  Result<void> open_uri(std::string uri) override {
    {
      std::lock_guard lock(mu_);
      opened_.push_back(uri);
    }
    say({{"stage", "opened"}, {"uri", uri}});
    return {};
  }
  Result<void> reveal(std::filesystem::path file) override {
    say({{"stage", "revealed"}, {"path", file.string()}});
    return {};
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mu_);
    return opened_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
};

struct Journey {
  platform::App* app = nullptr;
  shell::Shell* shell = nullptr;
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();

  std::mutex mu;
  std::condition_variable cv;
  std::map<int, json> results;
  int next_id = 0;
  std::vector<std::string> main_navigations;  // https addresses the main window was sent to
  std::vector<std::string> main_answers;      // https pages whose answer reached the main window
  std::string app_link;                       // the pairing link the "browser" received

  // Runs `body` (the body of an async function) in the page of `label` and returns what it
  // returned ({"ok": value} or {"error": text}); none when the page never answered. A page
  // without the bridge never answers: a shorter `limit` serves where that is expected.
  std::optional<json> query(std::string_view label, const std::string& body, std::chrono::milliseconds limit = patience()) {
    int id = 0;
    {
      std::lock_guard lock(mu);
      id = ++next_id;
    }
    app->eval(label, "(async () => { let r; try { r = { ok: await (async () => {" + with_page_wait(body) +
                         "\n})() }; } catch (e) { r = { error: String(e && e.message !== undefined ? e.message : e) }; }"
                         " try { await window.__QL_IPC__.invoke('e2e_report', { stage: 'js', id: " +
                         std::to_string(id) + ", result: r }); } catch (e) {} })();");
    std::unique_lock lock(mu);
    if (!cv.wait_for(lock, limit, [&] { return results.contains(id); })) return std::nullopt;
    json out = std::move(results[id]);
    results.erase(id);
    return out;
  }

  // The value a query returned, or null (also for a page that threw or did not answer).
  json value(std::string_view label, const std::string& body, std::chrono::milliseconds limit = patience()) {
    auto r = query(label, body, limit);
    if (!r || !r->is_object() || !r->contains("ok")) return nullptr;
    return (*r)["ok"];
  }

  // Polls `body` until it returns true (a page that is loading drops a script: each poll is
  // asked again after 5 s without an answer).
  bool until(std::string_view label, const std::string& body) {
    return wait_for_event("the " + std::string(label) + " page to hold: " + body,
                          [&] { return value(label, body, 5s) == json(true); }, 250ms);
  }
  // Whether `body` comes to hold within `pause`: the time a wrong behaviour is given to show.
  bool holds_within(std::string_view label, const std::string& body, std::chrono::milliseconds pause) {
    const auto end = Clock::now() + pause;
    while (Clock::now() < end) {
      if (value(label, body, 5s) == json(true)) return true;
      std::this_thread::sleep_for(250ms);
    }
    return false;
  }

  json snapshot() { return value("main", "return await window.__QL_IPC__.invoke('app_state', {});"); }

  void shot(const std::string& name) {
    const std::string dir = env("QL_E2E_SHOTS");
    if (dir.empty()) return;
    // A ring window's shot follows the ring's probe, which waited for its card and sound.
    (void)value("main", std::string(kAwaitPainted) + " return true;", 5s);
    std::this_thread::sleep_for(300ms);
    const std::string cmd = "import -window root '" + dir + "/" + name + ".png' 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) say({{"stage", "shot"}, {"name", name}, {"error", "import failed"}});
  }

  // The feed the academy serves from now on (written whole, then renamed into place).
  void serve_feed(const json& feed) {
    const std::string path = env("QL_E2E_FEED");
    {
      std::ofstream out(path + ".tmp", std::ios::binary | std::ios::trunc);
      out << feed.dump(2);
    }
    std::filesystem::rename(path + ".tmp", path);
    // The server reads the file again within 200 ms; a poll before that would get the old day
    // and hold the next manual refresh back for 10 s.
    std::this_thread::sleep_for(500ms);
  }
  json served_feed() { return json::parse(read_text(env("QL_E2E_FEED")), nullptr, false); }

  // The title of the class home leads with: the earliest of the served classes not yet over.
  // The classes after it are listed only up to the academy's midnight, so no other title is
  // sure to show at every hour.
  std::string next_class_title() {
    const json feed = served_feed();
    const long long now = wall_ms();
    std::string title;
    long long best = 0;
    for (const auto& s : feed.value("sessions", json::array())) {
      auto start = time::parse_rfc3339(s.value("starts_at", ""));
      auto end = time::parse_rfc3339(s.value("ends_at", ""));
      if (!start || !end || end->unix_ms() <= now) continue;
      if (title.empty() || start->unix_ms() < best) {
        best = start->unix_ms();
        title = s.value("title", "");
      }
    }
    return title;
  }

  // Asks for a poll, as the refresh button does, until `seen` (a page expression on the
  // snapshot `s`) holds; a refresh within 10 s of the last is ignored by the program, so it is
  // asked again.
  bool refresh_until(const std::string& seen) {
    return wait_for_event("a refresh to bring: " + seen, [&] {
      (void)value("main", "await window.__QL_IPC__.invoke('refresh_feed', {}); return true;");
      const auto round = Clock::now() + 3s;
      while (Clock::now() < round) {
        if (value("main", "const s = await window.__QL_IPC__.invoke('app_state', {}); return !!(" + seen + ");") ==
            json(true)) {
          return true;
        }
        std::this_thread::sleep_for(300ms);
      }
      return false;
    }, 1ms);
  }

  // Waits for a window, then for its page to show its buttons and, when it rings, its sound.
  json probe_ring(const std::string& label, long long expected_at) {
    long long seen_at = 0;
    if (!wait_for_event("the " + label + " window", [&] { return app->has_window(label); }, 50ms)) {
      return {{"error", "no " + label + " window"}};
    }
    seen_at = wall_ms();
    // The window's page may still be loading: ask again until it has drawn and its sound plays.
    json page = nullptr;
    (void)wait_for_event("the " + label + " window's page drawn with its sound playing", [&] {
      json now = value(label, R"js(
        const a = document.querySelector('audio');
        const title = document.getElementById('r-title');
        const sub = document.getElementById('r-sub');
        return { drawn: !!document.querySelector('.r-btns'), playing: !!(a && !a.paused && a.currentTime > 0),
                 hasAudio: !!a, src: a ? a.src.slice(0, 5) : null, currentTime: a ? a.currentTime : 0,
                 title: title ? title.textContent : '', sub: sub ? sub.textContent : '',
                 mediaError: a && a.error ? a.error.code : null,
                 buttons: Array.from(document.querySelectorAll('[data-act]')).map((b) => b.dataset.act),
                 visibility: document.visibilityState, view: [innerWidth, innerHeight] };
      )js",
                       2s);
      if (now.is_object()) page = now;
      // A sound that cannot play (its element's error) will not play later either.
      return now.is_object() && ((now.value("drawn", false) && now.value("playing", false)) ||
                                 (now.contains("mediaError") && !now["mediaError"].is_null()));
    });
    if (!page.is_object()) page = json{{"error", "the page did not answer"}};
    page["windowSeenAt"] = seen_at;
    page["expectedAt"] = expected_at;
    return page;
  }

  // Asks the window manager to close a window, as its close button and Alt+F4 do; true when
  // the request reached the display.
  bool wm_close(const std::string& label) {
    auto sent = app->call_sync([&label] {
      const Window xid = x_window_of(label);
      if (!xid) return false;
      Display* dpy = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
      XEvent ev{};
      ev.xclient.type = ClientMessage;
      ev.xclient.window = xid;
      ev.xclient.message_type = XInternAtom(dpy, "_NET_CLOSE_WINDOW", False);
      ev.xclient.format = 32;
      ev.xclient.data.l[0] = CurrentTime;
      ev.xclient.data.l[1] = 2;  // from a pager or taskbar: the person's own request
      XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &ev);
      XFlush(dpy);
      return true;
    });
    return sent.value_or(false);
  }

  // Where the X server has the window `label` (place and size), and the screen's size.
  json geometry(const std::string& label) {
    const Window xid = app->call_sync([&label] { return x_window_of(label); }).value_or(0);
    json out = {{"screen", x_geometry("-root")}};
    if (xid) out["window"] = x_geometry("-id " + std::to_string(xid));
    return out;
  }

  // The title of the card in the ring window, once it holds `want`; empty when it never did.
  std::string ring_card_showing(const std::string& want) {
    std::string title;
    (void)wait_for_event("a ring card showing " + want, [&] {
      if (!app->has_window("ring")) return false;
      json t = value("ring", "const t = document.getElementById('r-title'); return t ? t.textContent : '';", 2s);
      if (t.is_string() && t.get<std::string>().find(want) != std::string::npos) title = t.get<std::string>();
      return !title.empty();
    }, 200ms);
    return title;
  }

  // Presses a button of a ring window and waits for the window to close.
  bool answer(const std::string& label, const std::string& act) {
    app->eval(label, "document.querySelector('[data-act=\"" + act + "\"]').click();");
    return wait_for_event("the " + label + " window to close after \"" + act + "\"", [&] { return !app->has_window(label); });
  }

  // The program started once more with one argument, as the desktop would for a link.
  int second_launch(const std::string& arg) {
    const std::string exe = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<char*> argv = {const_cast<char*>(exe.c_str()), const_cast<char*>(arg.c_str()), nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    if (wait_for_event("the second launch (" + arg + ") to end", [&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
    }
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -2;
  }

  // Whether the academy's log holds an acknowledgement of that kind, key (or id) and event.
  bool academy_heard(const std::string& kind, const std::string& key, const std::string& event) const {
    return academy_acks(std::filesystem::path(env("QL_E2E_DIR")) / "academy" / "requests.log", kind, event, key) > 0;
  }

  std::string app_host() const { return env("QL_E2E_APP_HOST"); }
  std::string academy() const { return "https://" + app_host(); }

  bool wait_local() {
    return until("main", "return location.origin === 'ql-app://localhost' && !!document.querySelector('#app, main, body');");
  }

  std::string hash() {
    json h = value("main", "return location.hash;");
    return h.is_string() ? h.get<std::string>() : "";
  }

  void first_day();
  void open_copy();
  void next_start();
  void unreachable();
  void memory();
  void soak();
  void bench();
  void run();
};

Journey& journey() {
  static Journey j;
  return j;
}

constexpr const char* kGoHome = "ql-app://localhost/index.html#/home";
// The person goes on to home from the automatic device check (its view is not part of these runs).
constexpr const char* kPastDeviceCheck =
    "if (location.hash.startsWith('#/device-check')) location.hash = '#/home'; ";

// Page code: opens the device check, waits for its internet line and leaves in `out` what that
// line and the top bar say; `wait` stays for the code after it.
constexpr const char* kDeviceCheckNet = R"js(
  const wait = QL_PAGE_WAIT;
  location.hash = '#/device-check';
  const chip = () => document.querySelector('[data-state="net"] .chip');
  await wait(() => chip() && chip().dataset.chip !== 'wait');
  const bar = document.querySelector('.top .net');
  const out = { chip: chip() ? chip().dataset.chip : null, line: document.querySelector('[data-state="net"]')?.innerText.trim() || '',
                bar: bar ? bar.className : null, barText: bar ? bar.innerText.trim() : null, lang: document.documentElement.lang };
)js";

void Journey::first_day() {
  // ---- first start: the introduction
  if (!until("main", "return location.hash.startsWith('#/onboarding') && !!document.querySelector('[data-ob=\"next\"]');")) {
    say({{"stage", "onboarding"}, {"error", "the introduction never showed"}, {"hash", hash()}});
    return;
  }
  shot("journey-01-onboarding");
  json ob = value("main", R"js(
    const wait = QL_PAGE_WAIT;
    document.querySelector('[data-ob="next"]').click();
    await wait(() => document.querySelector('[data-ob="next"]'));
    document.querySelector('[data-ob="next"]').click();
    if (!(await wait(() => document.querySelector('[data-opt="autostart"]')))) return { error: 'no last slide' };
    // Without a tray host the slide offers no tray switch.
    const tray = document.querySelector('[data-opt="keepInTray"]');
    if (tray) tray.click();
    document.querySelector('.center [data-ob="finish"]').click();
    await wait(() => !location.hash.startsWith('#/onboarding'));
    return { hash: location.hash, trayOffered: !!tray };
  )js");
  say({{"stage", "onboarding"}, {"result", ob}});

  // ---- browser sign-in: the connect page of the academy ends in a quillora: link, which the
  // desktop hands to a second launch of the program
  if (!until("main", "return !!document.querySelector('[data-si=\"connect\"]');")) {
    say({{"stage", "signin"}, {"error", "no sign-in view"}, {"hash", hash()}});
    return;
  }
  shot("journey-02-signin");
  // A first try with "Sign in" on the academy's web pages, given up: the person comes back to the
  // sign-in view and connects with "Connect now" instead. The class opened later must open as
  // itself, not start a second pairing.
  // The sign-in view's document is marked: coming back must load a new one. Until that has
  // loaded, the old document still shows "Connect now", and a click there would start the connect
  // page's load, which cancels the new document's scripts and styles.
  app->eval("main", "window.__journeyLeft = true; document.querySelector('[data-si=\"sign-in\"]').click();");
  std::string web_sign_in;
  (void)wait_for_event("the academy's sign-in page in the main window", [&] {
    const std::string now = app->current_url("main").value_or("");
    if (now.starts_with(academy() + "/login")) web_sign_in = now;
    return !web_sign_in.empty();
  });
  app->navigate("main", "ql-app://localhost/index.html#/signin");
  const bool back = until("main",
                          "return !window.__journeyLeft && document.readyState === 'complete' && "
                          "!!document.querySelector('[data-si=\"connect\"]');");
  say({{"stage", "web-sign-in-given-up"}, {"url", web_sign_in}, {"back", back}});
  app->eval("main", "document.querySelector('[data-si=\"connect\"]').click();");
  std::string link;
  (void)wait_for_event("the app link the connect page hands back", [&] {
    std::lock_guard lock(mu);
    link = app_link;
    return !link.empty();
  });
  if (link.empty()) {
    say({{"stage", "app-link"}, {"error", "the connect page never handed back a link"}});
    return;
  }
  const int code = second_launch(link);
  say({{"stage", "pair-launch"}, {"link", link}, {"code", code}});
  const bool paired = until("main", "const s = await window.__QL_IPC__.invoke('app_state', {}); return s.paired && !!s.feed;");
  std::string route = hash();
  // A newly paired computer is sent on to the automatic device check; the person goes home.
  if (route.starts_with("#/device-check")) app->navigate("main", kGoHome);
  const std::string first_class = served_feed()["sessions"][0].value("title", "");
  const bool home = until("main", std::string(kPastDeviceCheck) +
                                      "return location.hash.startsWith('#/home') && document.body.innerText.includes(" +
                                      json(first_class).dump() + ");");
  say({{"stage", "paired"}, {"paired", paired}, {"routeAfterPairing", route}, {"homeShowsFeed", home},
       {"snapshot", snapshot()}});
  shot("journey-03-home");

  // ---- quiet hours off in the settings (the evening default would keep the rings silent)
  app->navigate("main", "ql-app://localhost/index.html#/settings/notifications");
  bool quiet_off = until("main", "return !!document.querySelector('input[data-set=\"quiet.enabled\"]');");
  if (quiet_off) {
    quiet_off = value("main", R"js(
      const box = document.querySelector('input[data-set="quiet.enabled"]');
      if (box.checked) box.click();
      return await QL_PAGE_WAIT(async () => {
        const s = await window.__QL_IPC__.invoke('app_state', {});
        return !!(s.settings.quiet && s.settings.quiet.enabled === false);
      });
    )js") == json(true);
  }
  say({{"stage", "quiet-off"}, {"ok", quiet_off}});
  shot("journey-04-settings");
  app->navigate("main", kGoHome);
  (void)until("main", "return location.hash.startsWith('#/home');");

  // ---- a class ten seconds away rings on time, with sound; "Join" opens it in main
  json feed = served_feed();
  const long long start_ms = (wall_ms() + 10000 + 999) / 1000 * 1000;
  const std::string starts = time::format_rfc3339(time::Instant::from_unix(start_ms / 1000));
  feed["sessions"].push_back({{"key", "j-ring-901"}, {"class_id", 901}, {"session_id", 9901},
                              {"title", "Algebra (journey)"}, {"starts_at", starts},
                              {"ends_at", time::format_rfc3339(time::Instant::from_unix(start_ms / 1000 + 2700))},
                              {"status", "scheduled"}, {"teacher", "Ring Teacher (example)"}, {"child", nullptr},
                              {"action", "join"}, {"ring", true}, {"open_path", "/classroom/901"},
                              {"join_path", "/classroom/901"}});
  serve_feed(feed);
  const bool fetched = refresh_until("s.feed && s.feed.sessions.some((x) => x.key === 'j-ring-901')");
  json ring = probe_ring("ring", start_ms);
  ring["stage"] = "class-ring";
  ring["fetched"] = fetched;
  // Home behind the card, showing the same class: its times are compared with the card's.
  (void)until("main", "return (document.getElementById('view')?.innerText || '').includes('Algebra (journey)');");
  ring["home"] = value("main", "return document.getElementById('view')?.innerText || '';");
  say(ring);
  shot("journey-05-class-ring");
  {
    std::lock_guard lock(mu);
    main_navigations.clear();
  }
  const bool closed = answer("ring", "join");
  std::string joined;
  (void)wait_for_event("the class page /classroom/901 in the main window", [&] {
    auto now = app->current_url("main").value_or("");
    if (now.starts_with(academy() + "/classroom/901")) joined = now;
    return !joined.empty();
  });
  std::vector<std::string> navs;
  {
    std::lock_guard lock(mu);
    navs = main_navigations;
  }
  say({{"stage", "joined"}, {"url", joined}, {"navigations", navs}, {"ringClosed", closed},
       {"mainVisible", app->is_visible("main")}});
  shot("journey-06-class-page");

  // ---- an academy call, declined
  app->navigate("main", kGoHome);
  (void)until("main", "return location.hash.startsWith('#/home');");
  feed = served_feed();
  feed["features"]["in_app_calls"] = true;
  feed["call"] = {{"id", 4242}, {"status", "ringing"}, {"media", "audio"}, {"from", "Academy office (journey)"},
                  {"expires_at", iso_in(120000)}, {"accept_path", "/parent-calls/screen/4242"}};
  serve_feed(feed);
  (void)refresh_until("s.feed && s.feed.call && s.feed.call.id === 4242");
  json call = probe_ring("ring", 0);
  call["stage"] = "call-ring";
  say(call);
  shot("journey-07-call");
  std::this_thread::sleep_for(1500ms);
  shot("journey-07b-call-later");
  const bool declined = answer("ring", "decline");
  say({{"stage", "call-declined"}, {"ringClosed", declined}});
  feed["call"] = nullptr;
  serve_feed(feed);

  // ---- an emergency, acknowledged
  feed["alerts"].push_back({{"id", "8c1d6f2e-0b7a-4c1e-9a55-3f2d1e0c9b7a"}, {"type", "emergency"},
                            {"severity", "critical"}, {"title", "Campus closed today (journey)"},
                            {"body", "Classes move online. Stay safe."}, {"created_at", iso_in(0)},
                            {"open_path", "/student/home"}, {"emergency_id", 31}});
  serve_feed(feed);
  (void)refresh_until("s.feed && s.feed.alerts.some((a) => a.emergency_id === 31) && !(s.feed.call)");
  json emergency = probe_ring("emergency", 0);
  emergency["stage"] = "emergency";
  // Full screen under the window manager: the window manager places it, a moment after the map.
  (void)wait_for_event("the emergency window placed over the whole screen", [&] {
    emergency["geometry"] = geometry("emergency");
    const json& g = emergency["geometry"];
    return g.contains("window") && g["window"].value("width", 0) == g["screen"].value("width", -1) &&
           g["window"].value("height", 0) == g["screen"].value("height", -1);
  });
  say(emergency);
  // The shot waits for the announcement itself to be on screen (a full-screen page is the
  // slowest to paint on a loaded machine).
  (void)value("emergency", std::string(kAwaitPainted) + " return true;", 10s);
  shot("journey-08-emergency");
  const bool acknowledged = answer("emergency", "ack");
  say({{"stage", "emergency-ack"}, {"closed", acknowledged}});

  // ---- a class and an academy call in the same second: the call's card takes the screen;
  // closed with the window manager it is declined, and the class rings again; closed the same
  // way, the class card is declined (never counted as missed)
  feed = served_feed();
  {
    const long long now_s = wall_ms() / 1000;
    feed["sessions"].push_back({{"key", "j-both-902"}, {"class_id", 902}, {"session_id", 9902},
                                {"title", "Geometry (journey)"},
                                {"starts_at", time::format_rfc3339(time::Instant::from_unix(now_s - 2))},
                                {"ends_at", time::format_rfc3339(time::Instant::from_unix(now_s + 2700))},
                                {"status", "scheduled"}, {"teacher", "Ring Teacher (example)"}, {"child", nullptr},
                                {"action", "join"}, {"ring", true}, {"open_path", "/classroom/902"},
                                {"join_path", "/classroom/902"}});
    feed["call"] = {{"id", 4243}, {"status", "ringing"}, {"media", "audio"}, {"from", "Second office (journey)"},
                    {"expires_at", iso_in(120000)}, {"accept_path", "/parent-calls/screen/4243"}};
  }
  serve_feed(feed);
  (void)refresh_until("s.feed && s.feed.call && s.feed.call.id === 4243");
  // A loaded machine takes many seconds to start a card's page.
  const std::string call_card = ring_card_showing("Second office");
  shot("journey-08b-call-over-class");
  const bool call_closed = !call_card.empty() && wm_close("ring");
  const std::string class_card = call_closed ? ring_card_showing("Geometry") : "";
  say({{"stage", "both-rang"}, {"callCard", call_card}, {"callClosedByWm", call_closed}, {"classBack", class_card}});
  shot("journey-08c-class-back");
  bool class_closed = !class_card.empty() && wm_close("ring");
  if (class_closed) (void)wait_for_event("the class card to close", [&] { return !app->has_window("ring"); });
  class_closed = class_closed && !app->has_window("ring");
  say({{"stage", "class-closed-by-wm"}, {"closed", class_closed}});
  feed["call"] = nullptr;
  serve_feed(feed);

  // ---- a class file saved offline from the academy's page, then opened from the store
  app->navigate("main", academy() + "/student/files");
  const std::filesystem::path index =
      std::filesystem::path(env("QL_E2E_DIR")) / "data/com.quillora.desktop/offline/index.json";
  bool button = false;
  (void)wait_for_event("the file saved offline from the academy's \"Save offline\" button", [&] {
    std::this_thread::sleep_for(250ms);
    if (app->current_url("main").value_or("") != academy() + "/student/files") return false;
    // The program acts only on a person's click there (a page's script cannot save), so the
    // driver clicks with the pointer, as GTK hands a click to the view, at the button's middle.
    // No bridge on academy pages: the page hands the place over in its title.
    app->eval("main", R"js({
      const b = document.querySelector('[data-ql-save]');
      if (b && !b.disabled) {
        b.scrollIntoView({ block: 'center' });
        const r = b.getBoundingClientRect();
        // The view's own pixels: the page's zoom scales them (the test display's scale is 1).
        const z = window.devicePixelRatio || 1;
        document.title = 'ql-e2e-at ' + JSON.stringify({ x: (r.left + r.width / 2) * z, y: (r.top + r.height / 2) * z });
      }
    })js");
    std::this_thread::sleep_for(250ms);
    const std::string title = app->call_sync([] {
                                   GtkWidget* view = web_view_of("main");
                                   gchar* t = nullptr;
                                   if (view) g_object_get(view, "title", &t, nullptr);
                                   std::string out = t ? t : "";
                                   g_free(t);
                                   return out;
                                 }).value_or("");
    constexpr std::string_view kAt = "ql-e2e-at ";
    if (!title.starts_with(kAt)) return false;
    const json at = json::parse(title.substr(kAt.size()), nullptr, false);
    if (!at.is_object()) return false;
    (void)app->call_sync([&at] {
      return ql::testing::click_view(web_view_of("main"), at.value("x", 0.0), at.value("y", 0.0));
    });
    // A click that came before the page was ready is given again.
    for (int k = 0; k < 8 && !button; ++k) {
      std::this_thread::sleep_for(250ms);
      button = std::filesystem::exists(index) && read_text(index).find("\"id\"") != std::string::npos;
    }
    return button;
  }, 1ms);
  shot("journey-09-save-offline");
  app->navigate("main", "ql-app://localhost/index.html#/offline");
  (void)wait_local();
  json offline = value("main", R"js(
    const list = await window.__QL_IPC__.invoke('offline_list', {});
    const files = Array.isArray(list) ? list : (list.files || list.entries || []);
    const out = { list, count: files.length, hash: location.hash };
    if (!files.length) return out;
    const bytes = await window.__QL_IPC__.invoke('offline_read', { id: files[0].id });
    const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', bytes));
    out.size = bytes.byteLength;
    out.sha256 = Array.from(digest).map((b) => b.toString(16).padStart(2, '0')).join('');
    out.opened = await window.__QL_IPC__.invoke('offline_open_external', { id: files[0].id }).then(() => true, (e) => String(e));
    return out;
  )js");
  // What the desktop was asked to open: a decrypted copy with the original bytes.
  std::string opened_uri;
  for (const auto& u : opener->opened()) {
    if (u.starts_with("file://")) opened_uri = u;
  }
  bool same = false;
  if (!opened_uri.empty()) {
    const std::string original = read_text(std::filesystem::path(env("QL_E2E_PAGES")) / "rtc/class_files/77/week-3-notes.pdf");
    same = !original.empty() && read_text(opened_uri.substr(7)) == original;
  }
  say({{"stage", "offline"}, {"indexWritten", button}, {"result", offline}, {"openedUri", opened_uri},
       {"openedSameBytes", same}});
  shot("journey-10-offline-view");

  // ---- the snapshot the interface sees, kept for the secrets check; a problem report too
  {
    std::ofstream(std::filesystem::path(env("QL_E2E_DIR")) / "snapshot.json") << snapshot().dump(2);
    json report = value("main", "return await window.__QL_IPC__.invoke('report_preview', { note: 'journey' });");
    std::ofstream(std::filesystem::path(env("QL_E2E_DIR")) / "report-preview.json") << report.dump(2);
    json diag = value("main", "return await window.__QL_IPC__.invoke('diagnostics', {});");
    std::ofstream(std::filesystem::path(env("QL_E2E_DIR")) / "diagnostics.json") << diag.dump(2);
  }
  app->navigate("main", kGoHome);
  // The day's acknowledgements reach the academy; then one that should not be would have too.
  (void)wait_for_event("the academy's acknowledgements of the day (the ring shown, the emergency acknowledged, "
                       "the class under the call shown and declined)",
                       [&] {
                         return academy_heard("ring", "j-ring-901", "shown") &&
                                academy_heard("alert", "8c1d6f2e-0b7a-4c1e-9a55-3f2d1e0c9b7a", "acknowledged") &&
                                academy_heard("ring", "j-both-902", "shown") &&
                                academy_heard("ring", "j-both-902", "declined");
                       },
                       250ms);
  std::this_thread::sleep_for(1500ms);
  say({{"stage", "first-day-done"}});
  app->post([a = app] { a->quit(0); });
}

// A start that opens the stored file in another app, then waits for journeys.sh to end it with a
// signal: the decrypted copy must not outlive the program.
void Journey::open_copy() {
  if (!wait_local()) {
    say({{"stage", "copy-opened"}, {"error", "the local page never answered"}});
    return;
  }
  json result = value("main", R"js(
    const list = await window.__QL_IPC__.invoke('offline_list', {});
    const files = list.entries || [];
    if (!files.length) return { error: 'no file stored' };
    await window.__QL_IPC__.invoke('offline_open_external', { id: files[0].id });
    return { id: files[0].id };
  )js");
  std::string copy;
  for (const auto& u : opener->opened()) {
    if (u.starts_with("file://")) copy = u.substr(7);
  }
  say({{"stage", "copy-opened"}, {"result", result}, {"copy", copy},
       {"exists", !copy.empty() && std::filesystem::exists(copy)}});
  // The signal comes from the script; a program still running after the longest wait
  // (QL_WAIT_SECONDS) ends by itself (code 0), which the script reports as a signal that did not
  // end it.
  std::this_thread::sleep_for(patience());
  app->post([a = app] { a->quit(0); });
}

void Journey::next_start() {
  if (!wait_local()) {
    say({{"stage", "restart"}, {"error", "the local page never answered"}});
    return;
  }
  // Started with --hidden, as at login; this desktop has no tray host, so the window shows.
  {
    json s = snapshot();
    // Start-up is over: a decrypted copy left by a hard kill must be gone by now.
    const bool copies = std::filesystem::exists(std::filesystem::path(env("XDG_RUNTIME_DIR")) / "quillora" / "Quillora-open");
    say({{"stage", "hidden-start"}, {"mainVisible", app->is_visible("main")},
         {"tray", s.is_object() ? s.value("tray", json(nullptr)) : json(nullptr)}, {"copiesAtStart", copies}});
  }
  const std::string next_class = next_class_title();
  // Each new session of the interface may first send the person to the device check.
  const bool home = until("main", std::string(kPastDeviceCheck) +
                                      "return location.hash.startsWith('#/home') && document.body.innerText.includes(" +
                                      json(next_class).dump() + ");");
  // A poll with the stored token, after the start.
  (void)refresh_until("s.lastSync && Date.parse(s.lastSync) > Date.now() - 20000");
  say({{"stage", "restart"}, {"home", home}, {"nextClass", next_class}, {"hash", hash()}, {"snapshot", snapshot()}});
  shot("journey-11-restart-home");

  // ---- sign out from the settings
  const auto sign_out = [this](const char* confirm_shot) {
    app->navigate("main", "ql-app://localhost/index.html#/settings/devices");
    bool done = until("main", "return !!document.querySelector('[data-signout]');");
    if (done) {
      app->eval("main", "document.querySelector('[data-signout]').click();");
      done = until("main", "return !!document.querySelector('[data-m=\"ok\"]');");
      if (confirm_shot) shot(confirm_shot);
      app->eval("main", "document.querySelector('[data-m=\"ok\"]').click();");
      done = done && until("main", "return location.hash.startsWith('#/signin');");
    }
    return done;
  };
  bool signed_out = sign_out("journey-12-sign-out-confirm");
  // The sign-in view says who signed out: the person did.
  const json banner = value("main", R"js(
    await QL_PAGE_WAIT(() => document.querySelector('.banner-amber'));
    return { text: document.querySelector('.banner-amber')?.innerText.trim() || null, lang: document.documentElement.lang };
  )js");
  say({{"stage", "signed-out"}, {"ok", signed_out}, {"hash", hash()}, {"snapshot", snapshot()}, {"banner", banner}});
  shot("journey-13-signed-out");

  // ---- the same account signs in again: the day's classes (one joined, one declined), its
  // call and its acknowledged emergency are all in the feed once more, and none of them rings,
  // shows or is told as missed again (the academy's acknowledgements are checked afterwards)
  {
    std::lock_guard lock(mu);
    app_link.clear();
  }
  json again = {{"stage", "signed-in-again"}};
  const bool connect = until("main", "return !!document.querySelector('[data-si=\"connect\"]');");
  again["connect"] = connect;
  if (connect) {
    app->eval("main", "document.querySelector('[data-si=\"connect\"]').click();");
    std::string link;
    (void)wait_for_event("the app link the connect page hands back", [&] {
      std::lock_guard lock(mu);
      link = app_link;
      return !link.empty();
    });
    again["link"] = link;
    if (!link.empty()) again["code"] = second_launch(link);
    const bool paired = until("main", "const s = await window.__QL_IPC__.invoke('app_state', {}); return s.paired && !!s.feed;");
    again["paired"] = paired;
    // A scheduler that forgot the day would ring or show it at its next tick: ten seconds give a
    // loaded machine the time to open the window.
    bool ring = false;
    bool emergency = false;
    const auto watch_end = Clock::now() + 10s;
    while (paired && Clock::now() < watch_end) {
      ring = ring || app->has_window("ring");
      emergency = emergency || app->has_window("emergency");
      std::this_thread::sleep_for(100ms);
    }
    again["ring"] = ring;
    again["emergency"] = emergency;
    again["sessions"] = value("main", "const s = await window.__QL_IPC__.invoke('app_state', {}); "
                                      "return s.feed ? s.feed.sessions.map((x) => x.key) : [];");
  }
  say(again);
  shot("journey-13b-signed-in-again");
  // And out again, for the example mode.
  say({{"stage", "signed-out-again"}, {"ok", sign_out(nullptr)}, {"snapshot", snapshot()}});

  // ---- demo mode for each role, and back
  const std::filesystem::path settings_file =
      std::filesystem::path(env("QL_E2E_DIR")) / "data" / "com.quillora.desktop" / "settings.json";
  const std::string settings_before_demo = read_text(settings_file);
  for (const char* role : {"student", "parent", "teacher", "admin", "hr"}) {
    const std::string r = role;
    bool ok = until("main", "return !!document.querySelector('[data-role=\"" + r + "\"]');");
    if (ok) {
      app->eval("main", "document.querySelector('[data-role=\"" + r + "\"]').click();");
      ok = until("main",
                 std::string(kPastDeviceCheck) + "const s = await window.__QL_IPC__.invoke('app_state', {}); return s.demo === '" +
                     r + "' && !!s.feed && location.hash.startsWith('#/home') && !!document.querySelector('[data-act=\"exit-demo\"]');");
    }
    json seen = value("main", R"js(
      const s = await window.__QL_IPC__.invoke('app_state', {});
      return { demo: s.demo, role: s.feed && s.feed.user && s.feed.user.role, sessions: s.feed ? s.feed.sessions.length : -1,
               hash: location.hash, text: document.body.innerText.length };
    )js");
    if (ok && r == "student") {
      // The example keeps nothing: a file added is refused, a question sent shows in its list,
      // and the offline view says what the example does.
      json example = value("main", R"js(
        const ipc = window.__QL_IPC__;
        const out = {};
        out.store = await ipc.invoke('offline_store', { name: 'Mine.pdf', title: 'Mine', dataB64: btoa('%PDF-1.4 mine') })
          .then(() => 'stored', (e) => String(e && e.message !== undefined ? e.message : e));
        await ipc.invoke('doubt_send', { sessionKey: 'c1-example', text: 'My own question (journey)', idempotencyKey: '0123456789abcdef-0042' });
        const list = await ipc.invoke('doubts_list', {});
        out.listed = (list.doubts || []).some((d) => d.text === 'My own question (journey)');
        location.hash = '#/offline';
        await QL_PAGE_WAIT(() => document.querySelector('.off .banner'));
        const banner = document.querySelector('.off .banner');
        out.banner = banner ? banner.textContent : null;
        location.hash = '#/home';
        return out;
      )js");
      shot("journey-14b-demo-offline");
      say({{"stage", "demo-example"}, {"result", example}});
      (void)until("main", "return location.hash.startsWith('#/home') && !!document.querySelector('[data-act=\"exit-demo\"]');");
      // The example's device check: its internet line and the top bar tell the same, and the
      // check it completes belongs to the example only.
      json check = value("main", std::string(kDeviceCheckNet) + R"js(
        document.querySelector('[data-dc="done"]').click();
        await wait(() => location.hash.startsWith('#/home'));
        const s = await window.__QL_IPC__.invoke('app_state', {});
        out.kept = (s.settings.deviceCheck || []).map((r) => r.promptedFor);
        out.hash = location.hash;
        return out;
      )js");
      shot("journey-14c-demo-device-check");
      say({{"stage", "demo-device-check"}, {"result", check}});
      (void)until("main", "return location.hash.startsWith('#/home') && !!document.querySelector('[data-act=\"exit-demo\"]');");
    }
    shot("journey-14-demo-" + r);
    bool left = false;
    if (ok) {
      app->eval("main", "document.querySelector('[data-act=\"exit-demo\"]').click();");
      left = until("main",
                   "const s = await window.__QL_IPC__.invoke('app_state', {}); return s.demo === null && s.feed === null && "
                   "!s.paired && location.hash.startsWith('#/signin');");
    }
    const json after = snapshot();
    say({{"stage", "demo"}, {"role", r}, {"entered", ok}, {"seen", seen}, {"left", left},
         {"settingsAfter", after.is_object() ? after.value("settings", json(nullptr)) : json(nullptr)}});
  }
  say({{"stage", "demo-settings-file"}, {"unchanged", read_text(settings_file) == settings_before_demo},
       {"before", settings_before_demo}, {"after", read_text(settings_file)}});
  say({{"stage", "restart-done"}, {"snapshot", snapshot()}});
  app->post([a = app] { a->quit(0); });
}

// The memory run (bench/memory_hour.sh): the figure on home after a fresh start, then
// QL_E2E_MINUTES of use (every screen in turn, ten rings of each kind, offline saves and
// deletions), then the figure on home again after the same rest.
void Journey::memory() {
  const std::string past_check = "if (location.hash.startsWith('#/device-check')) location.hash = '#/home'; ";
  if (!wait_local() || !until("main", past_check + "return location.hash.startsWith('#/home');")) {
    say({{"stage", "memory"}, {"error", "home never showed"}, {"hash", hash()}});
    return;
  }
  std::this_thread::sleep_for(15s);
  say({{"stage", "memory-fresh"}, {"pss", tree_pss()}});
  const long long minutes = std::max(1LL, std::atoll(env("QL_E2E_MINUTES").c_str()));
  const auto end = Clock::now() + std::chrono::minutes(minutes);
  std::vector<std::string> screens = {"#/home", "#/settings/notifications", "#/settings/appearance",
                                      "#/settings/devices", "#/settings/startup", "#/settings/about",
                                      "#/device-check", "#/offline", "#/doubts", "#/help", "#/home"};
  // To tell causes apart: QL_E2E_SCREENS (comma-separated routes) replaces the round of screens,
  // QL_E2E_RINGS the number of rings (30), QL_E2E_SAVES=0 leaves out the offline saves.
  if (const std::string only = env("QL_E2E_SCREENS"); !only.empty()) {
    screens.clear();
    std::stringstream list(only);
    for (std::string route; std::getline(list, route, ',');) screens.push_back(route);
  }
  const int ring_count = env("QL_E2E_RINGS").empty() ? 30 : std::atoi(env("QL_E2E_RINGS").c_str());
  const bool saves = env("QL_E2E_SAVES") != "0";
  const char* rings[] = {"class", "admin_call", "alert"};
  int cycle = 0, rung = 0, saved = 0;
  const auto began = Clock::now();
  while (Clock::now() < end) {
    // The curve on the way, each process on its own: what grows, and when.
    if (cycle % 10 == 0) {
      const auto minute = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - began).count() / 60.0;
      // The page's element count tells a page that keeps what it drew from the engine's growth.
      say({{"stage", "memory-round"}, {"cycle", cycle}, {"minute", minute}, {"rings", rung}, {"pss", tree_pss()},
           {"elements", value("main", "return document.getElementsByTagName('*').length;")}});
    }
    for (const std::string& screen : screens) {
      app->eval("main", "location.hash = '" + screen + "';");
      std::this_thread::sleep_for(1500ms);
    }
    if (rung < ring_count) {
      // Ten of each kind over the run: the card rings, then is answered as a person would.
      const std::string kind = rings[rung % 3];
      (void)value("main", "await window.__QL_IPC__.invoke('test_ring', { kind: '" + kind + "', delaySec: 0 }); return true;");
      const std::string label = "ring";
      for (int i = 0; i < 100 && !app->has_window(label); ++i) std::this_thread::sleep_for(50ms);
      std::this_thread::sleep_for(3s);
      const char* act = kind == "alert" ? "dismiss" : "decline";
      if (app->has_window(label)) (void)answer(label, act);
      ++rung;
    }
    if (saves && cycle % 4 == 0) {
      json r = value("main", R"js(
        const list = await window.__QL_IPC__.invoke('offline_store', { name: 'memory.pdf', title: 'memory', dataB64: btoa('%PDF-1.4 ' + 'x'.repeat(200000)) });
        for (const e of list.entries || []) await window.__QL_IPC__.invoke('offline_delete', { id: e.id });
        return (list.entries || []).length;
      )js");
      if (r.is_number()) ++saved;
    }
    ++cycle;
  }
  app->eval("main", "location.hash = '#/home';");
  std::this_thread::sleep_for(15s);
  // Beside the bare window (QL_BENCH_SYNC, bench/bare_window.c): both end figures are taken at
  // one moment, once both are at rest, and neither side quits before both have theirs: one that
  // quit first would take its share of the shared library pages with it.
  const std::string sync = env("QL_BENCH_SYNC");
  const auto meet = [&](const char* mine, const char* theirs) {
    if (sync.empty()) return;
    std::ofstream(sync + "/" + mine).flush();
    // The bare window's use ends with the program's; ten minutes more means it is gone.
    for (int i = 0; i < 6000 && !std::filesystem::exists(sync + "/" + theirs); ++i) std::this_thread::sleep_for(100ms);
  };
  meet("program.ready", "bare.ready");
  say({{"stage", "memory-end"}, {"pss", tree_pss()}, {"cycles", cycle}, {"rings", rung}, {"offlineSaves", saved}});
  meet("program.measured", "bare.measured");
  app->post([a = app] { a->quit(0); });
}

// A new profile while the academy cannot be reached: the introduction skipped with "I already
// have an account" writes no start at login; "Sign in" and a class ring's "Join" end on the
// program's own page (English and Urdu) instead of the engine's error page; its Home goes back
// and, once the academy answers again (QL_E2E_GATE is created: tests/e2e/gate.mjs), Retry loads
// the page that failed.
void Journey::unreachable() {
  if (!until("main", "return location.hash.startsWith('#/onboarding') && !!document.querySelector('.center [data-ob=\"choices\"]');")) {
    say({{"stage", "unreachable"}, {"error", "the introduction never showed"}, {"hash", hash()}});
    return;
  }
  // "I already have an account" passes over the introduction, not the start-up choices: the
  // switch is offered on, and left on.
  const json choices = value("main", R"js(
    const wait = QL_PAGE_WAIT;
    document.querySelector('.center [data-ob="choices"]').click();
    await wait(() => document.querySelector('[data-opt="autostart"]'));
    const sw = document.querySelector('[data-opt="autostart"]');
    const out = { offered: !!sw, on: !!(sw && sw.checked), tray: !!document.querySelector('[data-opt="keepInTray"]') };
    document.querySelector('.center [data-ob="finish"]').click();
    return out;
  )js");
  const bool signin = until("main", "return !!document.querySelector('[data-si=\"sign-in\"]');");
  say({{"stage", "skipped-intro"}, {"signin", signin}, {"choices", choices}, {"snapshot", snapshot()}});

  const std::string on_page = "return location.hash.startsWith('#/load-failed') && !!document.querySelector('#view h1');";
  const char* page_probe = R"js(
    return { hash: location.hash, h1: document.querySelector('#view h1')?.textContent, lang: document.documentElement.lang,
             dir: document.documentElement.dir, text: document.getElementById('view')?.innerText || '',
             buttons: [...document.querySelectorAll('#view [data-act]')].map((b) => b.dataset.act),
             bar: document.querySelector('.top .net')?.className ?? null, barText: document.querySelector('.top .net')?.innerText.trim() ?? null };
  )js";
  // Where main went: the program's own page, or (the fault) an academy address it stayed on.
  const auto where = [this] { return app->current_url("main").value_or(""); };
  for (const char* lang : {"en", "ur"}) {
    const std::string l = lang;
    if (l == "ur") {
      app->eval("main", "document.querySelector('[data-lang=\"ur\"]').click();");
      (void)until("main", "return document.documentElement.lang === 'ur' && !!document.querySelector('[data-si=\"sign-in\"]');");
    }
    app->eval("main", "document.querySelector('[data-si=\"sign-in\"]').click();");
    const bool shown = until("main", on_page);
    json page = value("main", page_probe);
    shot("journey-16-load-failed-" + l);
    app->eval("main", "document.querySelector('[data-act=\"lf-home\"]').click();");
    const bool home = until("main", "return !location.hash.startsWith('#/load-failed') && !!document.querySelector('[data-si=\"sign-in\"]');");
    say({{"stage", "load-failed"}, {"lang", l}, {"shown", shown}, {"url", where()}, {"page", page}, {"home", home}});
  }

  // The device check while the academy is out of reach: the internet line and the top bar agree.
  json unreached = value("main", std::string(kDeviceCheckNet) + R"js(
    location.hash = '#/signin';
    return out;
  )js");
  say({{"stage", "unreached-device-check"}, {"result", unreached}});
  (void)until("main", "return !!document.querySelector('[data-si=\"sign-in\"]');");

  // The settings' test ring while the academy is out of reach: its "Join" says on the card what
  // joining would open and takes the person nowhere; the main window stays where it was.
  const std::string before = hash();
  (void)value("main", "try { await window.__QL_IPC__.invoke('test_ring', { kind: 'class' }); return true; } catch (e) { return String(e); }");
  (void)wait_for_event("the test ring's window", [&] { return app->has_window("ring"); });
  const bool rang = until("ring", "return !!document.querySelector('[data-act=\"join\"]');");
  if (rang) app->eval("ring", "document.querySelector('[data-act=\"join\"]').click();");
  const bool explained = rang && until("ring", "return !!document.querySelector('.r-example');");
  const bool ring_closed = rang && answer("ring", "join");
  const bool left = holds_within("main", on_page, 3s);
  json ring_page = value("main", page_probe);
  say({{"stage", "load-failed-ring"}, {"rang", rang}, {"explained", explained}, {"ringClosed", ring_closed}, {"left", left},
       {"before", before}, {"url", where()}, {"page", ring_page}});

  // The settings' test call with Urdu chosen: every line of the card is the reader's own.
  (void)value("main", "try { await window.__QL_IPC__.invoke('test_ring', { kind: 'admin_call' }); return true; } catch (e) { return String(e); }");
  (void)wait_for_event("the test call's window", [&] { return app->has_window("ring"); });
  const bool called = until("ring", "return !!document.getElementById('r-title');");
  const json call_card = called ? value("ring", R"js(
    return { lang: document.documentElement.lang, title: document.getElementById('r-title').innerText,
             sub: document.getElementById('r-sub').innerText, foot: document.querySelector('.r-foot .r-left')?.innerText ?? '' };
  )js")
                                : json();
  std::this_thread::sleep_for(1s);
  shot("journey-16b-test-call-ur");
  const bool call_closed = called && answer("ring", "decline");
  say({{"stage", "test-call-ur"}, {"called", called}, {"card", call_card}, {"closed", call_closed}});

  // The academy answers again: Retry loads the page that failed, in the main window.
  app->eval("main", "location.hash = '#/signin';");
  (void)until("main", "return !!document.querySelector('[data-si=\"sign-in\"]');");
  app->eval("main", "document.querySelector('[data-si=\"sign-in\"]').click();");
  const bool failed_again = until("main", on_page);
  const std::string gate = env("QL_E2E_GATE");
  if (!gate.empty()) std::ofstream(gate) << "open\n";
  bool open = false;
  if (!gate.empty()) open = wait_for_event("the gate to the academy to open (" + gate + ".done)", [&] { return std::filesystem::exists(gate + ".done"); });
  {
    std::lock_guard lock(mu);
    main_answers.clear();
  }
  app->eval("main", "document.querySelector('[data-act=\"lf-retry\"]').click();");
  // Loaded: the academy's answer for the page reached the main window (no script of the test
  // runs in an academy page).
  std::string answered;
  (void)wait_for_event("the academy's answer for its sign-in page in the main window", [&] {
    std::lock_guard lock(mu);
    for (const auto& u : main_answers) {
      if (u.starts_with(academy() + "/login")) answered = u;
    }
    return !answered.empty();
  });
  shot("journey-17-retry");
  say({{"stage", "retry"}, {"failedFirst", failed_again}, {"academyBack", open}, {"answered", answered}, {"url", where()}});
  say({{"stage", "unreachable-done"}});
  app->post([a = app] { a->quit(0); });
}

// The fault run: the academy answers from its scripted cycle; the driver asks for a poll every
// 10.5 s (the program ignores quicker ones) and checks the program still answers.
void Journey::soak() {
  if (!wait_local()) {
    say({{"stage", "soak"}, {"error", "the local page never answered"}});
    return;
  }
  const long long seconds = std::atoll(env("QL_E2E_SOAK_SECONDS").c_str());
  const auto end = Clock::now() + std::chrono::seconds(seconds > 0 ? seconds : 60);
  int tick = 0;
  int answered = 0;
  while (Clock::now() < end) {
    json s = value("main", "const s = await window.__QL_IPC__.invoke('refresh_feed', {}); return { status: s.status, "
                           "net: s.net, paired: s.paired, hasFeed: !!s.feed };");
    ++tick;
    if (s.is_object()) ++answered;
    say({{"stage", "soak-tick"}, {"tick", tick}, {"at", wall_ms()}, {"state", s}});
    std::this_thread::sleep_for(10500ms);
  }
  std::ofstream(std::filesystem::path(env("QL_E2E_DIR")) / "snapshot.json") << snapshot().dump(2);
  say({{"stage", "soak-done"}, {"ticks", tick}, {"answered", answered}});
  app->post([a = app] { a->quit(0); });
}

// The benchmarks (bench/startup.sh): when the local page first painted, as the wall clock saw
// it, then QL_E2E_STAY seconds of nothing before the program ends.
void Journey::bench() {
  json at = nullptr;
  for (int i = 0; i < 200 && !at.is_number(); ++i) {
    std::this_thread::sleep_for(300ms);
    at = value("main", "const e = performance.getEntriesByType('paint').find((x) => x.name === 'first-contentful-paint');"
                       " return e ? Math.round(performance.timeOrigin + e.startTime) : null;",
               5s);
  }
  say({{"stage", "first-paint"}, {"at", at}});
  const long long stay = std::atoll(env("QL_E2E_STAY").c_str());
  if (stay > 8) {
    // The idle figures are for the screen the program rests on: home, past the automatic check.
    for (int settled = 0, i = 0; settled < 3 && i < 40; ++i) {
      settled = value("main", std::string(kPastDeviceCheck) + "return location.hash;") == json("#/home") ? settled + 1 : 0;
      std::this_thread::sleep_for(300ms);
    }
    // What keeps the page busy while nothing happens: its running animations.
    std::this_thread::sleep_for(5s);
    say({{"stage", "idle-page"},
         {"page", value("main", "return { hash: location.hash, animations: document.getAnimations().map((a) => "
                                "(a.animationName || a.transitionProperty || 'other') + ' on ' + "
                                "(a.effect && a.effect.target ? a.effect.target.className : '?')) };")}});
    std::this_thread::sleep_for(std::chrono::seconds(stay - 5));
  } else {
    std::this_thread::sleep_for(std::chrono::seconds(stay));
  }
  say({{"stage", "bench-done"}});
  app->post([a = app] { a->quit(0); });
}

void Journey::run() {
  const std::string phase = env("QL_E2E_JOURNEY");
  if (phase == "first") {
    first_day();
  } else if (phase == "open-copy") {
    open_copy();
  } else if (phase == "restart") {
    next_start();
  } else if (phase == "unreachable") {
    unreachable();
  } else if (phase == "memory") {
    memory();
  } else if (phase == "soak") {
    soak();
  } else if (phase == "bench") {
    bench();
  } else {
    say({{"stage", "journey"}, {"error", "unknown phase " + phase}});
  }
}

}  // namespace

void say(const json& line) {
  std::printf("E2E %s\n", line.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
  std::fflush(stdout);
}

std::chrono::milliseconds patience() {
  const char* set = std::getenv("QL_WAIT_SECONDS");
  const long long seconds = set && *set ? std::atoll(set) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 600);
}

bool wait_for_event(const std::string& what, const std::function<bool()>& done, std::chrono::milliseconds step) {
  const auto end = Clock::now() + patience();
  while (!done()) {
    if (Clock::now() >= end) {
      const long long waited = std::chrono::duration_cast<std::chrono::seconds>(patience()).count();
      say({{"stage", "gave-up"}, {"waitedFor", what}, {"seconds", waited}});
      std::fprintf(stderr, "e2e: gave up after %lld s (QL_WAIT_SECONDS) waiting for %s\n", waited, what.c_str());
      return false;
    }
    std::this_thread::sleep_for(step);
  }
  return true;
}

int academy_acks(const std::filesystem::path& log, const std::string& kind, const std::string& event,
                 const std::string& key) {
  int n = 0;
  std::istringstream lines(read_text(log));
  for (std::string l; std::getline(lines, l);) {
    const json request = json::parse(l, nullptr, false);
    if (!request.is_object() || request.value("path", "") != "/desktop/v1/ack") continue;
    const json body = json::parse(request.value("body", ""), nullptr, false);
    if (!body.is_object() || !body.contains("items") || !body["items"].is_array()) continue;
    for (const auto& i : body["items"]) {
      const auto text = [&i](const char* field) {
        return i.is_object() && i.contains(field) && i[field].is_string() ? i[field].get<std::string>() : std::string();
      };
      n += text("kind") == kind && text("event") == event && (key.empty() || text("key") == key || text("id") == key);
    }
  }
  return n;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void academy_changes(state::AppState& state, const std::function<void(json&)>& change) {
  const char* dir = std::getenv("QL_E2E_DIR");
  if (!dir) return;
  const std::filesystem::path file = std::filesystem::path(dir) / "feed.json";
  json served = json::parse(read_text(file), nullptr, false);
  if (!served.is_object()) return;
  change(served);
  const std::filesystem::path tmp = file.string() + ".tmp";
  { std::ofstream(tmp) << served.dump(); }
  std::error_code ec;
  std::filesystem::rename(tmp, file, ec);
  auto parsed = feed::parse_feed(served.dump());
  if (!parsed) return;
  state.feed_cache.with([&](state::FeedCache& c) {
    if (!c.feed) return;
    c.feed->call = parsed.value().call;
    c.feed->alerts = parsed.value().alerts;
    c.feed->sessions = parsed.value().sessions;
  });
  server::wake_scheduler_if_due(state, time::SystemClock{});
}

std::string iso_in(long long ms_from_now) {
  return time::format_rfc3339(time::add_ms(time::from_system(std::chrono::system_clock::now()), ms_from_now));
}

std::string with_page_wait(std::string js) {
  constexpr std::string_view kToken = "QL_PAGE_WAIT";
  const std::string wait = "(async (ok) => { const end = Date.now() + " + std::to_string(patience().count()) +
                           "; while (!(await ok())) { if (Date.now() > end) return false;"
                           " await new Promise((r) => setTimeout(r, 100)); } return true; })";
  for (auto at = js.find(kToken); at != std::string::npos; at = js.find(kToken, at + wait.size())) {
    js.replace(at, kToken.size(), wait);
  }
  constexpr std::string_view kMs = "QL_PATIENCE_MS";
  const std::string ms = std::to_string(patience().count());
  for (auto at = js.find(kMs); at != std::string::npos; at = js.find(kMs, at + ms.size())) js.replace(at, kMs.size(), ms);
  return js;
}

bool journey_mode() { return std::getenv("QL_E2E_JOURNEY") != nullptr; }

void journey_prepare() {
  const std::string host = env("QL_E2E_APP_HOST");
  if (host.empty()) return;
  std::string document(policy::compiled_policy_document());
  const std::string compiled = policy::parse_policy(document).value().app_host;
  for (std::size_t at = document.find(compiled); at != std::string::npos; at = document.find(compiled, at + host.size())) {
    document.replace(at, compiled.size(), host);
  }
  if (!policy::replace_policy_document(document)) say({{"stage", "prepare"}, {"error", "policy already read"}});
}

void journey_configure(shell::Shell& shell) {
  server::HttpClientOptions options;
  options.base_address = "https://" + env("QL_E2E_APP_HOST");
  options.ca_pem = read_text(std::filesystem::path(env("QL_E2E_CERTS")) / "ca.pem");
  if (const long long ms = std::atoll(env("QL_E2E_REQUEST_TIMEOUT_MS").c_str()); ms > 0) {
    options.request_timeout = std::chrono::milliseconds(ms);
  }
  shell.set_http_options(options);
}

void journey_run_config(platform::RunConfig& rc) {
  rc.opener = journey().opener;
  const std::string cert = read_text(std::filesystem::path(env("QL_E2E_CERTS")) / "cert.pem");
  rc.trusted_certificates = {{"127.0.0.1", cert}};
}

void journey_setup(platform::App& app, shell::Shell& shell) {
  Journey& j = journey();
  j.app = &app;
  j.shell = &shell;
  // The program's own decision for every navigation; the driver only watches, and stands in
  // for the browser that would hand the pairing link to the desktop.
  app.on_navigation([&j](const std::string& label, const platform::NavigationRequest& req) {
    if (label == "main" && req.url.starts_with("quillora://paired")) {
      std::lock_guard lock(j.mu);
      j.app_link = req.url;
      return false;
    }
    if (label == "main" && req.main_frame && req.url.starts_with("https://")) {
      std::lock_guard lock(j.mu);
      j.main_navigations.push_back(req.url);
      if (req.stage == platform::NavigationStage::Response) j.main_answers.push_back(req.url);
    }
    return shell::on_navigation_request(j.shell->navigation(), label, req);
  });
  app.on_second_instance([&j](std::vector<std::string> args, std::string cwd) {
    server::on_second_instance(j.shell->pairing(), args, cwd);
    say({{"stage", "second-instance"}, {"args", args}, {"mainVisible", j.app->is_visible("main")}});
  });
  std::thread([&j] { j.run(); }).detach();
}

bool journey_report(const json& args) {
  if (args.value("stage", "") != "js") return false;
  Journey& j = journey();
  {
    std::lock_guard lock(j.mu);
    j.results[args.value("id", 0)] = args.contains("result") ? args["result"] : json(nullptr);
  }
  j.cv.notify_all();
  return true;
}

}  // namespace ql::e2e
