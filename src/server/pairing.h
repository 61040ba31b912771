#pragma once
// Browser sign-in and device pairing. The main window opens the web application's connect
// page with the challenge of a fresh verifier; the web application sends back a quillora:
// link with a one-time code; the code and the verifier are exchanged for this device's token.
//
// The verifier waits in the state as the pending sign-in for at most 600 seconds on the
// monotonic clock, and the first pairing link takes it, whatever the outcome: a code can be
// used once, and a link arriving without a fresh sign-in behind it is refused as expired.
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/links/links.h"

namespace ql::state {
class AppState;
class ShellServices;
}  // namespace ql::state

namespace ql::server {

inline constexpr std::string_view kConnectPath = "/desktop/connect";
inline constexpr std::string_view kPairPath = "/desktop/v1/pair";
inline constexpr std::chrono::seconds kSignInValidity{600};
inline constexpr std::string_view kDeviceNameBase = "Linux PC";
inline constexpr std::size_t kDeviceHostChars = 40;
inline constexpr std::size_t kDeviceNameChars = 80;

// The running program as pairing sees it. The state and the shell outlive every task and job
// that holds a copy of this handle.
struct PairingApp {
  state::AppState* state = nullptr;
  state::ShellServices* shell = nullptr;
  // Runs a short task on a worker thread (the exchange blocks on the network); false when the
  // task was dropped.
  std::function<bool(std::function<void()>)> spawn;
};

// Main thread: a new pending sign-in (replacing any earlier one), then the connect page with
// its challenge, the platform and the install identifier in the main window.
void begin_pairing(const PairingApp& app);

// The first argument that starts with "quillora:" and parses as an app link.
std::optional<links::DeepLink> find_app_link(const std::vector<std::string>& args);

// A second launch of the program: its app link is handled here, otherwise the main window
// comes to the front. The working folder plays no part.
void on_second_instance(const PairingApp& app, const std::vector<std::string>& args,
                        const std::filesystem::path& cwd);

// Open: the address in the main window; Home: "/home"; Paired: takes the pending sign-in and,
// when it is younger than 600 s, shows "/signin?state=connecting" and starts the exchange as a
// task; otherwise "/signin?error=expired" and the code is dropped.
void handle_app_link(const PairingApp& app, const links::DeepLink& link);

// The exchange itself (blocking; a worker thread). Its outcome reaches the user through the
// main window's route ("/home?welcome=1" or "/signin?error=<code>") and the state event.
// A computer paired with another account is signed out locally first, so none of that
// account's history, lists or offline files stays behind; a failure changes nothing stored.
void complete_pairing(const PairingApp& app, const std::string& code, const std::string& verifier);

// "Linux PC (<host>)": the host is COMPUTERNAME when set and not blank, else the host name,
// trimmed and cut to 40 characters; "Linux PC" when neither gives one.
std::string device_name_from(std::optional<std::string_view> computer_name, std::string_view host_name);
// The rule above with this computer's environment and host name.
std::string device_name();

// Main-thread jobs posted by the navigation guard.
std::function<void()> begin_pairing_task(PairingApp app);
std::function<void()> dispatch_link_task(PairingApp app, links::DeepLink link);
std::function<void()> navigate_route_task(PairingApp app, std::string route);

}  // namespace ql::server
