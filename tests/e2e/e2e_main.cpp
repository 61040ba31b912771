// The end-to-end build of the program: the real start-up on the GTK backend, plus a driver that
// runs checks inside the pages and prints what it sees as "E2E <json>" lines on stdout. Only
// this test binary carries the driver; the shipped program is built from src/main.cpp alone.
//
// The driver reads three variables of the test run: QL_E2E_REMOTE_URL (a page served by the
// test's own HTTP server), QL_E2E_SERVER (the fake academy server's base address, which stands
// in for the academy's host: requests go there and the main window's academy pages are loaded
// from there) and QL_E2E_DIR (where run.sh drops its "shot-done" and "remote-done" flags).
#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>

#include "core/feed/feed.h"
#include "core/policy/policy.h"
#include "core/time/clock.h"
#include "core/time/instant.h"
#include "core/time/rfc3339.h"
#include "src/platform/engine_painting.h"
#include "src/platform/gtk/gtk_run.h"
#include "src/server/scheduler.h"
#include "src/shell/navigation/navigation_decision.h"
#include "src/shell/ring/ring_windows.h"
#include "tests/e2e/screen_watch.h"
#include "src/shell/app/run.h"
#include "src/state/app_state.h"
#include "src/state/feed_cache_file.h"
#include "src/state/install.h"
#include "src/state/log_writer.h"
#include "src/state/sign_out.h"
#include "tests/e2e/deaths.h"
#include "tests/e2e/journey.h"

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
  // Reported once the page has drawn its screen: the run's screenshot follows at once.
  await QL_PAGE_WAIT(() => document.body.innerText.trim());
  await window.__qlPainted();
  await window.__QL_IPC__.invoke("e2e_report", { stage: "local", result: out });
})();
)js";

// The probe with what it waits for before reporting.
std::string local_probe() {
  return ql::e2e::with_page_wait(std::string("window.__qlPainted = async () => { ") + ql::e2e::kAwaitPainted + " };\n" +
                                 kLocalProbe);
}

// Walks the first-run introduction as a user does: on to the last slide, "keep running in the
// tray" off, "start at login" left on, finish; then reports where the page went.
constexpr const char* kOnboardingProbe = R"js(
(async () => {
  // One walk at a time: the driver sends this again until the walk reports.
  if (window.__qlE2eOb || window.__qlE2eObWaiting) return;
  window.__qlE2eObWaiting = true;
  const wait = QL_PAGE_WAIT;
  if (!(await wait(() => document.querySelector('[data-ob="next"]')))) return;
  window.__qlE2eOb = true;
  document.querySelector('[data-ob="next"]').click();
  document.querySelector('[data-ob="next"]').click();
  if (!(await wait(() => document.querySelector('[data-opt="autostart"]')))) return;
  // Without a tray host the slide offers no tray switch: there is nothing to wait in.
  const tray = document.querySelector('[data-opt="keepInTray"]');
  if (tray) tray.click();
  document.querySelector('.center [data-ob="finish"]').click();
  await wait(() => !location.hash.startsWith("#/onboarding"));
  await window.__QL_IPC__.invoke("e2e_report", { stage: "onboarding", hash: location.hash, trayOffered: !!tray });
})();
)js";

using ql::e2e::academy_changes;
using ql::e2e::iso_in;
using ql::e2e::read_text;
using ql::e2e::say;
using ql::e2e::wait_for_event;

// Starts a browser sign-in from the local interface, as its sign-in button does.
constexpr const char* kPairingProbe = R"js(
(() => {
  if (window.__qlE2ePair || typeof window.__QL_IPC__ !== "object") return;
  window.__qlE2ePair = true;
  window.__QL_IPC__.invoke("begin_pairing", {}).catch(() => {});
})();
)js";

// The update round trip (tests/e2e/update.sh): start at login on, a manual check, and an install
// when a package is ready; the install restarts the program, so only a refused one answers.
constexpr const char* kUpdateProbe = R"js(
(async () => {
  if (window.__qlE2eUpdate) return;
  window.__qlE2eUpdate = true;
  const call = async (name, args) => {
    try { return { ok: await window.__QL_IPC__.invoke(name, args) }; }
    catch (e) { return { error: String(e && e.message !== undefined ? e.message : e) }; }
  };
  await call("set_autostart", { on: true });
  const check = await call("update_check", {});
  await window.__QL_IPC__.invoke("e2e_report", { stage: "update-check", result: check });
  if (check.ok && check.ok.status === "ready") {
    const install = await call("update_install", {});
    await window.__QL_IPC__.invoke("e2e_report", { stage: "update-install", result: install });
  } else {
    await new Promise((r) => setTimeout(r, 1000));
    const later = await call("update_state", {});
    await window.__QL_IPC__.invoke("e2e_report", { stage: "update-after", result: later });
  }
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
  (void)wait_for_event(
      "the local page's report",
      [&] {
        if (d->local_done || d->stop) return true;
        app.eval("main", local_probe());
        return false;
      },
      500ms);
  if (!d->local_done) {
    say({{"stage", "local"}, {"error", "the local page never reported"}});
    return;
  }
  if (std::getenv("QL_E2E_UPDATE")) {
    app.eval("main", kUpdateProbe);
    return;
  }
  // Leave the local interface on screen until the screenshot is taken.
  if (dir) (void)wait_for_event("the screenshot of the local interface (shot-done)", [&] { return flag_exists(dir, "shot-done"); }, 250ms);
  // A fresh profile starts on the introduction; finishing it stores the two start-up choices.
  (void)wait_for_event(
      "the introduction's finish",
      [&] {
        if (d->onboarding_done || d->stop) return true;
        app.eval("main", ql::e2e::with_page_wait(kOnboardingProbe));
        return false;
      },
      500ms);
  if (!d->onboarding_done) say({{"stage", "onboarding"}, {"error", "the introduction never finished"}});
  if (remote) {
    app.navigate("main", remote);
    say({{"stage", "navigated"}, {"url", remote}});
  }
  if (!std::getenv("QL_E2E_SERVER")) return;
  // Browser sign-in: back to the local interface, then its sign-in command. The connect page
  // hands back an app link, which run.sh gives to a second launch of the program.
  if (dir) (void)wait_for_event("the screenshot of the remote page (remote-done)", [&] { return flag_exists(dir, "remote-done"); }, 250ms);
  app.navigate("main", "ql-app://localhost/index.html");
  (void)wait_for_event(
      "the connect page of the browser sign-in",
      [&] {
        if (d->connect_seen || d->stop) return true;
        app.eval("main", kPairingProbe);
        return false;
      },
      1000ms);
  if (!d->connect_seen) {
    say({{"stage", "connect"}, {"error", "the connect page was never opened"}});
    return;
  }
  // The pairing ends on the welcome route of the local interface.
  std::string last;
  (void)wait_for_event(
      "the end of the pairing (home, the automatic device check, or the sign-in page with an error)",
      [&] {
        if (d->stop) return true;
        last = app.current_url("main").value_or("");
        // Home shows the welcome once and then drops the query from the address; a computer with
        // no device check yet is sent on from home to the automatic one.
        return last == "ql-app://localhost/index.html#/home?welcome=1" || last == "ql-app://localhost/index.html#/home" ||
               last == "ql-app://localhost/index.html#/device-check?auto=1" ||
               last.find("#/signin?error=") != std::string::npos;
      },
      250ms);
  say({{"stage", "paired"}, {"url", last}});
}

struct RingDriver {
  std::mutex mu;
  std::vector<json> pages;  // ring-page reports in arrival order
  std::atomic<bool> joined_seen{false};
  std::string join_target;  // the first main-window address after the join
};

std::shared_ptr<RingDriver> g_ring;

// Stands in for the user's browser on the academy's pages: the connect page is loaded from the
// fake server, and the app link it ends in is reported instead of being opened.
bool guard_navigation(App& app, Driver& d, const std::string& label, const ql::platform::NavigationRequest& r) {
  if (g_ring && label == "main" && r.url.rfind("https://", 0) == 0) {
    std::lock_guard lock(g_ring->mu);
    if (g_ring->join_target.empty()) g_ring->join_target = r.url;
    g_ring->joined_seen = true;
    // The class page itself is not there to load in this run.
    return false;
  }
  const char* server = std::getenv("QL_E2E_SERVER");
  if (!server) return true;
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

// ---- ring scenario (QL_E2E_RING=1): classes start in the cached feed at the moments listed in
// QL_E2E_RING_STARTS (unix milliseconds, comma-separated, in order). For each one the driver
// waits for the ring window, asks its page when it first drew and whether its sound plays, and
// reports the delay. After the last ring it presses "Join" once the run has taken its
// screenshot (the QL_E2E_DIR/ring-shot-done flag), reports where the main window went, and ends
// the program.

// Reports from inside the ring page: when the card was first painted (wall clock), whether the
// media element is playing, and the card's title. A ring the program made silent (quiet hours:
// its payload says so, and only an announcement sounds all the same) is reported as silent once
// its card is drawn: it has no sound to wait for.
constexpr const char* kRingProbe = R"js(
(() => {
  if (window.__qlE2eRing || typeof window.__QL_IPC__ !== "object") return;
  window.__qlE2eRing = true;
  const begun = Date.now();
  const painted = () => {
    const fcp = performance.getEntriesByType("paint").find((e) => e.name === "first-contentful-paint");
    return fcp ? Math.round(performance.timeOrigin + fcp.startTime) : null;
  };
  const report = (extra) => window.__QL_IPC__.invoke("e2e_report", Object.assign({ stage: "ring-page" }, extra)).catch(() => {});
  const look = () => {
    const a = document.querySelector("audio");
    // When the sound began: its element's "playing", or, for one that already played when the
    // probe came, how far it has played.
    if (a && !a.__qlWatched) {
      a.__qlWatched = true;
      if (!a.paused && a.currentTime > 0) window.__qlSoundFrom = Date.now() - Math.round(a.currentTime * 1000);
      else a.addEventListener("playing", () => { if (!window.__qlSoundFrom) window.__qlSoundFrom = Date.now(); });
    }
    const title = document.getElementById("r-title");
    const sub = document.getElementById("r-sub");
    const text = (title ? title.textContent : "") + " | " + (sub ? sub.textContent : "");
    const drawn = !!document.querySelector("#ring .r-btns");
    const p = window.__QL_RING_PAYLOAD__;
    const silent = !!(p && p.silent && p.type !== "emergency");
    if (drawn && silent) {
      report({ playing: false, silent: true, title: text, paintedAt: painted() ?? window.__qlFrame, origin: Math.round(performance.timeOrigin),
               probeAt: begun, hasAudio: !!a });
      return;
    }
    if (drawn && a && !a.paused && a.currentTime > 0) {
      const nav = performance.getEntriesByType("navigation")[0];
      const steps = nav ? { response: Math.round(nav.responseEnd), interactive: Math.round(nav.domInteractive),
                            loaded: Math.round(nav.domContentLoadedEventEnd) } : null;
      report({ playing: true, playingAt: Date.now(), title: text, paintedAt: painted() ?? window.__qlFrame, fcp: painted(), origin: Math.round(performance.timeOrigin),
               steps, probeAt: begun, soundFrom: window.__qlSoundFrom ?? (Date.now() - Math.round(a.currentTime * 1000)), currentTime: a.currentTime, volume: a.volume, loop: a.loop, src: a.src.slice(0, 5) });
      return;
    }
    // A sound that cannot play (its element's error) is reported at once.
    if ((a && a.error) || Date.now() - begun > QL_PATIENCE_MS) {
      report({ playing: false, title: text, drawn, hasAudio: !!a,
               paused: a ? a.paused : null, error: a && a.error ? a.error.code : null, paintedAt: painted() });
      return;
    }
    setTimeout(look, 10);
  };
  requestAnimationFrame(() => { window.__qlFrame = Date.now(); look(); });
})();
)js";

// Asks a ring page already on its card how it stands now: its title, whether its buttons are
// drawn, whether its sound plays, and its countdown.
constexpr const char* kCardNow = R"js(
(() => {
  // Once per page: a report that came late must not pass for the next card's.
  if (typeof window.__QL_IPC__ !== "object" || window.__qlE2eNow) return;
  window.__qlE2eNow = true;
  const a = document.querySelector("audio"), t = document.getElementById("r-title"), s = document.getElementById("r-sub");
  const cd = document.getElementById("cd");
  window.__QL_IPC__.invoke("e2e_report", { stage: "ring-page", title: (t ? t.textContent : "") + " | " + (s ? s.textContent : ""),
    drawn: !!document.querySelector("#ring .r-btns"), playing: !!(a && !a.paused && a.currentTime > 0),
    countdown: cd ? cd.textContent : "" }).catch(() => {});
})();
)js";

long long wall_ms();
long long mono_ms();

// The latest ring window: when it was mapped and where it stood then, and when it first stood
// on the screen (a window mapped off the screen and moved into place comes on screen at the move).
// On the screen means viewable as well: under a window manager the card's window is mapped inside
// the manager's frame before that frame is placed and mapped, so at its map it shows nothing yet
// and its origin is still the unplaced frame's (often [0,0]). Every stamp is this process's
// CLOCK_MONOTONIC, and every position is the window's own origin on the root window (under a
// window manager the GDK position is the frame's).
struct RingMap {
  std::uint64_t generation = 0;
  long long at = 0;         // mapped
  int x = 0, y = 0;         // where it stood on the root window when mapped
  bool shown_at_map = false;  // viewable when mapped (not so inside a window manager's frame not yet shown)
  long long seen_at = 0;    // first mapped with some of it on the screen
  int seen_x = 0, seen_y = 0;
  long long drawn_at = 0;   // its page said it has drawn (received here, before any showing)
};
std::mutex g_map_mu;
RingMap g_ring_map;
// When each living page first said it has drawn, by its window's content manager: a card built
// ahead of its ring drew long before its window's generation began.
std::map<GObject*, long long> g_first_drawn;

void forget_drawn(gpointer, GObject* gone) {
  std::lock_guard lock(g_map_mu);
  g_first_drawn.erase(gone);
}

// The content manager of the page a window shows (its view may lie under a picture laid over it).
GObject* content_manager_of(GtkWidget* widget) {
  if (g_strcmp0(G_OBJECT_TYPE_NAME(widget), "WebKitWebView") == 0) {
    GObject* manager = nullptr;
    g_object_get(widget, "user-content-manager", &manager, nullptr);
    if (manager) g_object_unref(manager);  // the view keeps it
    return manager;
  }
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  GObject* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* c = children; c && !found; c = c->next) found = content_manager_of(GTK_WIDGET(c->data));
  g_list_free(children);
  return found;
}

RingMap last_ring_map() {
  std::lock_guard lock(g_map_mu);
  return g_ring_map;
}

bool is_ring_window(GObject* object) {
  if (!object || !GTK_IS_WINDOW(object)) return false;
  const gchar* title = gtk_window_get_title(GTK_WINDOW(object));
  const std::string t = title ? title : "";
  for (const char* lang : {"en", "ur"}) {
    for (const char* type : {"class", "admin_call", "alert"}) {
      if (t == ql::shell::ring_window_title(type, lang)) return true;
    }
  }
  return false;
}

void note_ring_window(GtkWidget* widget, bool mapping);

// A ring window mapped but not yet viewable (inside a window manager's frame not yet shown) is
// looked at again every millisecond until it is, so its first position on the screen is the one
// the X server shows then, whichever event comes first after the manager has placed and shown it.
gboolean look_again(gpointer data) {
  GtkWidget* widget = GTK_WIDGET(data);
  if (!gtk_widget_get_mapped(widget)) return G_SOURCE_REMOVE;
  note_ring_window(widget, false);
  std::lock_guard lock(g_map_mu);
  return g_ring_map.seen_at == 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Notes where a ring window stands, on the main thread, at its map and at each move.
void note_ring_window(GtkWidget* widget, bool mapping) {
  GdkWindow* gdk = gtk_widget_get_window(widget);
  if (!gdk || (!mapping && !gtk_widget_get_mapped(widget))) return;
  // Viewable first: a window manager places its frame before it shows it, so the origin read
  // after the window was found viewable is where it is shown.
  const bool shown = ql::e2e::window_viewable(gdk);
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);  // XTranslateCoordinates to the root window
  const int w = gdk_window_get_width(gdk), h = gdk_window_get_height(gdk);
  GdkWindow* root = gdk_screen_get_root_window(gtk_widget_get_screen(widget));
  const bool on_screen =
      shown && x + w > 0 && y + h > 0 && x < gdk_window_get_width(root) && y < gdk_window_get_height(root);
  if (mapping && !shown) {
    g_timeout_add_full(G_PRIORITY_HIGH, 1, look_again, g_object_ref(widget), g_object_unref);
  }
  const long long now = mono_ms();
  const std::uint64_t generation = ql::shell::ring_window_generation();
  GObject* manager = mapping ? content_manager_of(widget) : nullptr;
  std::lock_guard lock(g_map_mu);
  if (g_ring_map.generation != generation) g_ring_map = RingMap{generation};
  if (mapping) {
    const auto drawn = g_first_drawn.find(manager);
    if (drawn != g_first_drawn.end()) g_ring_map.drawn_at = drawn->second;
    g_ring_map.at = now;
    g_ring_map.x = x;
    g_ring_map.y = y;
    g_ring_map.shown_at_map = shown;
  }
  if (on_screen && g_ring_map.seen_at == 0) {
    g_ring_map.seen_at = now;
    g_ring_map.seen_x = x;
    g_ring_map.seen_y = y;
  }
}

gboolean on_any_map(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  if (n < 1) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (is_ring_window(object)) note_ring_window(GTK_WIDGET(object), true);
  return TRUE;
}

gboolean on_any_configure(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  if (n < 1) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (is_ring_window(object)) note_ring_window(GTK_WIDGET(object), false);
  return TRUE;
}

// A page saying it has drawn (bridge.js drawn()): the message reaches the main thread here before
// the program's own handler shows the window.
gboolean on_any_drawn(GSignalInvocationHint* hint, guint n, const GValue* params, gpointer) {
  if (hint->detail != g_quark_from_static_string("ql_drawn") || n < 1) return TRUE;
  GObject* manager = static_cast<GObject*>(g_value_get_object(&params[0]));
  const long long now = mono_ms();
  std::lock_guard lock(g_map_mu);
  if (manager && g_first_drawn.emplace(manager, now).second) g_object_weak_ref(manager, forget_drawn, nullptr);
  return TRUE;
}

long long wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

long long mono_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::vector<long long> ring_starts() {
  std::vector<long long> out;
  const char* env = std::getenv("QL_E2E_RING_STARTS");
  std::string text = env ? env : "";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t comma = text.find(',', pos);
    if (comma == std::string::npos) comma = text.size();
    out.push_back(std::atoll(text.substr(pos, comma - pos).c_str()));
    pos = comma + 1;
  }
  return out;
}

// QL_E2E_RING_KIND=alert or call: rings that cannot be foreseen. At each listed moment the
// driver puts an urgent alert (or an academy call) into the cached feed, as a poll that brings
// one does, and measures from that moment; the feed then holds no classes.
std::string ring_kind() {
  const char* kind = std::getenv("QL_E2E_RING_KIND");
  const std::string k = kind ? kind : "";
  return k == "alert" || k == "call" || k == "turns" || k == "ends" ? k : "class";
}

void arrive(ql::state::AppState& state, const std::string& kind, std::size_t k) {
  const std::string n = std::to_string(k + 1);
  if (kind != "alert") {
    // Served too: the academy's next poll keeps the call ringing instead of ending it.
    const std::uint64_t id = 7000 + k;
    academy_changes(state, [&](json& feed) {
      feed["call"] = {{"id", id},          {"status", "ringing"},     {"media", "audio"},
                      {"from", "Call " + n}, {"expires_at", iso_in(60000)}, {"accept_path", "/meeting/" + std::to_string(id)}};
    });
    return;
  }
  const ql::time::Instant now = ql::time::from_system(std::chrono::system_clock::now());
  state.feed_cache.with([&](ql::state::FeedCache& c) {
    if (!c.feed) return;
    ql::feed::Alert a;
    a.id = "e2e-alert-" + n;
    a.type = "safety";
    a.severity = "critical";
    a.title = "Alert " + n;
    a.body = "A ring test alert (example)";
    a.created_at = now;
    c.feed->alerts.push_back(std::move(a));
  });
  // As the poll that stores it does.
  ql::server::wake_scheduler_if_due(state, ql::time::SystemClock{});
}

// How many acknowledgements of that kind and event (and key, when given) the academy has
// received so far (its log, QL_E2E_DIR/academy.log).
int academy_acks(const char* dir, const std::string& kind, const std::string& event, const std::string& key = "");

// Watches the rectangle where the card of a ring of this kind stands (the primary monitor's
// corner), from its own connection to the display.
std::unique_ptr<ql::e2e::ScreenWatch> watch_card_corner(App& app, const std::string& kind) {
  const std::string type = kind == "call" ? "admin_call" : kind == "alert" ? "alert" : "class";
  const int height = ql::shell::ring_window_height(type);
  const auto monitor = app.primary_monitor();
  const auto corner = monitor ? ql::shell::ring_corner_logical(*monitor, height) : std::nullopt;
  if (!corner) return nullptr;
  const double scale = monitor->scale;
  return ql::e2e::ScreenWatch::start(static_cast<int>(corner->x * scale), static_cast<int>(corner->y * scale),
                                     static_cast<int>(ql::shell::kRingWindowWidth * scale),
                                     static_cast<int>(height * scale));
}

// The card's corner, watched from the moment its window is shown, before the window system has
// anything of it on the screen (the watch's first frame is read then and there): a card built
// ahead of its ring comes up within a frame of it, sooner than a look from another thread.
struct ShownWatch {
  std::mutex mu;
  App* app = nullptr;  // set while the plain rings are driven
  std::string kind;
  std::uint64_t generation = 0;
  std::unique_ptr<ql::e2e::ScreenWatch> watch;
};
ShownWatch g_shown;

gboolean on_any_show(GSignalInvocationHint*, guint n, const GValue* params, gpointer) {
  if (n < 1) return TRUE;
  GObject* object = static_cast<GObject*>(g_value_get_object(&params[0]));
  if (!is_ring_window(object)) return TRUE;
  std::lock_guard lock(g_shown.mu);
  const std::uint64_t generation = ql::shell::ring_window_generation();
  if (!g_shown.app || generation == g_shown.generation) return TRUE;
  g_shown.generation = generation;
  g_shown.watch = watch_card_corner(*g_shown.app, g_shown.kind);
  return TRUE;
}

// The watch of a ring window newer than `after`, once it has been shown.
std::unique_ptr<ql::e2e::ScreenWatch> take_shown_watch(std::uint64_t after) {
  std::lock_guard lock(g_shown.mu);
  return g_shown.generation > after ? std::move(g_shown.watch) : nullptr;
}

void drive_ring(App& app, std::shared_ptr<RingDriver> r, ql::shell::Shell* shell) {
  using namespace std::chrono_literals;
  const char* dir = std::getenv("QL_E2E_DIR");
  std::vector<long long> starts = ring_starts();
  const std::string kind = ring_kind();
  {
    std::lock_guard lock(g_shown.mu);
    g_shown.app = &app;
    g_shown.kind = kind;
  }
  const std::string name = kind == "alert" ? "Alert " : kind == "call" ? "Call " : "Class ";
  // Each ring is measured on its own window: a new ring replaces the card before it, so the
  // window of the previous class must not count as this class's.
  std::uint64_t previous = ql::shell::ring_window_generation();
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::string want_title = name + std::to_string(k + 1);
    if (kind != "class") {
      while (wall_ms() < starts[k]) std::this_thread::sleep_for(5ms);
      starts[k] = wall_ms();
      if (auto state = shell->app_state()) arrive(*state, kind, k);
    }
    // The class start on this process's monotonic clock, read beside the wall clock it is given in.
    const long long start_mono = mono_ms() - (wall_ms() - starts[k]);
    std::optional<json> page;
    RingMap window;
    // The card's corner on the screen, watched from the moment its window is shown.
    std::unique_ptr<ql::e2e::ScreenWatch> screen;
    // Probe the ring window built after the previous ring's, and take the report whose title
    // is this class's.
    (void)wait_for_event("the ring page's report for " + want_title, [&] {
      const RingMap seen = last_ring_map();
      if (!screen) screen = take_shown_watch(previous);
      if (seen.generation > previous) window = seen;
      if (ql::shell::ring_window_generation() > previous && app.has_window("ring")) app.eval("ring", ql::e2e::with_page_wait(kRingProbe));
      std::this_thread::sleep_for(30ms);
      std::lock_guard lock(r->mu);
      for (const auto& p : r->pages) {
        const std::string text = p.value("title", "");
        // "Class 1" must not match "Class 10": the name ends the subtitle's part or the text.
        for (std::size_t at = text.find(want_title); at != std::string::npos; at = text.find(want_title, at + 1)) {
          const std::size_t end = at + want_title.size();
          if (end == text.size() || !std::isdigit(static_cast<unsigned char>(text[end]))) page = p;
        }
      }
      return page.has_value() && window.seen_at > 0;
    }, 1ms);
    if (window.generation > previous) previous = window.generation;
    const ql::e2e::ScreenVerdict shown = screen ? screen->stop() : ql::e2e::ScreenVerdict{};
    if (!page) {
      say({{"stage", "ring"}, {"index", k}, {"error", "no ring page reported for " + want_title}});
      continue;
    }
    json line = *page;
    line["stage"] = "ring";
    line["index"] = k;
    line["startAt"] = starts[k];
    // The window's stamps, all on this process's monotonic clock.
    line["startMono"] = start_mono;
    line["mappedMono"] = window.at;
    line["seenMono"] = window.seen_at;
    line["drawnMono"] = window.drawn_at;
    line["mappedAt"] = {window.x, window.y};
    line["mappedShown"] = window.shown_at_map;
    line["seenPos"] = {window.seen_x, window.seen_y};
    // The same moment on the wall clock the page's own figures use.
    const long long seen_wall = window.seen_at > 0 ? starts[k] + (window.seen_at - start_mono) : 0;
    line["windowSeenAt"] = seen_wall;
    line["screen"] = {{"frames", shown.frames}, {"emptyFrames", shown.empty_frames}, {"emptyAt", shown.first_empty_at},
                      {"emptyColour", shown.empty_colour}, {"cardAt", shown.first_card_at},
                      {"noCardAt", shown.before_card_at}};
    if (page->contains("paintedAt") && (*page)["paintedAt"].is_number()) {
      const long long painted = (*page)["paintedAt"].get<long long>();
      line["delayMs"] = painted - starts[k];
      // On screen means both: the window mapped and its card painted.
      if (seen_wall > 0) line["shownMs"] = std::max(painted, seen_wall) - starts[k];
    }
    // For the screen probe's run: the card leaves once the probe has taken it in, so that the
    // screen shows what was behind it again before the next ring (the last class stays for "Join").
    if (const char* close = std::getenv("QL_E2E_RING_CLOSE_MS"); close && (kind != "class" || k + 1 < starts.size())) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::atoll(close)));
      app.eval("ring", "document.querySelector('.r-x') && document.querySelector('.r-x').click();");
    }
    say(line);
  }
  if (kind != "class") {
    // The unforeseen rings are measured only; the answer is the class ring's test.
    if (dir) (void)wait_for_event("the screenshot of the ring (ring-shot-done)", [&] { return flag_exists(dir, "ring-shot-done"); }, 250ms);
    app.post([&app] { app.quit(0); });
    return;
  }
  // The last ring is still up: the run takes its screenshot, then "Join" is pressed.
  if (dir) (void)wait_for_event("the screenshot of the ring (ring-shot-done)", [&] { return flag_exists(dir, "ring-shot-done"); }, 250ms);
  const bool had_window = app.has_window("ring");
  std::string ringing_key;
  if (auto state = shell->app_state()) {
    if (auto p = state->current_ring.copy()) ringing_key = p->key.value_or("");
  }
  app.eval("ring", "document.querySelector('[data-act=\"join\"]').click();");
  (void)wait_for_event("the main window's navigation to the class after \"Join\"", [&] { return r->joined_seen.load(); });
  // The answer closes the card 150 ms later; a loaded machine may take longer to get there.
  (void)wait_for_event("the ring window to close after \"Join\"", [&] { return !app.has_window("ring"); });
  std::string target;
  {
    std::lock_guard lock(r->mu);
    target = r->join_target;
  }
  say({{"stage", "joined"}, {"hadRing", had_window}, {"url", target}, {"ringClosed", !app.has_window("ring")},
       {"mainVisible", app.is_visible("main")}});
  // The acknowledgement reaches the server before the program ends.
  if (dir && !ringing_key.empty()) {
    (void)wait_for_event("the academy's acknowledgement that the ring of " + ringing_key + " was shown",
                         [&] { return academy_acks(dir, "ring", "shown", ringing_key) > 0; });
  }
  app.post([&app] { app.quit(0); });
}

// ---- turns scenario (QL_E2E_RING_KIND=turns): rings that meet another card. A parent's two
// children's classes start in the same second (QL_E2E_RING_STARTS holds that moment) while an
// academy call rings, and an urgent alert arrives during the call: the call keeps the card and
// the academy hears of no class. An emergency announcement then comes over the call and is cleared
// while the call's corner is read from the screen. Then each card goes in turn (the call declined, the alert,
// which goes before the classes, dismissed, the first class declined, the second left to time
// out) and the next comes; last, a call nobody answers passes its expiry. At each step the run takes a screenshot: the driver asks by
// creating QL_E2E_DIR/shot-<name>.want and waits for <name>.done.

int academy_acks(const char* dir, const std::string& kind, const std::string& event, const std::string& key) {
  return dir ? ql::e2e::academy_acks(std::filesystem::path(dir) / "academy.log", kind, event, key) : -1;
}

struct Turns {
  App& app;
  ql::state::AppState& state;
  std::shared_ptr<RingDriver> r;
  const char* dir;

  // What the card holds: "call <id>", "class <key>", "alert <key>", or "" for no card.
  std::string card() const {
    const auto p = state.current_ring.copy();
    if (!p) return "";
    if (p->type == "admin_call") return "call " + std::to_string(p->call_id.value_or(0));
    return p->type + " " + p->key.value_or("");
  }
  std::vector<std::string> line() const {
    std::vector<std::string> out;
    for (const auto& w : state.waiting_rings.copy()) out.push_back(w.payload.type + " " + w.payload.key.value_or(""));
    return out;
  }
  bool wait_for(const std::string& what, const std::function<bool()>& done) const {
    return wait_for_event(what, done, std::chrono::milliseconds(20));
  }
  // The card shows `want` and its page has drawn it with its sound playing: the probe's report
  // for a window built after `after`.
  json painted(const std::string& want, std::uint64_t after) {
    return report(want, [&] { return ql::shell::ring_window_generation() > after; }, ql::e2e::with_page_wait(kRingProbe));
  }
  // The page of the card on screen says how it stands now.
  json standing(const std::string& want) {
    return report(want, [] { return true; }, kCardNow);
  }
  json report(const std::string& want, const std::function<bool()>& ready, const std::string& probe) {
    std::optional<json> page;
    std::size_t seen = 0;
    {
      std::lock_guard lock(r->mu);
      seen = r->pages.size();
    }
    (void)wait_for_event("the ring page's report of " + want, [&] {
      if (card() == want && ready() && app.has_window("ring")) app.eval("ring", probe);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      std::lock_guard lock(r->mu);
      if (r->pages.size() > seen) page = r->pages.back();
      return page.has_value();
    }, std::chrono::milliseconds(1));
    json out = page.value_or(json{{"error", "no page report"}});
    out["card"] = card();
    return out;
  }
  void shoot(const std::string& name) const {
    if (!dir) return;
    const std::filesystem::path want = std::filesystem::path(dir) / ("shot-" + name + ".want");
    { std::ofstream(want) << name; }
    (void)wait_for_event("the screenshot " + name + " (" + name + ".done)",
                         [&] { return flag_exists(dir, (name + ".done").c_str()); }, std::chrono::milliseconds(250));
  }
  // Presses a button of the card on screen until the card holds something else.
  bool press(const std::string& act) {
    const std::string before = card();
    const std::string click = "(() => { const b = document.querySelector('[data-act=\"" + act + "\"]'); if (b) b.click(); })();";
    return wait_for("the card to change from " + before + " after \"" + act + "\" was pressed", [&] {
      if (card() != before) return true;
      app.eval("ring", click);
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      return card() != before;
    });
  }
  int acks(const std::string& kind, const std::string& event, const std::string& key = "") const {
    return academy_acks(dir, kind, event, key);
  }
};

void drive_turns(App& app, std::shared_ptr<RingDriver> r, ql::shell::Shell* shell) {
  using namespace std::chrono_literals;
  auto state = shell->app_state();
  const std::vector<long long> starts = ring_starts();
  if (!state || starts.empty()) {
    say({{"stage", "turns"}, {"error", "no state or no class start"}});
    app.post([&app] { app.quit(1); });
    return;
  }
  Turns t{app, *state, r, std::getenv("QL_E2E_DIR")};
  // Once the program is up (however long a loaded machine takes), the call rings first.
  while (wall_ms() < starts[0]) std::this_thread::sleep_for(10ms);
  std::uint64_t generation = ql::shell::ring_window_generation();
  academy_changes(*state, [](json& feed) {
    feed["call"] = {{"id", 7001}, {"status", "ringing"}, {"media", "audio"}, {"from", "Front office (example)"},
                    {"expires_at", iso_in(120000)}, {"accept_path", "/meeting/7001"}};
  });
  say({{"stage", "turns-call"}, {"page", t.painted("call 7001", generation)}});
  generation = ql::shell::ring_window_generation();
  // The academy moves both children's classes to start in the next whole second, together;
  // two seconds later an urgent alert arrives.
  const long long together = (wall_ms() / 1000 + 2) * 1000;
  academy_changes(*state, [together](json& feed) {
    for (auto& s : feed["sessions"]) {
      s["starts_at"] = iso_in(together - wall_ms());
      s["ends_at"] = iso_in(together - wall_ms() + 45 * 60000);
    }
  });
  while (wall_ms() < together + 2000) std::this_thread::sleep_for(10ms);
  academy_changes(*state, [](json& feed) {
    feed["alerts"].push_back({{"id", "e2e-alert-1"}, {"type", "safety"}, {"severity", "critical"},
                              {"title", "Phone number shared in class (example)"},
                              {"body", "A student posted a phone number"}, {"created_at", iso_in(0)}});
  });
  (void)t.wait_for("both classes and the alert waiting behind the call", [&] { return t.line().size() >= 3; });
  // A wrong "shown" would have reached the academy by now.
  std::this_thread::sleep_for(2s);
  say({{"stage", "turns-held"}, {"card", t.card()}, {"line", t.line()}, {"classesShown", t.acks("ring", "shown")},
       {"alertsShown", t.acks("alert", "shown")}, {"newCard", ql::shell::ring_window_generation() != generation}});
  t.shoot("1-call-holds-three");

  // An emergency announcement comes over the call, stays a while and is cleared by the academy:
  // the call keeps its card beside it, drawn, never an empty box. Its corner is read from the
  // screen from before the announcement until a few seconds after it has gone.
  std::unique_ptr<ql::e2e::ScreenWatch> corner = watch_card_corner(app, "call");
  academy_changes(*state, [](json& feed) {
    feed["alerts"].push_back({{"id", "e2e-emergency-1"}, {"type", "emergency"}, {"severity", "critical"},
                              {"title", "School closed today (example)"}, {"body", "Classes move online"},
                              {"created_at", iso_in(0)}, {"emergency_id", 4201}});
  });
  const bool announced = t.wait_for("the announcement on screen", [&] { return app.is_visible("emergency"); });
  std::this_thread::sleep_for(8s);
  t.shoot("1a-announcement-beside-call");
  academy_changes(*state, [](json& feed) {
    feed["alerts"].push_back({{"id", "e2e-emergency-1-clear"}, {"type", "emergency_clear"}, {"severity", "info"},
                              {"title", "All clear (example)"}, {"body", "The school is open again"},
                              {"created_at", iso_in(0)}, {"emergency_id", 4201}});
  });
  const bool cleared = t.wait_for("the announcement to go", [&] { return !app.has_window("emergency"); });
  std::this_thread::sleep_for(3s);
  const ql::e2e::ScreenVerdict beside = corner ? corner->stop() : ql::e2e::ScreenVerdict{};
  say({{"stage", "turns-announcement"}, {"announced", announced}, {"cleared", cleared}, {"page", t.standing("call 7001")},
       {"card", t.card()},
       {"line", t.line()}, {"newCard", ql::shell::ring_window_generation() != generation},
       {"screen", {{"frames", beside.frames}, {"emptyFrames", beside.empty_frames}, {"emptyAt", beside.first_empty_at},
                   {"emptyColour", beside.empty_colour}}}});

  // The call is declined: the urgent alert rings first, though it came after both classes, as
  // it would take a class's card.
  const bool declined = t.press("decline");
  say({{"stage", "turns-alert"}, {"pressed", declined}, {"page", t.painted("alert e2e-alert-1", generation)},
       {"line", t.line()}});
  generation = ql::shell::ring_window_generation();
  t.shoot("2-alert");
  // The alert is dismissed: the first class rings.
  const bool dismissed = t.press("dismiss");
  say({{"stage", "turns-first"}, {"pressed", dismissed}, {"page", t.painted("class c900-e2e", generation)},
       {"line", t.line()}});
  generation = ql::shell::ring_window_generation();
  t.shoot("3-first-class");
  // The first class is declined: the second rings.
  const bool first_declined = t.press("decline");
  say({{"stage", "turns-second"}, {"pressed", first_declined}, {"page", t.painted("class c901-e2e", generation)},
       {"line", t.line()}});
  generation = ql::shell::ring_window_generation();
  t.shoot("4-second-class");
  // Nobody answers the second: it times out and is told as missed.
  const bool timed_out = t.wait_for("the second class's card to time out", [&] { return t.card().empty(); });
  (void)t.wait_for("the ring window to close after the time-out", [&] { return !app.has_window("ring"); });
  say({{"stage", "turns-missed"}, {"timedOut", timed_out}, {"line", t.line()}});
  std::this_thread::sleep_for(1500ms);  // the missed-class notice shows
  t.shoot("5-missed-class");

  // A call nobody answers, which expires four seconds after it comes: before its card's own
  // countdown (five seconds at the least) ends, so the academy's end of it comes first.
  academy_changes(*state, [](json& feed) {
    feed["call"] = {{"id", 7002}, {"status", "ringing"}, {"media", "video"}, {"from", "Principal's office (example)"},
                    {"expires_at", iso_in(4000)}, {"accept_path", "/meeting/7002"}};
  });
  // It lasts four seconds: seen on the card, not waited for to be drawn.
  const bool seen = t.wait_for("call 7002 on the card", [&] { return t.card() == "call 7002"; });
  say({{"stage", "turns-expiring"}, {"dismissed", dismissed}, {"seen", seen}});
  t.shoot("6-expiring-call");
  const bool ended = t.wait_for("the expired call to leave the card", [&] { return t.card().empty(); });
  std::this_thread::sleep_for(1500ms);
  t.shoot("7-missed-call");
  // The last acknowledgements reach the academy; then a second one of any would have too.
  (void)t.wait_for("the academy's acknowledgements: two classes and the alert shown, a class declined and one "
                   "missed, two calls ringing",
                   [&] {
                     return t.acks("ring", "shown") >= 2 && t.acks("alert", "shown", "e2e-alert-1") >= 1 &&
                            t.acks("ring", "declined") >= 1 && t.acks("ring", "missed") >= 1 &&
                            t.acks("call", "ringing") >= 2;
                   });
  std::this_thread::sleep_for(1500ms);
  say({{"stage", "turns-done"}, {"ended", ended}, {"card", t.card()}, {"line", t.line()},
       {"classesShown", t.acks("ring", "shown")}, {"alertsShown", t.acks("alert", "shown", "e2e-alert-1")},
       {"announcementAcks", t.acks("alert", "shown", "e2e-emergency-1") + t.acks("alert", "shown", "e2e-emergency-1-clear")},
       {"classesMissed", t.acks("ring", "missed")}, {"classesDeclined", t.acks("ring", "declined")},
       {"callsRinging", t.acks("call", "ringing")}});
  app.post([&app] { app.quit(0); });
}

// ---- ends scenario (QL_E2E_RING_KIND=ends): the program ends while a class waits behind a call,
// and the account signs out and in while one waits. Three starts on the same data folder, the
// phase in QL_E2E_ENDS_PHASE; the run ends the first two from outside once the driver has
// created QL_E2E_DIR/ends-<phase>-held.
//  1: a call rings, two classes starting now wait behind it; ended by SIGKILL, the call still in
//     the feed. While the program is down the academy cancels the first of them (the run
//     changes the feed it serves, not the program's cache).
//  2: at the next start the cancelled class is told as cancelled once the academy's first answer
//     is in, never rung; the other rings. A second call takes its card (it waits again, shown),
//     and a class whose time to ring ends three seconds later comes and waits, never shown;
//     ended by SIGTERM, and started again once that class's time to ring is over.
//  3: the first class rings again and is declined; the second is told as missed, once. Then a
//     class waits behind a third call while the account signs out and back in: it rings.

// The scheduler's file on disk names the ring as nobody's answered yet.
bool unanswered_on_disk(const std::string& key) {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (!data) return false;
  const std::string text = read_text(std::filesystem::path(data) / "com.quillora.desktop" / "scheduler.json");
  return text.find("\"key\": \"ring:" + key + "\"") != std::string::npos;
}

bool logged(const std::string& text) {
  const auto path = ql::state::log_file_path();
  return path && read_text(*path).find(text) != std::string::npos;
}

void academy_call(ql::state::AppState& state, int id) {
  academy_changes(state, [id](json& feed) {
    feed["call"] = {{"id", id}, {"status", "ringing"}, {"media", "audio"}, {"from", "Front office (example)"},
                    {"expires_at", iso_in(600000)}, {"accept_path", "/meeting/" + std::to_string(id)}};
  });
  ql::state::save_feed_cache(state);
}

// Puts the class of that key at `start` (ms of the wall clock), as the academy moves it; the
// cache is written as the poll that brings it writes it, so the next start reads it.
void class_at(ql::state::AppState& state, const std::string& key, long long start) {
  academy_changes(state, [&key, start](json& feed) {
    for (auto& s : feed["sessions"]) {
      if (s.value("key", "") != key) continue;
      s["starts_at"] = iso_in(start - wall_ms());
      s["ends_at"] = iso_in(start - wall_ms() + 45 * 60000);
    }
  });
  ql::state::save_feed_cache(state);
}

void drive_ends(App& app, std::shared_ptr<RingDriver> r, ql::shell::Shell* shell) {
  using namespace std::chrono_literals;
  auto state = shell->app_state();
  const char* dir = std::getenv("QL_E2E_DIR");
  const char* phase_text = std::getenv("QL_E2E_ENDS_PHASE");
  const std::string phase = phase_text ? phase_text : "";
  if (!state || !dir || !shell->services()) {
    say({{"stage", "ends"}, {"error", "no state, folder or services"}});
    app.post([&app] { app.quit(1); });
    return;
  }
  Turns t{app, *state, r, dir};
  const auto held = [&](json report) {
    report["card"] = t.card();
    report["line"] = t.line();
    say(report);
    std::ofstream(std::filesystem::path(dir) / ("ends-" + phase + "-held")) << "1";
    // Ended from outside from here on.
    const char* patience = std::getenv("QL_WAIT_SECONDS");
    std::this_thread::sleep_for(std::chrono::seconds(patience ? std::atoll(patience) : 600));
  };
  // The program has taken in its feed.
  (void)t.wait_for("the cached feed", [&] { return state->feed_cache.with([](const auto& c) { return c.feed.has_value(); }); });
  std::uint64_t generation = ql::shell::ring_window_generation();
  // The start's first poll may be on its way with the academy's feed from before a change made
  // now, and would take the change back out of the cache (a call "ended by the academy"): the
  // academy changes nothing until that poll has been taken in.
  const auto synced = [&] { return state->feed_cache.with([](const auto& c) { return c.last_sync; }); };
  const auto synced_before = synced();
  (void)t.wait_for("the first poll of this start", [&] { return synced() != synced_before; });

  if (phase == "1") {
    academy_call(*state, 7101);
    const json call = t.painted("call 7101", generation);
    // The class the academy cancels while the program is down waits first.
    class_at(*state, "c903-e2e", wall_ms() - 1000);
    (void)t.wait_for("class c903-e2e waiting behind the call", [&] { return t.line().size() == 1; });
    class_at(*state, "c900-e2e", wall_ms() - 1000);
    // The log line comes after the line and the scheduler's file (the ring's thread writes it once
    // the card's thread has answered): the run's check of it must not race the SIGKILL.
    const bool waits = t.wait_for("classes c903-e2e and c900-e2e waiting behind the call, written down as unanswered "
                                  "and logged",
                                  [&] {
                                    return t.line().size() == 2 && unanswered_on_disk("c903-e2e") &&
                                           unanswered_on_disk("c900-e2e") && logged("class ring c903-e2e waits") &&
                                           logged("class ring c900-e2e waits");
                                  });
    held({{"stage", "ends-1-held"}, {"call", call}, {"waits", waits}});
    return;
  }
  if (phase == "2") {
    const json rang = t.painted("class c900-e2e", generation);
    generation = ql::shell::ring_window_generation();
    say({{"stage", "ends-2-rang"}, {"page", rang}, {"classesShown", t.acks("ring", "shown")},
         {"cancelledLogged", logged("class ring c903-e2e not back: the class was cancelled")}});
    t.shoot("1-class-after-sigkill");
    academy_call(*state, 7102);
    (void)t.wait_for("call 7102 on the card", [&] { return t.card() == "call 7102"; });
    // Three seconds are left of its time to ring: it rings now, behind the call.
    const long long start = wall_ms() - 597000;
    class_at(*state, "c901-e2e", start);
    const bool waits = t.wait_for("both classes waiting behind the call, written down as unanswered", [&] {
      return t.line().size() == 2 && unanswered_on_disk("c900-e2e") && unanswered_on_disk("c901-e2e");
    });
    std::ofstream(std::filesystem::path(dir) / "ends-ring-time-over") << (start + 600000);
    held({{"stage", "ends-2-held"}, {"waits", waits}});
    return;
  }
  // Phase 3.
  const json back = t.painted("class c900-e2e", generation);
  generation = ql::shell::ring_window_generation();
  say({{"stage", "ends-3-back"}, {"page", back}, {"line", t.line()}});
  t.shoot("2-class-after-sigterm");
  const bool declined = t.press("decline");
  const bool told = t.wait_for("the academy told of the missed class c901-e2e",
                               [&] { return academy_acks(dir, "ring", "missed", "c901-e2e") >= 1; });
  std::this_thread::sleep_for(1500ms);  // the notice shows; a second one would have come by now
  t.shoot("3-missed");
  say({{"stage", "ends-3-told"}, {"declined", declined}, {"told", told}, {"card", t.card()}, {"line", t.line()},
       {"missedAcks", academy_acks(dir, "ring", "missed", "c901-e2e")}});

  // Sign-out and in while a class waits behind a call.
  academy_call(*state, 7103);
  (void)t.wait_for("call 7103 on the card", [&] { return t.card() == "call 7103"; });
  class_at(*state, "c902-e2e", wall_ms() - 1000);
  const bool waits = t.wait_for("class c902-e2e waiting behind the call", [&] { return t.line().size() == 1; });
  const std::string token = state->device_token.copy().value_or("");
  ql::state::local_sign_out(*state, *shell->services(), ql::state::kSignOutByUser);
  const bool out = t.wait_for("the card gone with the account", [&] { return t.card().empty() && !app.has_window("ring"); });
  generation = ql::shell::ring_window_generation();
  // The same account pairs again (as the browser sign-in ends): its token, then its first poll.
  state->install.with([](ql::state::Install& i) { i.paired = true; });
  ql::state::save_install(*state);
  (void)ql::state::start_new_account(*state, token);
  state->wake_poller.signal();
  const json again = t.painted("class c902-e2e", generation);
  say({{"stage", "ends-3-signed-in-again"}, {"waits", waits}, {"signedOut", out}, {"page", again}});
  t.shoot("4-class-after-sign-in");
  (void)t.press("decline");
  (void)t.wait_for("the academy's acknowledgements of the three classes",
                   [&] { return t.acks("ring", "declined") >= 2; });
  std::this_thread::sleep_for(1500ms);
  say({{"stage", "ends-done"}, {"shownC900", academy_acks(dir, "ring", "shown", "c900-e2e")},
       {"shownC901", academy_acks(dir, "ring", "shown", "c901-e2e")},
       {"missedC901", academy_acks(dir, "ring", "missed", "c901-e2e")},
       {"shownC902", academy_acks(dir, "ring", "shown", "c902-e2e")},
       {"declinedC902", academy_acks(dir, "ring", "declined", "c902-e2e")},
       {"heardC903", academy_acks(dir, "ring", "shown", "c903-e2e") + academy_acks(dir, "ring", "missed", "c903-e2e") +
                         academy_acks(dir, "ring", "declined", "c903-e2e")}});
  app.post([&app] { app.quit(0); });
}

// ---- views scenario (QL_E2E_VIEWS=1): the device check with WebKit's mock capture devices,
// then a PDF put into the offline store and opened in the offline viewer. Each stage reports
// what the page shows; QL_E2E_DIR/<stage>-shot-done tells the driver the run took its picture.

// Waits for both capture chips of the device check to leave "checking" and reports them.
constexpr const char* kDeviceCheckProbe = R"js(
(async () => {
  if (window.__qlE2eDc || typeof window.__QL_IPC__ !== "object") return;
  window.__qlE2eDc = true;
  const report = (extra) => window.__QL_IPC__.invoke("e2e_report", Object.assign({ stage: "views-device-check", hash: location.hash }, extra));
  const chip = (w) => { const c = document.querySelector(`[data-state="${w}"] .chip`); return c ? { state: c.dataset.chip, text: c.textContent } : null; };
  // Chips first, then the device lists and the first picture: each arrives a step later.
  const filled = () => ["camera", "mic", "speaker"].every((k) => {
    const sel = document.querySelector(`[data-dev="${k}"]`);
    return sel && sel.options.length && sel.options[0].textContent !== "Checking…";
  });
  const pictured = () => { const v = document.querySelector(".preview video"); return !!v && v.videoWidth > 0; };
  const done = () => ["camera", "mic"].every((w) => chip(w) && chip(w).state !== "wait") && filled() && pictured();
  await QL_PAGE_WAIT(done);
  const video = document.querySelector(".preview video");
  const lists = {};
  for (const k of ["camera", "mic", "speaker"]) {
    const sel = document.querySelector(`[data-dev="${k}"]`);
    lists[k] = sel ? Array.from(sel.options).map((o) => o.textContent) : null;
  }
  await report({
    camera: chip("camera"), mic: chip("mic"), lists,
    videoShown: !!video && !video.hidden, videoWidth: video ? video.videoWidth : 0,
    speakerNote: !!document.querySelector("[data-speaker-note]:not([hidden])"),
  });
})();
)js";

// Stores a one-page PDF through the offline store, opens it in the viewer and reports the frame.
constexpr const char* kOfflinePdfProbe = R"js(
(async () => {
  if (window.__qlE2ePdf || typeof window.__QL_IPC__ !== "object") return;
  window.__qlE2ePdf = true;
  const report = (extra) => window.__QL_IPC__.invoke("e2e_report", Object.assign({ stage: "views-offline-pdf" }, extra));
  const objs = ["<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 420 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>", "",
    "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"];
  const text = "BT /F1 18 Tf 30 110 Td (Offline worksheet - end-to-end) Tj ET";
  objs[3] = `<< /Length ${text.length} >>\nstream\n${text}\nendstream`;
  let pdf = "%PDF-1.4\n";
  const offsets = [];
  objs.forEach((o, i) => { offsets.push(pdf.length); pdf += `${i + 1} 0 obj\n${o}\nendobj\n`; });
  const xref = pdf.length;
  pdf += `xref\n0 ${objs.length + 1}\n0000000000 65535 f \n` + offsets.map((n) => `${String(n).padStart(10, "0")} 00000 n \n`).join("");
  pdf += `trailer\n<< /Size ${objs.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  let list;
  try {
    list = await window.__QL_IPC__.invoke("offline_store", { name: "worksheet.pdf", title: "worksheet", dataB64: btoa(pdf) });
  } catch (e) {
    await report({ error: "offline_store: " + String(e) });
    return;
  }
  const entry = (list.entries || []).find((e) => e.fileName === "worksheet.pdf");
  if (!entry) { await report({ error: "not listed", list }); return; }
  location.hash = "#/offline?id=" + encodeURIComponent(entry.id);
  let frame = null;
  await QL_PAGE_WAIT(() => (frame = document.querySelector(".vbody iframe.frame")));
  if (!frame) { await report({ error: "no frame", body: document.querySelector("#view") ? document.querySelector("#view").innerText : "" }); return; }
  // The engine shows the file with its own PDF viewer: the frame's document becomes the
  // viewer's host page around the file.
  let host = "";
  await QL_PAGE_WAIT(() => {
    try { host = frame.contentDocument ? frame.contentDocument.documentElement.outerHTML : ""; } catch (e) { host = "cross-origin"; }
    return /webkit-pdfjs-viewer:/.test(host);
  });
  const loaded = /webkit-pdfjs-viewer:/.test(host);
  const inner = { host: host.slice(0, 300) };
  await report({ kind: entry.kind, mime: entry.mime, size: entry.size, src: frame.src.slice(0, 5), loaded, inner, hash: location.hash });
})();
)js";

void drive_views(App& app, std::shared_ptr<Driver> d) {
  using namespace std::chrono_literals;
  const char* dir = std::getenv("QL_E2E_DIR");
  (void)wait_for_event(
      "the local page's report",
      [&] {
        if (d->local_done || d->stop) return true;
        app.eval("main", local_probe());
        return false;
      },
      500ms);
  if (!d->local_done) {
    say({{"stage", "views-device-check"}, {"error", "the local page never reported"}});
    app.post([&app] { app.quit(1); });
    return;
  }
  app.post([&app] { app.navigate("main", "ql-app://localhost/index.html#/device-check"); });
  std::this_thread::sleep_for(1500ms);
  // The run notes each report it has seen (<stage>-reported) and each screenshot it took.
  (void)wait_for_event(
      "the run to see the device check's report (device-check-reported)",
      [&] {
        if (d->stop || !dir || flag_exists(dir, "device-check-reported")) return true;
        app.eval("main", ql::e2e::with_page_wait(kDeviceCheckProbe));
        return false;
      },
      1000ms);
  if (dir) (void)wait_for_event("the screenshot of the device check (device-check-shot-done)", [&] { return flag_exists(dir, "device-check-shot-done"); }, 250ms);
  app.post([&app] { app.navigate("main", "ql-app://localhost/index.html#/offline"); });
  std::this_thread::sleep_for(1000ms);
  (void)wait_for_event(
      "the run to see the offline viewer's report (offline-pdf-reported)",
      [&] {
        if (d->stop || !dir || flag_exists(dir, "offline-pdf-reported")) return true;
        app.eval("main", ql::e2e::with_page_wait(kOfflinePdfProbe));
        return false;
      },
      1000ms);
  if (dir) (void)wait_for_event("the screenshot of the offline viewer (offline-pdf-shot-done)", [&] { return flag_exists(dir, "offline-pdf-shot-done"); }, 250ms);
  app.post([&app] { app.quit(0); });
}

}  // namespace

int main(int argc, char** argv) {
  ql::platform::choose_engine_painting();  // as the program's own entry does
  std::vector<std::string> args(argv, argv + argc);
  const bool journey = ql::e2e::journey_mode();
  if (journey) ql::e2e::journey_prepare();
  auto driver = std::make_shared<Driver>();
  if (std::getenv("QL_E2E_RING")) g_ring = std::make_shared<RingDriver>();
  ql::shell::Shell* shell_ptr = nullptr;
  auto configure = [&shell_ptr, journey](ql::shell::Shell& shell) {
    shell_ptr = &shell;
    if (journey) {
      ql::e2e::journey_configure(shell);
      return;
    }
    // The update round trip: the test's download server and the key its packages are signed with.
    if (const char* endpoint = std::getenv("QL_E2E_UPDATE_ENDPOINT")) {
      const char* key = std::getenv("QL_E2E_UPDATE_PUBKEY");
      shell.set_updater_config([endpoint = std::string(endpoint), key = std::string(key ? key : "")](
                                   ql::shell::UpdaterConfig& config) {
        config.endpoint = endpoint;
        config.pubkey = key;
      });
    }
    if (const char* server = std::getenv("QL_E2E_SERVER")) {
      ql::server::HttpClientOptions options;
      options.base_address = server;
      shell.set_http_options(options);
    }
    // This driver's own hook stands in for the program's decision (and for the browser): the main
    // window loads the fake academy's and the remote test pages wherever they are served.
    shell.set_top_documents_rule(false);
  };
  ql::shell::run(
      std::move(args),
      [driver, &shell_ptr, journey](ql::platform::RunConfig rc) {
        if (journey) ql::e2e::journey_run_config(rc);
        auto handler = rc.command_handler;
        rc.command_handler = [handler, driver](ql::platform::Invocation call) {
          if (call.command != kReportCommand) return handler(std::move(call));
          if (ql::e2e::journey_report(call.args) || ql::e2e::deaths_report(call.args)) {
            // taken by the journey
          } else if (call.args.value("stage", "") == "ring-page" && g_ring) {
            std::lock_guard lock(g_ring->mu);
            g_ring->pages.push_back(call.args);
          } else {
            say(call.args);
          }
          if (call.args.value("stage", "") == "local") driver->local_done = true;
          if (call.args.value("stage", "") == "onboarding") driver->onboarding_done = true;
          call.reply->ok(nullptr);
          return true;
        };
        auto access = rc.command_access;
        rc.command_access = [access](std::string_view label, std::string_view command) {
          return ((label == "main" || label == "ring" || label == "emergency") && command == kReportCommand) ||
                 access(label, command);
        };
        auto setup = rc.setup;
        rc.setup = [setup, driver, &shell_ptr, journey](App& app) -> ql::Result<void> {
          auto r = setup(app);
          if (!r) return r;
          if (journey) {
            ql::e2e::journey_setup(app, *shell_ptr);
            return {};
          }
          app.on_navigation(
              [&app, driver, &shell_ptr](const std::string& label, const ql::platform::NavigationRequest& req) {
                // The driver stands in for the main window's decision only: every other window
                // (ring, emergency, side) keeps the program's own, so these runs hold it to it.
                if (label != "main") return ql::shell::on_navigation_request(shell_ptr->navigation(), label, req);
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
          if (std::getenv("QL_E2E_VIEWS")) {
            // WebKit's stand-in camera and microphone, on top of the program's settings. Only before
            // the main window's first page has started: switched on later, WebKit 2.50 never
            // answers the page's device requests.
            auto settings = ql::shell::webview_settings();
            settings.mock_capture_devices = true;
            app.apply_webview_settings("main", settings);
          }
          if (ql::e2e::deaths_mode()) {
            ql::e2e::deaths_setup(app, *shell_ptr);
          } else if (g_ring) {
            g_signal_add_emission_hook(g_signal_lookup("map-event", GTK_TYPE_WIDGET), 0, on_any_map, nullptr, nullptr);
            g_signal_add_emission_hook(g_signal_lookup("show", GTK_TYPE_WIDGET), 0, on_any_show, nullptr, nullptr);
            g_signal_add_emission_hook(g_signal_lookup("configure-event", GTK_TYPE_WIDGET), 0, on_any_configure, nullptr, nullptr);
            // The view's content manager type exists once WebKit is loaded, which the program is built on.
            if (const GType manager = g_type_from_name("WebKitUserContentManager")) {
              g_signal_add_emission_hook(g_signal_lookup("script-message-received", manager), 0, on_any_drawn, nullptr, nullptr);
            }
            if (ring_kind() == "turns") {
              std::thread([&app, &shell_ptr] { drive_turns(app, g_ring, shell_ptr); }).detach();
            } else if (ring_kind() == "ends") {
              std::thread([&app, &shell_ptr] { drive_ends(app, g_ring, shell_ptr); }).detach();
            } else {
              std::thread([&app, &shell_ptr] { drive_ring(app, g_ring, shell_ptr); }).detach();
            }
          } else if (std::getenv("QL_E2E_VIEWS")) {
            std::thread([&app, driver] { drive_views(app, driver); }).detach();
          } else {
            std::thread([&app, driver] { drive(app, driver); }).detach();
          }
          return {};
        };
        return ql::platform::gtk::run(std::move(rc));
      },
      configure);
}
