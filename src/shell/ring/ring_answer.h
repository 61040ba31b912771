#pragma once
// The answer to a ring card or an announcement, carried out once however it comes: the page's
// own button, the window manager's close, or the shell's deadline in the page's place. Below
// both the ring commands and the ring watch, which each answer through it.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/ring/ring_payload.h"
#include "core/url/url.h"
#include "src/platform/app.h"
#include "src/server/action_dispatcher.h"
#include "src/state/app_state.h"

namespace ql::shell {

inline constexpr std::chrono::milliseconds kAnswerCloseDelay{150};
inline constexpr std::chrono::milliseconds kTimeoutCloseDelay{400};

// What an answer does beyond the state. The program's own goes to the navigation helpers, the
// system opener, notifications and the server's acknowledgement and decline tasks; tests record.
class RingEffects {
 public:
  virtual ~RingEffects() = default;
  // InApp addresses load in the main window, payment and foreign ones go to the browser.
  virtual void open_url_in_app(const url::Url& address) = 0;
  // Straight to the system's browser (an alert's "open on web").
  virtual void open_outside(const url::Url& address) = 0;
  // A route of the local interface in the main window.
  virtual void navigate(const std::string& route) = 0;
  virtual void queue_ack(nlohmann::json item) = 0;
  virtual void decline_call(std::uint64_t call_id) = 0;
  virtual void show_notification(const std::string& title, const std::string& body) = 0;
  virtual bool in_quiet_hours() = 0;
  // The language of the texts shown ("en" or "ur").
  virtual std::string language() { return "en"; }
  // The name of the class with that session key (and of the child whose class it is), as the
  // feed or the history knows it; empty when neither does.
  virtual server::ClassName class_name(const std::string& /*key*/) { return {}; }
  // A card or the announcement has gone, however it went: a class ring it pushed aside may
  // ring again (or the person hears why it cannot).
  virtual void card_gone() = 0;
};

// Jobs that run once, each on its own short-lived thread, after a delay. Destroying the object
// cancels the waits that have not ended and joins every thread, so nothing outlives its owner.
class DelayedJobs {
 public:
  DelayedJobs() = default;
  ~DelayedJobs();
  DelayedJobs(const DelayedJobs&) = delete;
  DelayedJobs& operator=(const DelayedJobs&) = delete;

  // False when the thread cannot be started; the job is then dropped.
  bool after(std::chrono::milliseconds delay, std::function<void()> job);

 private:
  struct Job {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::mutex mu_;
  std::list<Job> jobs_;
};

// The announcement key that may be acknowledged: 36 bytes of digits, a–f, A–F and "-".
bool emergency_key_qualifies(const std::optional<std::string>& key);

// The ring card's answer as ring_action gives it for the "ring" window, without asking who
// calls: the page's own, or the shell's in the page's place (a time-out the page did not give).
// False when no ring was held (answered already). Main thread.
bool answer_ring_card(platform::App& app, state::AppState& state, RingEffects& effects, DelayedJobs& delayed,
                      std::string_view outcome, bool camera = false);

// The announcement's answer as ring_action gives it for the "emergency" window: its window
// closes, an acknowledgement goes when the key qualifies. False when none was held. Main thread.
bool answer_emergency_card(platform::App& app, state::AppState& state, RingEffects& effects,
                           std::string_view outcome);

// The window manager asks to close the "ring" or "emergency" window (Alt+F4, the title bar):
// that is the card's own close, answered as its × and Escape answer ("dismiss" for an alert,
// "decline" for a class ring or an academy call), never as a missed ring; an announcement is
// dropped unacknowledged. A window whose payload was already taken (the close after an
// answer) and every other label: nothing. Main thread.
void ring_window_close_requested(state::AppState& state, RingEffects& effects, std::string_view label);

// How the log names a ring: a test ring is never taken for a real one, and a real one by what
// it rang for (the class's session key, the call's or the alert's identifier).
std::string ring_name(const ring::RingPayload& p);

}  // namespace ql::shell
