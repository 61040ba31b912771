#pragma once
// The desktop services of the GTK backend: tray (Ayatana indicator), notifications (libnotify),
// opener (GIO, file manager over D-Bus), XDG folders and the XDG autostart entry. The credential
// store comes with the run configuration.
#include <functional>
#include <memory>
#include <string>

#include "src/platform/services.h"

namespace ql::platform::gtk {

struct Services {
  std::unique_ptr<Tray> tray;
  std::unique_ptr<Notifier> notifier;
  std::unique_ptr<Opener> opener;
  std::unique_ptr<Folders> folders;
  std::unique_ptr<Autostart> autostart;
};

// Menu choices and icon activation are reported through the two callbacks, on the main thread.
Services make_services(const std::string& app_id, std::function<void(const std::string&)> on_menu,
                       std::function<void()> on_activate);

// The notifier make_services hands out: libnotify, on the session bus. Every text is shown as
// plain text, whatever the daemon reads as markup.
std::unique_ptr<Notifier> make_notifier(std::string app_name);

// The Exec line of a desktop entry for `exe` with `args`, quoted as the desktop-entry rules ask.
std::string desktop_exec_line(const std::string& exe, const std::vector<std::string>& args);

}  // namespace ql::platform::gtk
