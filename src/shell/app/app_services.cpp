/*
 * Runs tasks on threads of their own and carries shell service calls to the running application.
 * The window, ring and navigation methods pass the application, and the state where needed, to
 * free functions of the same name. State events and notifications also keep a memory in atomics,
 * so an unchanged bar state or a repeated failure goes no further. A spawned thread stays in the
 * executor's list until a later spawn or join_all joins it.
 */
#include "src/shell/app/app_services.h"

#include <system_error>

#include <utility>

#include "core/url/url.h"
#include "src/shell/navigation/capture_protection.h"
#include "src/shell/navigation/navigation.h"
#include "src/shell/navigation/navigation_decision.h"
#include "src/shell/ring/ring_windows.h"
#include "src/shell/app/run.h"
#include "src/shell/tray/tray_refresh.h"
#include "src/shell/update/update_status.h"
#include "src/state/log_writer.h"
#include "src/state/snapshot.h"
#include "src/state/ui_texts.h"

namespace ql::shell {

OwnThreadExecutor::~OwnThreadExecutor() { join_all(); }

void OwnThreadExecutor::join_all() {
  std::list<Running> all;
  {
    std::lock_guard lock(mu_);
    // The list is taken out under the lock and joined without it, so a running task can still call
    // spawn; a thread started after the swap is not waited for.
    all.swap(running_);
  }
  for (auto& r : all) {
    if (r.thread.joinable()) r.thread.join();
  }
}

bool OwnThreadExecutor::spawn(std::function<void()> task) {
  std::lock_guard lock(mu_);
  for (auto it = running_.begin(); it != running_.end();) {
    // The flag is set once the task has returned, so this join under the lock has next to nothing
    // to wait for.
    if (it->done->load()) {
      it->thread.join();
      it = running_.erase(it);
    } else {
      ++it;
    }
  }
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::thread thread([task = std::move(task), done] {
      task();
      done->store(true);
    });
    running_.push_back(Running{std::move(done), std::move(thread)});
  } catch (const std::system_error&) {
    // The system could not start a thread: the task will not run, and the caller learns it from
    // false.
    return false;
  }
  return true;
}

void AppShellServices::emit_event(const std::string& name, const nlohmann::json& payload) {
  app_.emit(name, payload);
  // The event has already gone out; one without a boolean net.online leaves the bars as they are.
  if (name != state::kStateEvent || !payload.is_object()) return;
  const auto net = payload.find("net");
  if (net == payload.end() || !net->is_object()) return;
  const auto online = net->find("online");
  if (online == net->end() || !online->is_boolean()) return;
  const BarState bar{online->get<bool>(), state::signed_out_by_academy(payload)};
  // Online and signed out gives 1 | 2 = 3, offline and signed in gives 0. The initial -1 matches
  // neither, so the first usable state event reaches the bars.
  const int now = (bar.online ? 1 : 0) | (bar.signed_out ? 2 : 0);
  // Pages that load later ask for it themselves.
  if (bars_state_.exchange(now) != now) show_state_in_bars(app_, bar);
}

void AppShellServices::focus_main_window() { shell::focus_main_window(app_); }

void AppShellServices::navigate_url(const std::string& url) { shell::navigate_url(app_, url); }

void AppShellServices::navigate(const std::string& route) { shell::navigate(app_, state_, route); }

std::optional<std::string> AppShellServices::open_ring_window(ring::RingPayload payload) {
  return shell::open_ring_window(app_, state_, std::move(payload));
}

std::optional<std::string> AppShellServices::open_emergency_window(ring::RingPayload payload) {
  return shell::open_emergency_window(app_, state_, std::move(payload));
}

void AppShellServices::prepare_ring_window(bool soon) { shell::prepare_ring_window(app_, soon); }
void AppShellServices::prepare_ring_card(std::optional<ring::RingPayload> payload) {
  shell::prepare_ring_card(app_, state_, std::move(payload));
}

void AppShellServices::close_ring_window() { shell::close_ring_window(app_, state_); }

void AppShellServices::apply_capture_protection() { shell::apply_capture_protection(app_, state_); }

void AppShellServices::apply_language() {
  // Set before the hook runs, because the hook builds its scripts from state::ui_lang().
  state::set_ui_lang(state_.settings.with([](const state::Settings& s) { return s.lang; }));
  if (language_hook_) language_hook_();
}

void AppShellServices::show_notification(const std::string& title, const std::string& body) {
  auto shown = app_.notifier().show(title, body);
  // The flag is touched only after a failure, so earlier successes do not use up the one log line.
  if (!shown && !notification_failure_logged_.exchange(true)) {
    state::log_line("warn", "app", "desktop notifications are not shown (no notification service?): " + shown.error());
  }
}

nlohmann::json AppShellServices::update_status_json() {
  return shell::update_status_json(app_, state_, updates_, clock_);
}

bool AppShellServices::tray_shown() { return app_.tray().is_shown(); }

bool AppShellServices::autostart_enabled() { return autostart_shown(app_, state_); }

}  // namespace ql::shell
