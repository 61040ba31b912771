#pragma once
// The ring windows' commands (their payload, and the user's answer, carried out in ring_answer)
// and the test rings that show built-in examples through the same windows.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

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
#include "src/shell/ring/ring_answer.h"
#include "src/state/app_state.h"
#include "src/state/shell_services.h"

namespace ql::shell {

// Keys of the interface's text tables (ui/js/i18n.js) for the missed-ring notifications.
inline constexpr std::string_view kMissedClassTitle = "n_missed_class";
inline constexpr std::string_view kMissedCallTitle = "n_missed_call";
inline constexpr std::uint64_t kMaxTestRingDelaySec = 30;
inline constexpr std::chrono::seconds kTrayDemoDelay{10};

// The calling window's payload as the page reads it, or null; "forbidden" for any window but
// "ring" and "emergency" or a page off the local origin. The payload stays stored.
Result<nlohmann::json> ring_payload_answer(platform::App& app, state::AppState& state, std::string_view label);

// Carries out the user's answer once: the first action of a window takes its payload, a
// second finds nothing and answers null. Main thread. Always null except for "forbidden".
Result<nlohmann::json> ring_action(platform::App& app, state::AppState& state, RingEffects& effects,
                                   DelayedJobs& delayed, std::string_view label, std::string_view outcome,
                                   bool camera);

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
