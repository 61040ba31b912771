#include "tests/e2e/deaths.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <webkit2/webkit2.h>

#include "core/feed/feed.h"
#include "core/policy/policy.h"
#include "core/time/instant.h"
#include "src/shell/navigation/navigation_decision.h"
#include "src/shell/ring/ring_windows.h"
#include "src/state/app_state.h"
#include "tests/e2e/journey.h"
#include "tests/integration/proc_stat.h"

namespace ql::e2e {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

struct Proc {
  int pid = 0;
  unsigned long long started = 0;  // clock ticks after boot
  unsigned long long cpu = 0;      // clock ticks run, user and system
};

// The program's children WebKit runs under that name (the kernel keeps 15 characters of it).
std::vector<Proc> children_named(std::string_view name) {
  std::vector<Proc> out;
  const int self = ::getpid();
  for (const ql::testing::ProcStat& p : ql::testing::read_proc_stats()) {
    const auto& f = p.fields;
    // After the name: state, ppid, ... starttime is the 20th field from there.
    if (f.size() < 20 || std::atoi(f[1].c_str()) != self || p.comm.rfind(name.substr(0, 15), 0) != 0) continue;
    out.push_back({p.pid, std::stoull(f[19]), std::stoull(f[11]) + std::stoull(f[12])});
  }
  std::sort(out.begin(), out.end(), [](const Proc& a, const Proc& b) {
    return a.started != b.started ? a.started < b.started : a.pid < b.pid;
  });
  return out;
}

std::vector<Proc> web_processes() { return children_named("WebKitWebProcess"); }

std::set<int> pids(const std::vector<Proc>& procs) {
  std::set<int> out;
  for (const auto& p : procs) out.insert(p.pid);
  return out;
}

// The first web process that is not among `known`; 0 when none came.
int new_web_process(const std::set<int>& known, const std::string& what) {
  int found = 0;
  (void)wait_for_event(what, [&] {
    for (const auto& p : web_processes()) {
      if (!known.count(p.pid)) found = p.pid;
    }
    return found != 0;
  });
  return found;
}

// The same, where none may come: reported, not relied on.
int new_web_process_within(const std::set<int>& known, std::chrono::milliseconds within) {
  const auto end = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < end) {
    for (const auto& p : web_processes()) {
      if (!known.count(p.pid)) return p.pid;
    }
    std::this_thread::sleep_for(100ms);
  }
  return 0;
}

bool gone(int pid) {
  return wait_for_event("the killed process " + std::to_string(pid) + " to end", [pid] { return ::kill(pid, 0) != 0; });
}

struct Reports {
  std::mutex mu;
  std::vector<json> local;  // reports of the main window's local page
  std::vector<json> rings;  // reports of ring pages
};
Reports g_reports;

std::size_t count(std::vector<json> Reports::*which) {
  std::lock_guard lock(g_reports.mu);
  return (g_reports.*which).size();
}

// Reports the local page's address once it shows its screen, once per stage (TOKEN).
constexpr const char* kLocalProbe = R"js(
(async () => {
  if (window.__qlE2eDeaths === "TOKEN" || typeof window.__QL_IPC__ !== "object") return;
  window.__qlE2eDeaths = "TOKEN";
  await QL_PAGE_WAIT(() => document.body.innerText.trim());
  await window.__QL_IPC__.invoke("e2e_report", { stage: "deaths-local", href: location.href, text: document.body.innerText.slice(0, 80) });
})();
)js";

// Reports the ring card once its sound plays: its title and whether it rings.
constexpr const char* kRingProbe = R"js(
(() => {
  if (window.__qlE2eDeathsRing || typeof window.__QL_IPC__ !== "object") return;
  window.__qlE2eDeathsRing = true;
  const begun = Date.now();
  const look = () => {
    const a = document.querySelector("audio");
    const title = (document.getElementById("r-title") || {}).textContent || "";
    const sub = (document.getElementById("r-sub") || {}).textContent || "";
    const playing = !!a && !a.paused && a.currentTime > 0;
    // A sound that cannot play (its element's error) is reported once it is still there at the
    // next look: the page lets a failed element go when it hears of the error, a turn later.
    const failed = !!a && !!a.error && a === window.__qlE2eFailed;
    window.__qlE2eFailed = a && a.error ? a : null;
    if (playing || failed || Date.now() - begun > QL_PATIENCE_MS) {
      window.__QL_IPC__.invoke("e2e_report", { stage: "deaths-ring", title: title + " | " + sub, playing,
        countdown: (document.querySelector("[data-count], .r-count") || {}).textContent || "" }).catch(() => {});
      return;
    }
    setTimeout(look, 50);
  };
  look();
})();
)js";

void shot(const char* dir, const std::string& name) {
  if (!dir) return;
  std::ofstream(std::filesystem::path(dir) / ("shot-" + name)).put('\n');
  const auto done = std::filesystem::path(dir) / (name + "-shot-done");
  (void)wait_for_event("the screenshot " + name + " (" + name + "-shot-done)", [&] { return std::filesystem::exists(done); }, 250ms);
}

bool local_page_back(platform::App& app, std::size_t before, const std::string& stage) {
  std::string probe = with_page_wait(kLocalProbe);
  for (std::size_t at = probe.find("TOKEN"); at != std::string::npos; at = probe.find("TOKEN")) probe.replace(at, 5, stage);
  return wait_for_event(
      "the local page's report (" + stage + ")",
      [&] {
        if (count(&Reports::local) > before) return true;
        app.eval("main", probe);
        return false;
      },
      500ms);
}

// Waits for a ring card newer than `after` whose page reports; its report, or null.
json ring_report(platform::App& app, std::uint64_t after, const std::string& what) {
  const std::size_t before = count(&Reports::rings);
  json report = nullptr;
  (void)wait_for_event(what, [&] {
    if (shell::ring_window_generation() > after && app.has_window("ring")) app.eval("ring", with_page_wait(kRingProbe));
    std::this_thread::sleep_for(100ms);
    std::lock_guard lock(g_reports.mu);
    if (g_reports.rings.size() > before) report = g_reports.rings.back();
    return !report.is_null();
  }, 1ms);
  return report;
}

// The card's own process. Besides the main window's there are the spare and, with the next class
// near, that class's card built ahead, all of them still: the card's page is made to work for a
// while, and the process that ran for it is the card's.
int card_process(platform::App& app, int main_pid) {
  std::this_thread::sleep_for(2500ms);
  // The card took the spare: a new spare follows, however long a loaded machine takes to start it.
  (void)wait_for_event("a new spare page process beside the card's", [] { return web_processes().size() >= 3; });
  std::map<int, unsigned long long> before;
  for (const Proc& p : web_processes()) before[p.pid] = p.cpu;
  app.eval("ring", "{ const end = performance.now() + 800; while (performance.now() < end) {} }");
  std::this_thread::sleep_for(1500ms);
  int busiest = 0;
  unsigned long long most = 0;
  for (const Proc& p : web_processes()) {
    const auto was = before.find(p.pid);
    if (p.pid == main_pid || was == before.end() || p.cpu - was->second <= most) continue;
    most = p.cpu - was->second;
    busiest = p.pid;
  }
  // A tenth of a second at the least: the others only idle meanwhile.
  return most * 10 >= static_cast<unsigned long long>(::sysconf(_SC_CLK_TCK)) ? busiest : 0;
}

// The moment a card built ahead begins to load its page (the engine's "load-changed" of every
// view is watched): its page process, and any other but the main window's, is stopped, and the
// network process killed. Set up on the main thread; the test continues the processes.
struct LoadBegun {
  explicit LoadBegun(int main_pid) : main(main_pid) {}
  int main;
  std::atomic<bool> fired{false};
  std::vector<int> held;
  int network = 0;
  guint signal = 0;
  gulong hook = 0;

  void watch() {
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_VIEW));
    signal = g_signal_lookup("load-changed", WEBKIT_TYPE_WEB_VIEW);
    hook = g_signal_add_emission_hook(signal, 0, on_load, this, nullptr);
  }
  // Not fired: the hook goes before this does.
  void unwatch() {
    if (!fired) g_signal_remove_emission_hook(signal, hook);
  }
  static gboolean on_load(GSignalInvocationHint*, guint n, const GValue* values, gpointer data) {
    auto* self = static_cast<LoadBegun*>(data);
    if (n < 2 || g_value_get_enum(&values[1]) != WEBKIT_LOAD_STARTED) return TRUE;
    const gchar* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(g_value_get_object(&values[0])));
    if (!uri || std::string_view(uri) != shell::kRingPageUrl) return TRUE;
    for (const Proc& p : web_processes()) {
      if (p.pid == self->main) continue;
      ::kill(p.pid, SIGSTOP);
      self->held.push_back(p.pid);
    }
    const auto network = children_named("WebKitNetworkProcess");
    self->network = network.empty() ? 0 : network.front().pid;
    if (self->network) ::kill(self->network, SIGKILL);
    self->fired = true;
    return FALSE;  // once
  }
};

// Class `index` of the served day starts `lead_ms` from now (and lasts 45 minutes).
void move_class(state::AppState& state, std::size_t index, long long lead_ms) {
  academy_changes(state, [&](json& feed) {
    if (!feed.contains("sessions") || !feed["sessions"].is_array() || feed["sessions"].size() <= index) return;
    feed["sessions"][index]["starts_at"] = iso_in(lead_ms);
    feed["sessions"][index]["ends_at"] = iso_in(lead_ms + 45 * 60000);
  });
}

// Class 1 starts a minute or two away, close enough that the program keeps a spare page process
// for its card, but it must not ring before the stages that kill the spare and the main window's
// page are done, however long a loaded machine takes over them: until `done`, whenever its start
// comes within half a minute it is put off again.
class HoldClassBack {
 public:
  explicit HoldClassBack(state::AppState& state)
      : thread_([this, &state](std::stop_token stop) {
          while (!stop.stop_requested()) {
            const auto start = state.feed_cache.with([](state::FeedCache& c) -> std::optional<time::Instant> {
              if (!c.feed) return std::nullopt;
              for (const feed::Session& s : c.feed->sessions) {
                if (s.key == "c900-e2e") return s.starts_at;
              }
              return std::nullopt;
            });
            const auto now = time::from_system(std::chrono::system_clock::now());
            if (start && time::diff_seconds(*start, now) < 30) {
              move_class(state, 0, kHeldLeadMs);
              ++held_;
            }
            std::this_thread::sleep_for(500ms);
          }
        }) {}
  static constexpr long long kHeldLeadMs = 100000;
  int times_held() const { return held_; }
  void done() {
    thread_.request_stop();
    thread_.join();
  }

 private:
  std::atomic<int> held_{0};
  std::jthread thread_;
};

void drive(platform::App& app, shell::Shell* shell) {
  const char* dir = std::getenv("QL_E2E_DIR");
  const auto fail = [&app](const std::string& stage, const std::string& why) {
    say({{"stage", stage}, {"error", why}});
    app.post([&app] { app.quit(1); });
  };
  auto state = shell->app_state();
  if (!state) return fail("start", "no state");
  HoldClassBack hold(*state);
  if (!local_page_back(app, 0, "start")) return fail("deaths-local", "the local page never reported");
  const int first_main = web_processes().empty() ? 0 : web_processes().front().pid;

  // 1. The spare kept for the next card: the second web process, started a moment after.
  const int spare = new_web_process({first_main}, "the spare page process");
  if (!spare) return fail("spare", "no spare page process was started");
  // Past its start: WebKit itself stops the whole program when a process it is still starting
  // ends (the same goes for the side window's below).
  std::this_thread::sleep_for(4s);
  const std::set<int> before_spare_kill = pids(web_processes());
  ::kill(spare, SIGKILL);
  const bool spare_gone = gone(spare);
  std::this_thread::sleep_for(3s);
  const int next_spare = new_web_process(before_spare_kill, "a new spare page process");
  say({{"stage", "spare"}, {"killed", spare}, {"gone", spare_gone}, {"alive", app.has_window("main")},
       {"respawned", next_spare}});

  // 2. The main window's page (the local interface).
  const std::size_t locals = count(&Reports::local);
  const std::set<int> before_main_kill = pids(web_processes());
  ::kill(first_main, SIGKILL);
  const bool back = local_page_back(app, locals, "main");
  const int main_pid = new_web_process_within(before_main_kill, 2s);
  {
    std::lock_guard lock(g_reports.mu);
    say({{"stage", "main"}, {"killed", first_main}, {"reloaded", back}, {"newPid", main_pid},
         {"report", g_reports.local.empty() ? json() : g_reports.local.back()}});
  }
  shot(dir, "main");

  // 3. A ringing class card, twice: shown again in a new process, then ended as a missed ring.
  // Class 1 starts now, in a few seconds.
  hold.done();
  const std::uint64_t idle = shell::ring_window_generation();
  move_class(*state, 0, 8000);
  const json first_ring = ring_report(app, idle, "class 1's ring card");
  if (first_ring.is_null()) return fail("card-again", "class 1 never rang");
  const std::uint64_t first_generation = shell::ring_window_generation();
  const int card = card_process(app, main_pid);
  if (!card) return fail("card-again", "the card's process was not found");
  ::kill(card, SIGKILL);
  const json again = ring_report(app, first_generation, "class 1's card shown again after its process was killed");
  const std::uint64_t second_generation = shell::ring_window_generation();
  say({{"stage", "card-again"}, {"first", first_ring}, {"killed", card}, {"again", again},
       {"generations", {first_generation, second_generation}}});
  shot(dir, "card-again");
  const int card2 = card_process(app, main_pid);
  if (!card2) return fail("card-ended", "the second card's process was not found");
  ::kill(card2, SIGKILL);
  const bool card_gone = wait_for_event("the card to go after its process was killed again", [&] { return !app.has_window("ring"); });
  say({{"stage", "card-ended"}, {"killed", card2}, {"windowGone", card_gone},
       {"ringHeld", state && state->current_ring.copy().has_value()}});

  // 4. The side window's page (an academy page, whatever the engine made of it).
  const std::set<int> before_side = pids(web_processes());
  const std::string page = "https://" + policy::load_policy().app_host + "/classroom/901?live=1";
  (void)app.create_window(shell::side_window_spec(page, {}, policy::load_policy().app_host));
  const int side = new_web_process(before_side, "the side window's page process");
  std::this_thread::sleep_for(6s);
  if (side) ::kill(side, SIGKILL);
  std::string side_url;
  (void)wait_for_event("the short page (about:blank) in the side window", [&] {
    side_url = app.current_url("side").value_or("");
    return side_url == "about:blank";
  });
  say({{"stage", "side"}, {"killed", side}, {"url", side_url}});
  // Its short page comes in a new process, which has to start and paint first.
  std::this_thread::sleep_for(4s);
  shot(dir, "side");
  app.destroy("side");

  // 5. The network process, killed just as class 2's card, built ahead of its ring, begins to
  // load its page, with that page's process held still meanwhile so that the load is under way
  // across the end: the card loads all the same and rings, and the interface still answers.
  const std::uint64_t before_network = shell::ring_window_generation();
  LoadBegun begun{main_pid};
  (void)app.call_sync([&begun] { begun.watch(); });
  move_class(*state, 1, 20000);
  (void)wait_for_event("class 2's card, built ahead, to begin loading its page", [&] { return begun.fired.load(); });
  (void)app.call_sync([&begun] { begun.unwatch(); });
  const int net = begun.network;
  std::this_thread::sleep_for(1500ms);
  for (int pid : begun.held) ::kill(pid, SIGCONT);
  std::this_thread::sleep_for(2s);
  const std::size_t before_reload = count(&Reports::local);
  app.navigate("main", "ql-app://localhost/index.html#/settings");
  const bool reloaded = local_page_back(app, before_reload, "network");
  {
    std::lock_guard lock(g_reports.mu);
    say({{"stage", "network"}, {"killed", net}, {"reloaded", reloaded}, {"heldStill", begun.held.size()}, {"class1HeldBack", hold.times_held()},
         {"report", g_reports.local.empty() ? json() : g_reports.local.back()}});
  }
  const json second_ring = ring_report(app, before_network, "class 2's ring card after the network process was killed");
  say({{"stage", "ring-after"}, {"report", second_ring}});
  shot(dir, "ring-after");
  app.eval("ring", "document.querySelector('[data-act=\"decline\"]')?.click();");
  // The acknowledgement of the missed class reaches the server before the program ends.
  if (dir) {
    (void)wait_for_event("the academy's acknowledgement that class 1 was missed", [&] {
      return academy_acks(std::filesystem::path(dir) / "academy.log", "ring", "missed", "c900-e2e") > 0;
    }, 250ms);
  }
  app.post([&app] { app.quit(0); });
}

}  // namespace

bool deaths_mode() { return std::getenv("QL_E2E_DEATHS") != nullptr; }

void deaths_setup(platform::App& app, shell::Shell& shell) {
  std::thread([&app, &shell] { drive(app, &shell); }).detach();
}

bool deaths_report(const json& args) {
  if (!deaths_mode()) return false;
  const std::string stage = args.value("stage", "");
  std::lock_guard lock(g_reports.mu);
  if (stage == "deaths-local") {
    g_reports.local.push_back(args);
  } else if (stage == "deaths-ring") {
    g_reports.rings.push_back(args);
  } else {
    return false;
  }
  return true;
}

}  // namespace ql::e2e
