#pragma once
// Carries out the scheduler's moments on the main thread: notifications, the ring and
// emergency windows, closing a ring window whose call stopped, and the acknowledgements that
// tell the server what the user was shown. The user's notification switches and quiet hours
// take effect here.
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/time/instant.h"
#include "src/server/schedule_action.h"

namespace ql::state {
class AppState;
class ShellServices;
}  // namespace ql::state

namespace ql::server {

// Exact texts the dispatcher shows or puts into payloads.
inline constexpr const char* kReminderTitle = "Class starts in 5 minutes";
inline constexpr const char* kClassStartingTitle = "Class is starting";
inline constexpr const char* kMissedTitle = "Missed class";
inline constexpr const char* kAcademyCallingTitle = "Your academy is calling";
inline constexpr const char* kCallNote = "Calls are logged by the academy · Number stays private";
inline constexpr const char* kEmergencyLabel = "Emergency announcement";
inline constexpr const char* kUrgentAlertLabel = "Urgent alert";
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
  // Local "4:30 PM"; empty for no instant.
  virtual std::string format_clock_time(std::optional<time::Instant> at) = 0;
};

// Main thread only, one action at a time in posting order. Never throws: every failure ends the
// action quietly.
void dispatch_schedule_action(state::AppState& state, state::ShellServices& shell, DispatchHooks& hooks,
                              const ScheduleAction& action);

}  // namespace ql::server
