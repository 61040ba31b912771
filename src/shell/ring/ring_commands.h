#pragma once
// What the ring windows ask of the native side (their payload, and the user's answer) and the
// test rings that show built-in examples through the same windows.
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
#include "core/time/clock.h"
#include "core/url/url.h"
#include "src/platform/app.h"
#include "src/server/action_dispatcher.h"
#include "src/server/executor.h"
#include "src/shell/bridge/dispatcher.h"
#include "src/shell/bridge/managed.h"
#include "src/state/app_state.h"
#include "src/state/shell_services.h"

namespace ql::shell {

// Keys of the interface's text tables (ui/js/i18n.js) for the missed-ring notifications.
inline constexpr std::string_view kMissedClassTitle = "n_missed_class";
inline constexpr std::string_view kMissedCallTitle = "n_missed_call";
inline constexpr std::chrono::milliseconds kAnswerCloseDelay{150};
inline constexpr std::chrono::milliseconds kTimeoutCloseDelay{400};
inline constexpr std::uint64_t kMaxTestRingDelaySec = 30;
inline constexpr std::chrono::seconds kTrayDemoDelay{10};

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

// The calling window's payload as the page reads it, or null; "forbidden" for any window but
// "ring" and "emergency" or a page off the local origin. The payload stays stored.
Result<nlohmann::json> ring_payload_answer(platform::App& app, state::AppState& state, std::string_view label);

// Carries out the user's answer once: the first action of a window takes its payload, a
// second finds nothing and answers null. Main thread. Always null except for "forbidden".
Result<nlohmann::json> ring_action(platform::App& app, state::AppState& state, RingEffects& effects,
                                   DelayedJobs& delayed, std::string_view label, std::string_view outcome,
                                   bool camera);

// The ring card's answer as ring_action gives it for the "ring" window, without asking who
// calls: the page's own, or the shell's in the page's place (a time-out the page did not give).
// False when no ring was held (answered already). Main thread.
bool answer_ring_card(platform::App& app, state::AppState& state, RingEffects& effects, DelayedJobs& delayed,
                      std::string_view outcome, bool camera = false);

// The window manager asks to close the "ring" or "emergency" window (Alt+F4, the title bar):
// that is the card's own close, answered as its × and Escape answer ("dismiss" for an alert,
// "decline" for a class ring or an academy call), never as a missed ring; an announcement is
// dropped unacknowledged. A window whose payload was already taken (the close after an
// answer) and every other label: nothing. Main thread.
void ring_window_close_requested(state::AppState& state, RingEffects& effects, std::string_view label);

// What a test ring says besides its kind: the reader's language, and the class time its class
// example names (the moment it rings, as every screen shows a class time; none when empty).
struct ExampleText {
  std::string lang = "en";
  std::string time;
  std::string role;  // the feed's user role: the class example is the card of that role
};
// The language setting, the present moment as the class example shows it, and the role.
ExampleText example_text(state::AppState& state, const time::Clock& clock);

// The built-in examples: "alert", "emergency", "admin_call", anything else a class ring. They
// carry no call identifier and no key, so answering one sends nothing to the academy, and are
// marked `example`, so answering one opens nothing either.
ring::RingPayload example_ring_payload(std::string_view kind, const ExampleText& text = {});

// Shows the example of the kind: an announcement in the emergency window, everything else in
// the ring window (silent in quiet hours, except alerts). Nothing, or the opener's error text.
std::optional<std::string> show_test_ring(state::ShellServices& shell, std::string_view kind, bool quiet_hours,
                                          const ExampleText& text = {});

// The tray's delayed test ring: ten seconds on its own thread, then the class example on the
// main thread (never silent). Every test ring is logged as one, shown or not. False when the thread could not be started.
bool tray_demo_after_delay(DelayedJobs& delayed, state::ShellServices& shell, state::AppState& state);

// The program's effects: the shell services for the main window and notifications, the
// opener for the browser, the server code's tasks for acknowledgements and declines.
class AppRingEffects final : public RingEffects {
 public:
  AppRingEffects(platform::App& app, state::AppState& state, state::ShellServices& shell, server::Executor& executor,
                 const time::Clock& clock)
      : app_(app), state_(state), shell_(shell), executor_(executor), clock_(clock) {}
  void open_url_in_app(const url::Url& address) override;
  void open_outside(const url::Url& address) override;
  void navigate(const std::string& route) override;
  void queue_ack(nlohmann::json item) override;
  void decline_call(std::uint64_t call_id) override;
  void show_notification(const std::string& title, const std::string& body) override;
  bool in_quiet_hours() override;
  std::string language() override;
  server::ClassName class_name(const std::string& key) override;
  void card_gone() override;

 private:
  platform::App& app_;
  state::AppState& state_;
  state::ShellServices& shell_;
  server::Executor& executor_;
  const time::Clock& clock_;
};

// Everything the three ring commands share; lives as long as the dispatcher uses it.
struct RingRuntime {
  RingRuntime(state::AppState& st, state::ShellServices& sh, std::unique_ptr<RingEffects> fx)
      : state(st), shell(sh), effects(std::move(fx)) {
    after = [this](std::chrono::milliseconds delay, std::function<void()> job) {
      return delayed.after(delay, std::move(job));
    };
  }
  state::AppState& state;
  state::ShellServices& shell;
  std::unique_ptr<RingEffects> effects;
  // The timer a delayed test ring waits on: runs the job once after the delay, on its own
  // thread, never on a shared worker (tests record the delay instead). False when it cannot.
  std::function<bool(std::chrono::milliseconds, std::function<void()>)> after;
  // Last: its threads are joined before anything above goes away.
  DelayedJobs delayed;
};

// Installs ring_payload, ring_action and test_ring.
void install_ring_commands(Dispatcher& dispatcher, RingRuntime& runtime);
// The same for the running program: its runtime with the program's effects, kept alive by the
// managed records.
void install_ring_commands(Dispatcher& dispatcher, Managed& managed, platform::App& app, state::AppState& state,
                           state::ShellServices& shell, server::Executor& executor, const time::Clock& clock);

}  // namespace ql::shell
