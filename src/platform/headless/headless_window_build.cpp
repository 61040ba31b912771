// A simulated window built from its WindowSpec and taken apart: the seam of gtk_window_build.cpp.
#include "src/platform/headless/headless_app.h"

#include <sstream>
#include <utility>

#include "src/platform/bridge.h"

namespace ql::platform::headless {

Result<void> HeadlessApp::do_create_window(WindowSpec desc) {
  {
    // The duplicate check and the insertion share one lock, so two callers cannot both create the
    // same label.
    std::lock_guard lock(mu_);
    if (desc.label.empty()) return err("a window needs a label");
    if (find(desc.label)) return err("a window labelled " + desc.label + " already exists");
    WindowState w;
    if (desc.bridge) w.bridge_key = bridge::new_window_key();
    w.title = desc.title;
    w.visible = desc.visible;
    // A window created hidden starts unfocused even when focus_on_show is set.
    w.focused = desc.visible && desc.focus_on_show;
    w.always_on_top = desc.always_on_top;
    w.fullscreen = desc.fullscreen;
    w.width = desc.width;
    w.height = desc.height;
    if (desc.position) {
      w.x = desc.position->first;
      w.y = desc.position->second;
    }
    std::ostringstream line;
    line << "create " << desc.label << " url=" << desc.url << " title=" << desc.title << " size=" << desc.width
         << "x" << desc.height << " visible=" << yes(desc.visible) << " decorations=" << yes(desc.decorations)
         << " resizable=" << yes(desc.resizable) << " always_on_top=" << yes(desc.always_on_top)
         << " skip_taskbar=" << yes(desc.skip_taskbar) << " transparent=" << yes(desc.transparent)
         << " init_scripts=" << desc.init_scripts.size();
    log_.push_back(line.str());
    // Copied rather than moved, because the label and url are still needed after the insertion.
    w.desc = desc;
    windows_.emplace(desc.label, std::move(w));
  }
  // The first load goes through the navigation hook like every other.
  if (!desc.url.empty() && decide_load(desc.label, desc.url)) {
    std::lock_guard lock(mu_);
    // The lock was free while the load was decided, so the window may be gone and is looked up
    // again. A refused load leaves the window in place without this url.
    if (auto* w = find(desc.label)) w->url = desc.url;
  }
  return {};
}

void HeadlessApp::do_destroy(std::string_view label) {
  std::string retired;
  {
    std::lock_guard lock(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end()) return;
    // Taken out before the erase destroys it. Each window is erased before the one it retires, so
    // a chain A, B, C fires its Destroyed events in that order, and even a circle ends at the
    // first missing label.
    retired = std::move(it->second.retires);
    windows_.erase(it);
    log_.push_back("destroy " + std::string(label));
  }
  WindowEvent ev;
  ev.kind = WindowEventKind::Destroyed;
  // Fired after the lock is released and the window is erased, so a handler asking do_has_window
  // gets false.
  fire_window_event(std::string(label), ev);
  // Nothing will stand over the retired window now.
  if (!retired.empty()) do_destroy(retired);
}

}  // namespace ql::platform::headless
