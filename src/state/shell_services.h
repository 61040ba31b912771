#pragma once
// What the state and server code need from the desktop shell: main-thread jobs, the windows
// and their navigation, state events, notifications, the update flow, the credential store and
// the clock. The shell implements it once; tests use a fake. Every call may come from any
// thread unless it says otherwise.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/ring/ring_payload.h"
#include "core/time/clock.h"
#include "src/platform/services.h"

namespace ql::state {

class ShellServices {
 public:
  virtual ~ShellServices() = default;

  // Queues a job on the main thread's event loop, run in posting order. False when the loop
  // is gone and the job was dropped; callers ignore that.
  virtual bool post_main(std::function<void()> job) = 0;

  // Sends an event to every local-origin page (the state event among them); failures ignored.
  virtual void emit_event(const std::string& name, const nlohmann::json& payload) = 0;

  // ---- windows (main thread)
  // Un-minimises, shows and focuses the main window when it exists.
  virtual void focus_main_window() = 0;
  // Loads an absolute address in the main window (when it exists), then focuses it.
  virtual void navigate_url(const std::string& url) = 0;
  // A route of the local interface ("/home", "/signin?error=expired") as the main window's
  // fragment, then focuses it.
  virtual void navigate(const std::string& route) = 0;
  // Normalises the payload, records it as the current ring and shows the ring window. Nothing
  // when it opened; kRingWaits when a real ring was put in the waiting line instead (it goes on
  // the card once the cards before it have gone); else why not ("busy with a call" for a test
  // ring over a call).
  virtual std::optional<std::string> open_ring_window(ring::RingPayload payload) = 0;
  virtual std::optional<std::string> open_emergency_window(ring::RingPayload payload) = 0;
  // A class card may ring soon (true: its ring is near, or it may ring again when it goes
  // live), or that is over (false): the shell may keep what opening a ring window needs ready
  // meanwhile, so the card appears at the moment. Only changes are told. Doing nothing is
  // correct, only slower.
  virtual void prepare_ring_window(bool /*soon*/) {}
  // The card of the class ring that comes next, built unseen ahead of its minute; nullopt: none.
  virtual void prepare_ring_card(std::optional<ring::RingPayload> /*payload*/) {}
  // Destroys the ring window and forgets the current ring.
  virtual void close_ring_window() = 0;
  // Closes the window with that label when it exists; errors ignored.
  virtual void close_window(const std::string& label) = 0;
  // Clears the cookies, caches and site storage of that window's webview profile; failures
  // ignored. Device sign-out uses it so the academy's web session goes with the pairing.
  virtual void clear_browsing_data(const std::string& window_label) = 0;
  // Sets every open window's screen-capture protection to the current rule's value.
  virtual void apply_capture_protection() = 0;
  // The program's own texts (the tray menu, the bar put into the academy's pages, notifications)
  // follow the settings' language from now on. Main thread.
  virtual void apply_language() {}

  // ---- other services
  // A desktop notification; a missing notification daemon is ignored.
  virtual void show_notification(const std::string& title, const std::string& body) = 0;
  // Starts one pass of the update flow as its own task; its result is dropped.
  virtual void start_update() = 0;
  // The update flow's status object (status, version, notes, checkedAt, busy).
  virtual nlohmann::json update_status_json() = 0;
  // Whether start at login is switched on, asked anew each time; false when the facility
  // reports an error.
  virtual bool autostart_enabled() = 0;
  // Whether the desktop shows the tray icon (a tray host is present).
  virtual bool tray_shown() { return true; }

  virtual platform::Secrets& secrets() = 0;
  virtual const time::Clock& clock() = 0;
};

// What open_ring_window answers for a ring that waits for the card on screen to go.
inline constexpr std::string_view kRingWaits = "waiting for the card on screen";

// The two navigation jobs the server code posts, and their routes.
inline constexpr std::string_view kWelcomeRoute = "/home?welcome=1";
inline constexpr std::string_view kPairingErrorRoute = "/signin?error=";
inline void go_home_welcome(ShellServices& shell) { shell.navigate(std::string(kWelcomeRoute)); }
inline void show_pairing_error(ShellServices& shell, const std::string& code) {
  shell.navigate(std::string(kPairingErrorRoute) + code);
}

}  // namespace ql::state
