#pragma once
// Makes this program the handler of quillora: links for the current user: a desktop entry in
// $XDG_DATA_HOME/applications that accepts the link as its argument, set as the default
// handler of the scheme. The web application's connect page ends in such a link, so without
// it a browser sign-in cannot come back to the program. Beside it goes the entry the
// application menus show, from which the person starts the program (the only way back to it
// on a desktop without a tray).
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ql::server {

inline constexpr std::string_view kDesktopEntryFile = "com.quillora.desktop.desktop";
inline constexpr std::string_view kApplicationEntryFile = "quillora.desktop";
inline constexpr std::string_view kSchemeMimeType = "x-scheme-handler/quillora";
// The entry's icon, by name from the user's icon theme folder (hicolor, 64 x 64).
inline constexpr std::string_view kIconName = "com.quillora.desktop";
inline constexpr std::string_view kIconFolder = "icons/hicolor/64x64/apps";

// The desktop entry's text, the executable quoted into its Exec line. It only opens links, so it
// stays out of application menus. Fails for a path that cannot stand in a desktop entry (not
// absolute, or holding a line break or NUL).
Result<std::string> desktop_entry_text(const std::filesystem::path& exe);

// The application menus' entry: the same program and icon, started without arguments.
Result<std::string> application_entry_text(const std::filesystem::path& exe);

struct SchemeRegistration {
  std::filesystem::path exe;
  std::filesystem::path data_home;    // the entry goes to <data_home>/applications
  std::filesystem::path config_home;  // mimeapps.list, when xdg-mime cannot set the default
  std::span<const unsigned char> icon_png;  // the program's icon (64 x 64), written beside the entry's
  // Runs a program with these arguments (no shell), true when it ran and exited with 0.
  // Empty: the program is looked up on PATH and run.
  std::function<bool(const std::vector<std::string>&)> run;
};

// Writes the icon into <data_home>/icons/hicolor/64x64/apps, the link's entry and the
// application entry (each through a temporary file and a rename), then asks `xdg-mime default` to make
// it the scheme's handler; when xdg-mime is missing or fails, writes the default into
// mimeapps.list itself, keeping every other line of that file.
Result<void> register_url_scheme(const SchemeRegistration& registration);

// The same for the current user's folders ($XDG_DATA_HOME, $XDG_CONFIG_HOME when absolute,
// else below $HOME) and the real xdg-mime.
Result<void> register_url_scheme_for_user(const std::filesystem::path& exe, std::span<const unsigned char> icon_png);

// mimeapps.list text with the scheme's default set in [Default Applications] (the section is
// added when missing; an earlier value for the scheme is replaced).
std::string with_scheme_default(std::string_view mimeapps_text);

}  // namespace ql::server
