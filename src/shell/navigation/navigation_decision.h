#pragma once
// Where the main and side webviews may go, and what the shell does with what remote pages ask of
// it through quillora: addresses. Every navigation of the two webviews, every new-window request
// and every permission request of their pages is decided here; nothing a page loads reaches the
// command bridge or starts a program other than the user's browser, mail or phone handler.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/history.h"
#include "core/policy/policy.h"
#include "core/time/instant.h"
#include "core/url/url.h"
#include "src/platform/app.h"
#include "src/server/pairing.h"
#include "src/shell/navigation/remote_scripts.h"
#include "src/state/app_state.h"
#include "src/state/shell_services.h"

namespace ql::shell {

inline constexpr std::string_view kSideWindow = "side";
inline constexpr std::string_view kSideWindowTitle = "Quillora";

// ---- small rules

// The first query pair named `key`, form-decoded ("+" is a space); none when no pair has it.
std::optional<std::string> query_param(const url::Url& url, std::string_view key);
// The nine sign-in paths, each matching itself or itself followed by "/".
bool is_sign_in_path(std::string_view path);
// The device-check reason of a request: "join" when absent or holding anything but ASCII
// letters, digits, "-" and "_"; an empty value stays empty.
std::string device_check_reason(const std::optional<std::string>& value);

// ---- attendance

struct AttendanceTarget {
  bool by_session = true;  // "/classroom/<session>"; false: "/desktop/ring/<class>/join"
  std::uint64_t id = 0;
};
std::optional<AttendanceTarget> attendance_target(std::string_view path);
// Marks every item of that identifier whose window (start − 900 s … end + 600 s, end defaulting
// to start + 3,600 s) holds `now` and that has no join time yet. Returns how many were marked.
std::size_t mark_attendance(std::vector<history::Item>& items, const AttendanceTarget& target, time::Instant now);

// ---- webview permissions

// The origins whose requests are answered from the table: the policy's media origins, then the
// local interface's own origin.
std::vector<std::string> permission_origins(const policy::Policy& policy);
// The table's answer for a listed origin, deny for every other origin. Origins compare as their
// ASCII serialisation, exactly.
bool permission_allowed(const std::vector<std::string>& origins, std::string_view origin,
                        platform::PermissionKind kind);
// Whether `address` (a page's address or an origin) is on the app host itself, over https, with
// the port the app host names (none: the default one).
bool on_academy_origin(std::string_view address, std::string_view app_host);
bool on_academy_origin(const url::Url& address, std::string_view app_host);
// Screen capture goes on only from an https page of the app host itself.
bool screen_capture_allowed(std::string_view page_url, std::string_view app_host);
// The answer to one request of a page in the main or side window. WebKitGTK does not say which
// frame asked, so camera, microphone, clipboard reading and screen capture go only to a page in
// which no frame of another origin has loaded: such a frame may be the one asking.
bool permission_granted(const std::vector<std::string>& origins, std::string_view app_host,
                        const platform::PermissionRequest& request);

// ---- navigation

// What the decisions need of the running program. Everything outlives the hooks.
struct NavigationEnv {
  platform::App* app = nullptr;
  state::AppState* state = nullptr;
  state::ShellServices* shell = nullptr;
  server::PairingApp pairing;
  const policy::Policy* policy = nullptr;
  // The scripts the main and side webviews run at document start in their top frame.
  std::vector<platform::InitScript> remote_init_scripts;
};

// The decision for one navigation of the main (is_main) or side webview: true loads it. Acts
// on quillora: requests, sends foreign and payment addresses to the browser, keeps the local
// interface to its two entry paths, and for pages of the app applies the live-page flag,
// attendance and the pairing that follows a browser sign-in.
bool decide_navigation(const NavigationEnv& env, const url::Url& url, bool is_main);

// Whether a navigation may move the main or side window, or hand its address to the browser,
// without being a person's own: a person's click or key press, the program's own load and steps
// back (the bar's Back among them), reloads, or a document of the academy's origin (as the Referer
// names it). A redirect hop is its chain's: the click or Referer of its start, else only a hop of
// the top frame's own chain. A step through history from a page is not (the engine runs a frame's
// history.go(n) on the whole page's history and says not who asked). As browsers keep a frame of
// another site from moving the top page without a person's click, a navigation begun by one (or
// by a document that does not say whose it is) moves nothing here; with a click it is judged as
// the person's own.
bool navigation_may_act(const NavigationEnv& env, const platform::NavigationRequest& request);

// The platform's navigation hook. WebKit asks when a navigation starts (for every frame, without
// saying which), when a frame's document answers, and tells when the top frame was kept from an
// address (Stopped: a foreign host kept out by the window's top-document rule before any request
// left, or an address of another scheme). So: a person's click on a foreign address goes to the
// browser at once; quillora:, mail and phone are acted on only when the top frame itself asked
// (a Stopped report that names another frame is dropped and logged);
// the top frame's answer gets the full decision as a second line; an answer that would become a
// download goes on only from the academy, and one from elsewhere (a frame's) is dropped: a
// person's click on it went to the browser when it started. An academy address that `navigation_may_act` refuses is
// refused when it starts, whichever frame it is for, and a foreign one when the top frame's rule
// stops it; each with a log line. Windows other than main and side load their own local pages and
// nothing else.
bool on_navigation_request(const NavigationEnv& env, const std::string& label,
                           const platform::NavigationRequest& request);

// What the bar in an academy page of the main or side window (its own script world) asks of the
// program; the answer goes back to it. Only from a page of the academy's origin: "state" answers
// bar_state (whether the program is online, as the local interface's top bar shows it, and
// whether the academy signed this computer out, as its strip shows it); "home" shows the local
// interface's home; "back" steps the window back through its history as the program's own move; "save" (with "url" and "title") records the pending save of a savable
// address, which its download then completes; "signin" shows the local interface's sign-in page
// as its own "Sign in again" does, while the academy's sign-out holds (else it answers false).
// The bar asks for the actions only on a person's click, and the page's own scripts cannot reach
// it: the program's quillora: addresses record no save.
inline constexpr std::string_view kSignInAgainRoute = "/signin?signedout=1";
nlohmann::json on_bar_message(const NavigationEnv& env, const std::string& label, const platform::WorldMessage& message);
// Tells the bar in the main and side windows what its strips show.
void show_state_in_bars(platform::App& app, const BarState& state);

// The product token in the user agent (once), developer extras off, the context menu kept.
platform::WebviewSettings webview_settings();
void customize_webview(platform::App& app, std::string_view label);

// ---- new windows and the side window

// What to build the side window with; `init_scripts` are the remote init scripts, `app_host` the
// only host its top frame may load pages from.
platform::WindowSpec side_window_spec(std::string url, std::vector<platform::InitScript> init_scripts,
                                      std::string app_host);

// Whether a new-window request may act at all, whatever its address: open an academy page in the
// program or hand a foreign or payment address to the system browser. A person's click may, from
// any frame. Without one, only the academy's own documents in the main window may (its top page,
// and frames of its origin, which can drive the top page anyway); a frame of another origin, or
// one that does not say whose it is, needs the click: an academy address it names could move the
// main window anywhere in the academy, or answer with a redirect the main window would then follow
// to the browser. In the side window every request without a click is a frame's: the top page's
// own window.open and new-window links are turned into navigations of the window by the guard
// script, and decided as those.
bool new_window_may_act(const NavigationEnv& env, const std::string& label, const platform::NewWindowRequest& request);

// The platform's new-window hook (the backend never opens a native pop-up). A request that
// `new_window_may_act` refuses is dropped and logged. Otherwise, from the main window, app pages
// open in the main window, or in the side window while a class page is open there (the flag
// read now, not when the posted job runs); from the side window they replace its page. Foreign
// and payment addresses go to the browser. Any other window opens nothing.
void on_new_window_request(const NavigationEnv& env, const std::string& label, const platform::NewWindowRequest& request);
// Main thread: the address in the main window (not live) or in the side window, built on
// first use and brought forward.
void open_in_side_window(const NavigationEnv& env, const std::string& url, bool live);

// ---- downloads

class OfflineStore;

// The download hook of the main and side windows (the backend cancels what this refuses, so
// nothing is saved unasked). A download asked from anywhere but the academy goes to the browser
// when a document of the academy's origin asked for it, else it is dropped with a log line (a
// person's click on such an address reached the browser when its navigation started).
// From the academy: into the offline store when it is the one a pending save asked for, else
// into the Downloads folder under a name of its own, not executable, with a notification naming
// the file; an academy address that answered from another host goes to the browser instead.
std::optional<platform::DownloadRedirect> decide_download(const NavigationEnv& env, OfflineStore& store,
                                                          const std::string& label,
                                                          const platform::DownloadRequest& request);

// Sets the navigation, new-window and permission hooks of the app (before its windows exist).
// `env` must outlive the app's loop.
void install_navigation_hooks(platform::App& app, const NavigationEnv& env);

}  // namespace ql::shell
