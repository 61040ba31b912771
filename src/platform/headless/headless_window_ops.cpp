// What the program does to a simulated window once it is built, and the window's own events (a
// close asked, focus): the seam of gtk_window_ops.cpp.
#include "src/platform/headless/headless_app.h"

namespace ql::platform::headless {

// Returns true only when the request led to the window's destruction; an unknown label and a
// prevented close both give false. The lock covers only the lookup and the log line, because the
// handlers and do_destroy come back for mu_.
bool HeadlessApp::simulate_close_request(const std::string& label) {
  {
    std::lock_guard lock(mu_);
    if (!find(label)) return false;
    log_.push_back("close-request " + label);
  }
  WindowEvent ev;
  ev.kind = WindowEventKind::CloseRequested;
  fire_window_event(label, ev);
  // Read straight after the event was fired, so a handler has to prevent the close before it
  // returns; a later decision is not seen.
  if (ev.close_prevented()) {
    note("close-prevented " + label);
    return false;
  }
  do_destroy(label);
  return true;
}

// The event fires even when the flag already had this value, and other windows keep their own
// focus flag: focusing one does not unfocus another.
void HeadlessApp::simulate_focus(const std::string& label, bool focused) {
  {
    std::lock_guard lock(mu_);
    auto* w = find(label);
    if (!w) return;
    w->focused = focused;
  }
  WindowEvent ev;
  ev.kind = focused ? WindowEventKind::Focused : WindowEventKind::Unfocused;
  fire_window_event(label, ev);
}

bool HeadlessApp::do_has_window(std::string_view label) {
  std::lock_guard lock(mu_);
  return find(label) != nullptr;
}

bool HeadlessApp::do_relabel(std::string_view from, std::string_view to) {
  std::lock_guard lock(mu_);
  const auto found = windows_.find(from);
  // Relabelling a window to its own name is refused too, since the target label is then found in
  // use.
  if (found == windows_.end() || find(to)) return false;
  // Extracting the node changes the key without copying or moving the window's state.
  auto node = windows_.extract(found);
  node.key() = std::string(to);
  windows_.insert(std::move(node));
  log_.push_back("relabel " + std::string(from) + " " + std::string(to));
  return true;
}

std::vector<std::string> HeadlessApp::do_window_labels() {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

// Takes the same path as a simulated close request, so a handler can keep the window open;
// do_destroy is the way that asks nobody. The outcome is dropped here.
void HeadlessApp::do_close(std::string_view label) { (void)simulate_close_request(std::string(label)); }

void HeadlessApp::do_set_title(std::string_view label, const std::string& title) {
  std::lock_guard lock(mu_);
  // An unknown label changes nothing and logs nothing, so a log line proves that the window
  // existed. The other setters keep this rule.
  if (auto* w = find(label)) {
    w->title = title;
    log_.push_back("set_title " + std::string(label) + " " + title);
  }
}

void HeadlessApp::do_set_always_on_top(std::string_view label, bool on) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->always_on_top = on;
    log_.push_back("set_always_on_top " + std::string(label) + " " + yes(on));
  }
}

void HeadlessApp::do_set_fullscreen(std::string_view label, bool on) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->fullscreen = on;
    log_.push_back("set_fullscreen " + std::string(label) + " " + yes(on));
  }
}

void HeadlessApp::do_move(std::string_view label, int x, int y) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->x = x;
    w->y = y;
    log_.push_back("move " + std::string(label) + " " + std::to_string(x) + "," + std::to_string(y));
  }
}

void HeadlessApp::do_set_size(std::string_view label, int width, int height) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->width = width;
    w->height = height;
    log_.push_back("set_size " + std::string(label) + " " + std::to_string(width) + "x" + std::to_string(height));
  }
}

void HeadlessApp::do_center(std::string_view label) {
  std::lock_guard lock(mu_);
  auto* w = find(label);
  if (!w) return;
  // Without a monitor the position stays as it was, but the request is still logged.
  if (monitor_) {
    // The monitor's origin is added because it need not be at zero. With x 100, width 1920 and a
    // window 800 wide, x becomes 100 + 560 = 660. A window wider than the monitor gets a negative
    // offset and sticks out on both sides.
    w->x = monitor_->x + (monitor_->width - w->width) / 2;
    w->y = monitor_->y + (monitor_->height - w->height) / 2;
  }
  log_.push_back("center " + std::string(label));
}

void HeadlessApp::do_request_attention(std::string_view label, bool critical) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    // The flag is the same for both urgencies; only the log line tells them apart.
    w->attention_requested = true;
    log_.push_back("request_attention " + std::string(label) + (critical ? " critical" : " informational"));
  }
}

std::optional<std::string> HeadlessApp::do_current_url(std::string_view label) {
  std::lock_guard lock(mu_);
  auto* w = find(label);
  // A window that has loaded nothing gives the same answer as a missing one.
  if (!w || w->url.empty()) return std::nullopt;
  return w->url;
}

void HeadlessApp::do_set_capture_protection(std::string_view label, bool on) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->capture_protection = on;
    log_.push_back("set_capture_protection " + std::string(label) + " " + yes(on));
  }
}

std::optional<bool> HeadlessApp::do_capture_protection(std::string_view label) {
  std::lock_guard lock(mu_);
  auto* w = find(label);
  // No value means no such window, which differs from false, a window with protection off.
  if (!w) return std::nullopt;
  return w->capture_protection;
}

void HeadlessApp::do_set_theme(std::string_view label, WindowTheme theme) {
  // Indexed by the enum's number, so the names must keep the order of WindowTheme, and a new theme
  // needs its name here.
  static constexpr const char* kNames[] = {"system", "light", "dark"};
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->theme = theme;
    log_.push_back("set_theme " + std::string(label) + " " + kNames[static_cast<int>(theme)]);
  }
}

std::optional<WindowTheme> HeadlessApp::do_theme(std::string_view label) {
  std::lock_guard lock(mu_);
  auto* w = find(label);
  if (!w) return std::nullopt;
  return w->theme;
}

void HeadlessApp::do_clear_browsing_data(std::string_view label) {
  std::lock_guard lock(mu_);
  // There is no browsing data to clear, so the log line is the only effect.
  if (find(label)) log_.push_back("clear_browsing_data " + std::string(label));
}

void HeadlessApp::do_apply_webview_settings(std::string_view label, const WebviewSettings& settings) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    // Replaces the settings as a whole; nothing is merged with the earlier ones.
    w->webview_settings = settings;
    log_.push_back("apply_webview_settings " + std::string(label));
  }
}

std::optional<MonitorInfo> HeadlessApp::do_primary_monitor() {
  std::lock_guard lock(mu_);
  // Empty when no monitor is simulated, the same case in which do_center moves nothing.
  return monitor_;
}

}  // namespace ql::platform::headless
