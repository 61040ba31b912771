// A simulated window's way onto the screen: it is on the screen as soon as it is shown, so a window
// retired until then goes at once. The seam of gtk_screen_way.cpp.
#include "src/platform/headless/headless_app.h"

#include <utility>

namespace ql::platform::headless {

void HeadlessApp::do_retire(std::string_view label, std::string_view until_shown) {
  std::string goes_now;
  {
    std::lock_guard lock(mu_);
    auto* w = find(label);
    if (!w) return;
    w->muted = true;
    log_.push_back("retire " + std::string(label) + " until " + std::string(until_shown));
    auto* by = find(until_shown);
    // A simulated window is on the screen as soon as it is visible.
    if (!by || by->visible) {
      goes_now = label;
    } else if (by->retires != label) {
      // One window waits for each: the one retired before goes now.
      goes_now = std::exchange(by->retires, std::string(label));
    }
  }
  if (!goes_now.empty()) do_destroy(goes_now);
}

void HeadlessApp::do_show(std::string_view label) {
  std::string retired;
  {
    std::lock_guard lock(mu_);
    if (auto* w = find(label)) {
      w->visible = true;
      log_.push_back("show " + std::string(label));
      retired = std::exchange(w->retires, std::string());
    }
  }
  if (!retired.empty()) do_destroy(retired);
}

void HeadlessApp::do_hide(std::string_view label) {
  std::lock_guard lock(mu_);
  if (auto* w = find(label)) {
    w->visible = false;
    w->focused = false;
    log_.push_back("hide " + std::string(label));
  }
}

void HeadlessApp::do_focus(std::string_view label) {
  std::string retired;
  {
    std::lock_guard lock(mu_);
    if (auto* w = find(label)) {
      w->visible = true;
      w->focused = true;
      w->attention_requested = false;
      log_.push_back("focus " + std::string(label));
      retired = std::exchange(w->retires, std::string());
    }
  }
  if (!retired.empty()) do_destroy(retired);
}

bool HeadlessApp::do_is_visible(std::string_view label) {
  std::lock_guard lock(mu_);
  auto* w = find(label);
  return w && w->visible;
}

}  // namespace ql::platform::headless
