#pragma once
// Carries out the scheduler's moments on the main thread: notifications, the ring and
// emergency windows, closing a ring window whose call stopped, and the acknowledgements that
// tell the server what the user was shown. The user's notification switches and quiet hours
// take effect here.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/time/clock.h"
#include "core/time/instant.h"
#include "src/server/executor.h"
#include "src/server/schedule_action.h"

namespace ql::state {
class AppState;
class ShellServices;
}  // namespace ql::state

namespace ql::server {

// Keys of the interface's text tables (ui/js/i18n.js) for the texts the dispatcher shows or puts
// into payloads, in the user's language.
inline constexpr const char* kReminderTitle = "n_reminder";
inline constexpr const char* kReminderOneMinuteTitle = "n_reminder_one";
inline constexpr const char* kReminderNowTitle = "n_reminder_now";
inline constexpr const char* kClassStartingTitle = "ring_starting";
inline constexpr const char* kMissedTitle = "n_missed_class";
inline constexpr const char* kAcademyCallingTitle = "rc_calling";
inline constexpr const char* kCallNote = "rc_call_note";
// The chips of announcements and urgent alerts: the card's own texts, in the reader's language.
inline constexpr const char* kEmergencyLabel = "ring_emergency";
inline constexpr const char* kUrgentAlertLabel = "ring_urgent";
inline constexpr const char* kEmergencyFallbackPath = "/notifications";
inline constexpr const char* kCriticalFallbackPath = "/admin";

// The acknowledgement, quiet-hours and clock-text services the dispatcher relies on.
class DispatchHooks {
 public:
  virtual ~DispatchHooks() = default;
  // One acknowledgement item ({"event", "id"|"key", "kind"}); sent in the background.
  virtual void queue_ack(nlohmann::json item) = 0;
  // Whether the user's quiet hours are in force right now.
  virtual bool in_quiet_hours() = 0;
  // "4:30 PM" as home shows the class time (the academy's zone, named where the computer's
  // differs); empty for no instant.
  virtual std::string format_clock_time(std::optional<time::Instant> at) = 0;
};

// The program's own: acknowledgements started on the executor (dropped in demo mode and without
// a device token), the settings' quiet hours, and class times in the academy's zone.
class AppDispatchHooks final : public DispatchHooks {
 public:
  AppDispatchHooks(state::AppState& state, const time::Clock& clock, Executor& executor)
      : state_(state), clock_(clock), executor_(executor) {}
  void queue_ack(nlohmann::json item) override;
  bool in_quiet_hours() override;
  std::string format_clock_time(std::optional<time::Instant> at) override;

 private:
  state::AppState& state_;
  const time::Clock& clock_;
  Executor& executor_;
};

// Main thread only, one action at a time in posting order. Never throws: every failure ends the
// action quietly.
void dispatch_schedule_action(state::AppState& state, state::ShellServices& shell, DispatchHooks& hooks,
                              const ScheduleAction& action);
// The same with AppDispatchHooks.
void dispatch_schedule_action(state::AppState& state, state::ShellServices& shell, Executor& executor,
                              const ScheduleAction& action);

// A card or the announcement has gone, however it went (answered, declined, closed, timed out,
// ended by the academy, its page gone): the rings waiting for the card (`waiting_rings`) take
// it in turn. Each is judged again by the feed when its turn comes. A class rings as the feed
// now describes it while it can still be joined (one that never rang: while its time to ring
// lasts), and the academy hears "shown" when a card first shows it; a class moved to a later
// start does not ring now and rings at its new time; any other class is told as missed (with
// its "missed" acknowledgement) or cancelled, and the next ring tries. An urgent alert rings
// and is handed over. Nothing while another card or an announcement shows (the line waits for
// it). Main thread.
void return_displaced_ring(state::AppState& state, state::ShellServices& shell, DispatchHooks& hooks);
void return_displaced_ring(state::AppState& state, state::ShellServices& shell, Executor& executor);

// A notification's title and body.
struct Notice {
  std::string title;
  std::string body;
};
// The notices of a ring nobody answered, in the language given: a call (from the caller named,
// or, with none, from the academy), and a class by its name ("… has started"; a plain sentence
// when the name is not known).
Notice missed_call_notice(std::string_view lang, const std::optional<std::string>& caller);
// A class as a notice names it: its title, and the first name of the child whose class it is
// (a parent's computer), as the reminder and the card name the child; either may be empty.
struct ClassName {
  std::string title;
  std::string child;
  friend bool operator==(const ClassName&, const ClassName&) = default;
};
ClassName class_name_of(const feed::Session& s);
Notice missed_class_notice(std::string_view lang, const ClassName& name);
// A notice's sentence about a class, in `lang`: `with_title` + "_child" with the child and the
// title when both are known, else `with_title` with the title, else the sentence `plain`.
std::string class_sentence(std::string_view lang, const ClassName& name, std::string_view with_title,
                           std::string_view plain);
// The name of the class with that session key: the feed's, else the history's, else empty.
ClassName class_name_of(state::AppState& state, const std::string& key);

}  // namespace ql::server
