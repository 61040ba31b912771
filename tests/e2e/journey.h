#pragma once
// The journeys of the end-to-end build (tests/e2e/journeys.sh): the real program pointed at the
// fake academy server as its app host over HTTPS, driven the way a person uses it. The driver
// runs on its own thread, acts through the pages (clicks, the bridge) and the program's own
// hooks, and prints what it sees as "E2E <json>" lines; the script checks them afterwards.
//
// Variables of the run: QL_E2E_JOURNEY (the phase: "first" for a new user's first day,
// "restart" for the next start of the same profile, "soak" for the fault run, "bench" for the
// start-up and idle figures of bench/startup.sh), QL_E2E_APP_HOST
// ("127.0.0.1:<port>"), QL_E2E_CERTS (the folder with the server's ca.pem and cert.pem),
// QL_E2E_FEED (the feed file the server serves and the driver rewrites as the day goes on),
// QL_E2E_PAGES (the academy's pages and class files), QL_E2E_DIR (the run's folder) and
// QL_E2E_SHOTS (where screenshots go).
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "src/platform/app.h"
#include "src/platform/run_config.h"
#include "src/shell/app/run.h"

namespace ql::state {
class AppState;
}

namespace ql::e2e {

// Page code (inside an async function): waits until the page's last change is on screen, its
// fonts in, its entrance animations over and a frame showing that gone out. A fixed pause before
// a screenshot came out blank on a loaded machine. A hidden window draws no frames: the wait ends
// after two seconds whatever happens.
inline constexpr const char* kAwaitPainted =
    "await Promise.race([(async () => {"
    " await document.fonts.ready;"
    " await Promise.all(document.getAnimations()"
    "   .filter((a) => a.effect && a.effect.getComputedTiming().endTime !== Infinity)"
    "   .map((a) => a.finished.catch(() => {})));"
    " await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));"
    " })(), new Promise((r) => setTimeout(r, 2000))]);";

// One "E2E <json>" line on standard output.
void say(const nlohmann::json& line);

// How long a wait for an event may last: QL_WAIT_SECONDS, 600 s unless set. It ends only a wait
// for an event that never comes; a fixed few seconds failed runs of a right program on a loaded
// machine, where a page that takes a second on an idle one took minutes.
std::chrono::milliseconds patience();

// Asks `done` every `step` until it holds, and then answers true. When patience() passes first it
// prints an "E2E" line {"stage":"gave-up","waitedFor":what} (the scripts fail on one) and the
// same to standard error, and answers false. `done` may act as well as look (ask again, press).
bool wait_for_event(const std::string& what, const std::function<bool()>& done,
                    std::chrono::milliseconds step = std::chrono::milliseconds(100));

// How many acknowledgements of that kind and event (and key or id, when given) the fake academy's
// request log `log` holds.
int academy_acks(const std::filesystem::path& log, const std::string& kind, const std::string& event,
                 const std::string& key = "");

// The whole file, or "" when it cannot be read.
std::string read_text(const std::filesystem::path& path);
// The academy changes its day: `change` edits the feed it serves (QL_E2E_DIR/feed.json, which a
// later poll brings) and the cached feed takes the same call, alerts and classes, as the poll that
// stores it would; then the scheduler is woken as after that poll. A run that moves a class to a
// moment of its own choosing is not at the mercy of how long a loaded machine took to get there.
void academy_changes(state::AppState& state, const std::function<void(nlohmann::json&)>& change);
// The moment that many milliseconds from now, as the academy writes times.
std::string iso_in(long long ms_from_now);

// Page code with each QL_PAGE_WAIT in it replaced by an async function (ok) => boolean that asks
// ok() (which may be async) every 100 ms until it holds, true then, or false once patience()
// has passed, and each QL_PATIENCE_MS by patience() in milliseconds. Every script the journeys
// run in a page goes through it.
std::string with_page_wait(std::string js);

// True when this run is a journey (QL_E2E_JOURNEY set).
bool journey_mode();

// Before anything reads the policy: the academy's host becomes QL_E2E_APP_HOST.
void journey_prepare();
// The HTTP client's address and trusted roots.
void journey_configure(shell::Shell& shell);
// The recording opener (stands in for the system's handlers) and the server's certificate.
void journey_run_config(platform::RunConfig& rc);
// After the program's setup: the hooks the driver watches through, then the driver's thread.
void journey_setup(platform::App& app, shell::Shell& shell);
// A report of a page script; true when the journey took it.
bool journey_report(const nlohmann::json& args);

}  // namespace ql::e2e
