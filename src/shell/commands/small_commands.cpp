/*
 * Registers four guarded commands that need no reply from the academy before they answer. Two turn
 * a page's path into an address and send it to the main window or the system, one wakes the poller
 * within a rate limit, and one switches start at login and brings the tray into line.
 */
#include "src/shell/commands/small_commands.h"

#include <optional>
#include <utility>

#include "core/links/links.h"
#include "core/policy/policy.h"
#include "src/shell/commands/inline_commands.h"
#include "src/shell/navigation/navigation.h"
#include "src/shell/tray/tray_refresh.h"
#include "src/state/snapshot.h"

namespace ql::shell {

// Only an accepted call moves the recorded time, so repeated refused calls do not lengthen the
// wait. With one accepted at 100 s, a call at 110 s is refused and one just after it passes.
bool request_manual_refresh(state::AppState& state, std::chrono::nanoseconds now) {
  // The signal is given under the lock so two callers cannot both pass the same window.
  auto last = state.last_manual_refresh.lock();
  if (*last && now - **last <= kManualRefreshSpan) return false;
  *last = now;
  state.wake_poller.signal();
  return true;
}

void install_small_commands(Dispatcher& dispatcher, state::AppState& state, state::ShellServices& services) {
  state::AppState* st = &state;
  state::ShellServices* sh = &services;

  dispatcher.register_command("open_app_path", guarded([](CommandCall& call) -> Result<Answer> {
                                auto address = policy::app_url(call.args.text("path"));
                                if (!address) return err("bad path");
                                // The address is classified again there, so a payment page opens
                                // outside the app. The answer is null even when the verdict opens
                                // nothing.
                                open_url_in_app(call.app, *address);
                                return Answer{nlohmann::json(nullptr)};
                              }));

  dispatcher.register_command("watch_class", guarded([](CommandCall& call) -> Result<Answer> {
                                auto address = links::watch_url(call.args.text("path"));
                                if (!address) return err("not a class");
                                // Loads straight into the main window without classifying first;
                                // the navigation hook still decides on the load.
                                navigate_url(call.app, address->href());
                                return Answer{nlohmann::json(nullptr)};
                              }));

  dispatcher.register_command("refresh_feed", guarded([st, sh](CommandCall&) -> Result<Answer> {
                                (void)request_manual_refresh(*st, sh->clock().monotonic());
                                // The poll's outcome arrives later as a state event.
                                return Answer{state::build_state_snapshot(*st, *sh)};
                              }));

  dispatcher.register_command("set_autostart", guarded([st](CommandCall& call) -> Result<Answer> {
                                // The entry itself is the only record (the example's switch while
                                // it runs): answer what it says now.
                                const bool on = switch_autostart(call.app, *st, call.args.flag("on"));
                                // Must follow the switch, so that the tray is refreshed after the
                                // entry has changed.
                                refresh_tray_autostart(call.app, *st, call.managed);
                                return Answer{nlohmann::json(on)};
                              }));
}

}  // namespace ql::shell
