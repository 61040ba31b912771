#pragma once
// The shell's side of what the state and server code ask of it (ShellServices), on the running
// application: main-thread jobs, events to the local pages, the main window's navigation, the
// ring and emergency windows, notifications, the update status and the credential store.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <atomic>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/time/clock.h"
#include "src/platform/app.h"
#include "src/server/executor.h"
#include "src/shell/tray/records.h"
#include "src/shell/bridge/task_pool.h"
#include "src/state/app_state.h"
#include "src/state/shell_services.h"

namespace ql::shell {

// The task pool as the server code's executor.
class TaskPoolExecutor final : public server::Executor {
 public:
  explicit TaskPoolExecutor(TaskPool& pool) : pool_(pool) {}
  bool spawn(std::function<void()> task) override { return pool_.spawn(std::move(task)); }

 private:
  TaskPool& pool_;
};

// A plain thread of its own for each task (a finished download's store), so nothing waits for
// a shared worker. The threads are joined only when this goes (the program itself never waits
// for them); finished ones are let go as new ones start.
class OwnThreadExecutor final : public server::Executor {
 public:
  OwnThreadExecutor() = default;
  ~OwnThreadExecutor() override;
  OwnThreadExecutor(const OwnThreadExecutor&) = delete;
  OwnThreadExecutor& operator=(const OwnThreadExecutor&) = delete;
  bool spawn(std::function<void()> task) override;
  // Waits for every thread started so far.
  void join_all();

 private:
  struct Running {
    std::shared_ptr<std::atomic<bool>> done;
    std::thread thread;
  };
  std::mutex mu_;
  std::list<Running> running_;
};

class AppShellServices final : public state::ShellServices {
 public:
  // Every reference outlives this object (they all live as long as the process).
  AppShellServices(platform::App& app, state::AppState& state, Updates& updates, const time::Clock& clock)
      : app_(app), state_(state), updates_(updates), clock_(clock) {}

  bool post_main(std::function<void()> job) override { return app_.post(std::move(job)); }
  // The state event also tells the bar in the academy's pages when the program's online state
  // changed, so its offline strip says what the local interface's top bar says.
  void emit_event(const std::string& name, const nlohmann::json& payload) override;

  void focus_main_window() override;
  void navigate_url(const std::string& url) override;
  void navigate(const std::string& route) override;
  std::optional<std::string> open_ring_window(ring::RingPayload payload) override;
  std::optional<std::string> open_emergency_window(ring::RingPayload payload) override;
  void prepare_ring_window(bool soon) override;
  void prepare_ring_card(std::optional<ring::RingPayload> payload) override;
  void close_ring_window() override;
  void close_window(const std::string& label) override { app_.close(label); }
  void clear_browsing_data(const std::string& window_label) override { app_.clear_browsing_data(window_label); }
  void apply_capture_protection() override;
  void apply_language() override;
  // What else follows the language besides the notifications' texts (set at start-up).
  void set_language_hook(std::function<void()> hook) { language_hook_ = std::move(hook); }

  void show_notification(const std::string& title, const std::string& body) override;
  // One run of the update flow as a short task of its own (the hook is set at start-up).
  void start_update() override {
    if (start_update_) start_update_();
  }
  void set_start_update(std::function<void()> hook) { start_update_ = std::move(hook); }
  nlohmann::json update_status_json() override;
  bool autostart_enabled() override;
  bool tray_shown() override;

  platform::Secrets& secrets() override { return app_.secrets(); }
  const time::Clock& clock() override { return clock_; }

 private:
  platform::App& app_;
  state::AppState& state_;
  Updates& updates_;
  const time::Clock& clock_;
  std::function<void()> start_update_;
  std::function<void()> language_hook_;
  // A desktop without a notification service fails every notification: said once in the log.
  std::atomic<bool> notification_failure_logged_{false};
  // What the bars were last told: -1 nothing yet, else the flags online (1) and signed out by the
  // academy (2). State events arrive one at a time, in the order their snapshots were taken
  // (state::emit_state).
  std::atomic<int> bars_state_{-1};
};

}  // namespace ql::shell
