#pragma once
// The tray on GTK: a StatusNotifierItem through libayatana-appindicator3 with a GtkMenu.
#include <functional>
#include <memory>
#include <string>

#include "src/platform/services.h"

namespace ql::platform::gtk {

// Menu choices are reported through `on_menu`, on the main thread. Indicator hosts have no
// left-click event: their secondary activation (middle click) chooses the menu's first item.
std::unique_ptr<Tray> make_indicator_tray(std::string app_id, std::function<void(const std::string&)> on_menu);

}  // namespace ql::platform::gtk
