#pragma once
// The shell's only ways to point the main window somewhere or to hand an address to the system:
// bring the main window forward, show a route of the local interface, load an address in the
// main webview, and open what does not belong in the app with the system's handler (through the
// platform opener, never a shell: the address is page-controlled).
//
// Main thread. Every operation does nothing when the main window does not exist, and window
// failures are ignored. Other threads post a job that calls these.
#include <optional>
#include <string>
#include <string_view>

#include "core/policy/policy.h"
#include "core/url/url.h"
#include "src/platform/app.h"
#include "src/state/app_state.h"

namespace ql::shell {

// The payments notice's texts (keys of the interface's text tables).
inline constexpr std::string_view kPaymentNoticeTitle = "n_payments";
inline constexpr std::string_view kPaymentNoticeBody = "n_payments_body";

// The main interface's address for a route: the stored base address (or the local page when
// none is stored) with the path "/index.html", no query, and the route as its fragment without
// leading "#" characters.
std::string main_route_address(const std::optional<url::Url>& base, std::string_view route);

// "/device-check", or "/device-check?join=" + the address in form encoding.
std::string device_check_route(const std::optional<std::string>& join_url);

// Un-minimises, shows and focuses the main window.
void focus_main_window(platform::App& app);

// Loads the address in the main webview (through the navigation hook like any other load),
// then brings the window forward.
void navigate_url(platform::App& app, const std::string& url);

// Shows a route of the local interface ("/settings", "#/home?welcome=1") in the main window.
void navigate(platform::App& app, state::AppState& state, std::string_view route);

// Hands the address to the system's default handler when its scheme is tel, http, https or
// mailto (anything else is dropped); a payment page also gets the payments notice.
void open_outside(platform::App& app, const url::Url& url, policy::LinkVerdict verdict);

// InApp: navigate_url; Payment and External: open_outside; AppPage and Blocked: nothing.
void open_url_in_app(platform::App& app, const url::Url& url);

// The local interface's page for an academy page that could not be loaded: what failed, Retry
// and Home, in the interface's language (the query's "url" is the address that failed).
inline constexpr std::string_view kLoadFailedRoute = "/load-failed";

// The route that replaces an academy page of the main window that failed to load; nothing for
// anything else (another window, the local interface itself, a foreign address), which is left
// to the engine.
std::optional<std::string> load_failed_route(const std::string& label, const platform::LoadFailure& failure);

// After a pairing: the welcome route, or the sign-in page with the pairing error code.
void go_home_welcome(platform::App& app, state::AppState& state);
void show_pairing_error(platform::App& app, state::AppState& state, std::string_view code);

}  // namespace ql::shell
