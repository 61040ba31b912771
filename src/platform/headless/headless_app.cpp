// The headless backend's application: its loop (a queue the test pumps), the readable log, a
// second launch, the tray's and the menu's events and the page processes' ends.
#include "src/platform/headless/headless_app.h"

#include <utility>

namespace ql::platform::headless {

// Jobs given to post wait in queue_ until pump runs them on the constructing thread; quit,
// shutdown and the destructor close that queue. The log, the window records and the exit code are
// shared under mu_, which isn't recursive. Methods here therefore release it before firing a hook,
// so the hook can call back into the app without deadlocking.
HeadlessApp::HeadlessApp(RunConfig config) : config_(std::move(config)), main_id_(std::this_thread::get_id()) {
  set_command_handler(config_.command_handler);
  set_command_access(config_.command_access);
}

// The queue closes before loop_ended runs, so the hook can't get further jobs queued.
HeadlessApp::~HeadlessApp() {
  queue_->close();
  if (config_.loop_ended) config_.loop_ended();
}

Result<void> HeadlessApp::start() {
  if (started_) return err("already started");
  // Set before the hook runs: a setup that fails or throws still uses up the one start.
  started_ = true;
  note("start");
  if (!config_.setup) return {};
  try {
    return config_.setup(*this);
  } catch (...) {
    return err("setup hook threw");
  }
}

std::size_t HeadlessApp::pump() {
  if (!is_main_thread()) return 0;  // only the main thread runs main-thread jobs
  return queue_->drain();
}

void HeadlessApp::shutdown() { queue_->close(); }

std::optional<int> HeadlessApp::exit_code() const {
  std::lock_guard lock(mu_);
  return exit_code_;
}

bool HeadlessApp::post(std::function<void()> job) { return queue_->push(std::move(job)); }

bool HeadlessApp::is_main_thread() const { return std::this_thread::get_id() == main_id_; }

void HeadlessApp::quit(int code) {
  {
    std::lock_guard lock(mu_);
    // The first code wins: quit(3) then quit(5) leaves 3, though both calls are logged.
    if (!exit_code_) exit_code_ = code;
    log_.push_back("quit " + std::to_string(code));
  }
  // The loop ends: what is still queued never runs.
  queue_->close();
}

void HeadlessApp::do_keep_page_process_ready(const std::optional<std::string>& page) {
  note("keep_page_process_ready " + page.value_or("none"));
}

// Takes mu_ itself, so code already holding the lock must append to log_ directly.
void HeadlessApp::note(std::string line) {
  std::lock_guard lock(mu_);
  log_.push_back(std::move(line));
}

std::vector<std::string> HeadlessApp::log() const {
  std::lock_guard lock(mu_);
  return log_;
}

std::string HeadlessApp::log_text() const {
  std::lock_guard lock(mu_);
  std::string out;
  for (const auto& l : log_) out += l + "\n";
  return out;
}

void HeadlessApp::clear_log() {
  std::lock_guard lock(mu_);
  log_.clear();
}

std::optional<WindowState> HeadlessApp::window_state(std::string_view label) const {
  std::lock_guard lock(mu_);
  auto it = windows_.find(label);
  if (it == windows_.end()) return std::nullopt;
  // A copy, so later changes to the window don't show in it.
  return it->second;
}

void HeadlessApp::set_primary_monitor(std::optional<MonitorInfo> monitor) {
  std::lock_guard lock(mu_);
  monitor_ = monitor;
}

// Call with mu_ held, and drop the pointer before unlocking: it points into windows_.
WindowState* HeadlessApp::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : &it->second;
}

void HeadlessApp::simulate_second_instance(std::vector<std::string> args, std::string cwd) {
  (void)post([this, a = std::move(args), c = std::move(cwd)]() mutable {
    note("second-instance");
    fire_second_instance(std::move(a), std::move(c));
  });
}

// Fires at once on the calling thread, without waiting for a pump.
void HeadlessApp::simulate_menu_event(const std::string& item_id) {
  note("menu " + item_id);
  fire_menu_event(item_id);
}

void HeadlessApp::simulate_tray_activate() {
  note("tray-activate");
  fire_tray_activate();
}

void HeadlessApp::simulate_page_process_gone(const std::string& label, PageProcessEnd end) {
  PageProcessGone gone{end, {}};
  {
    std::lock_guard lock(mu_);
    auto* w = find(label);
    // An unknown label leaves no log line and fires nothing.
    if (!w) return;
    gone.url = w->url;
  }
  note("page process gone " + label);
  fire_page_process_gone(label, gone);
}

}  // namespace ql::platform::headless
