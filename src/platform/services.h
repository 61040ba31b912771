#pragma once
// Desktop services besides windows: tray, notifications, opener, credential store, folders and
// start at login. Each backend supplies one of each; the headless ones record what they are asked.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ql::platform {

struct TrayMenuItem {
  enum class Kind { Item, Check, Separator, Submenu };
  Kind kind = Kind::Item;
  std::string id;    // reported to the menu-event hook; empty for separators and submenus
  std::string text;
  bool enabled = true;
  bool checked = false;                // Check only
  std::vector<TrayMenuItem> children;  // Submenu only
};

struct TraySpec {
  std::string id;
  std::vector<std::uint8_t> icon_png;
  std::string tooltip;
  std::vector<TrayMenuItem> menu;
};

// Menu choices reach App::on_menu_event; activating the icon (middle click on indicator hosts)
// reaches App::on_tray_activate.
class Tray {
 public:
  virtual ~Tray() = default;
  virtual Result<void> build(TraySpec desc) = 0;
  // The whole menu replaced (its texts in another language); the icon stays. An error before
  // the tray is built.
  virtual Result<void> set_menu(std::vector<TrayMenuItem> menu) = 0;
  // Changes to an item by id; an unknown id is ignored.
  virtual void set_checked(std::string_view item_id, bool checked) = 0;
  virtual void set_text(std::string_view item_id, std::string text) = 0;
  virtual void set_enabled(std::string_view item_id, bool enabled) = 0;
  // Whether some tray host shows the icon right now (a desktop may have none).
  virtual bool is_shown() { return true; }
};

class Notifier {
 public:
  virtual ~Notifier() = default;
  // A missing notification daemon is an error the callers ignore.
  virtual Result<void> show(std::string title, std::string body) = 0;
};

class Opener {
 public:
  virtual ~Opener() = default;
  // Hands an address or file:// address to the system's default handler (never through a shell).
  virtual Result<void> open_uri(std::string uri) = 0;
  // Shows a file selected in the file manager, else opens its folder.
  virtual Result<void> reveal(std::filesystem::path file) = 0;
};

struct SecretLookup {
  enum class Status { Found, NoEntry, StoreFailed };
  Status status = Status::NoEntry;
  std::string secret;  // Found
  std::string error;   // StoreFailed
};

// Entries are identified by (service, account); the service is fixed per backend instance.
class Secrets {
 public:
  virtual ~Secrets() = default;
  virtual SecretLookup get(std::string_view account) = 0;
  virtual Result<void> set(std::string_view account, std::string_view secret) = 0;
  // Removing an entry that does not exist succeeds.
  virtual Result<void> remove(std::string_view account) = 0;
};

class Folders {
 public:
  virtual ~Folders() = default;
  // Each nullopt when it cannot be resolved (the callers have their fallbacks).
  virtual std::optional<std::filesystem::path> data_dir() = 0;       // $XDG_DATA_HOME/<app id>
  virtual std::optional<std::filesystem::path> log_dir() = 0;        // $XDG_STATE_HOME/<app id>/logs
  virtual std::optional<std::filesystem::path> downloads_dir() = 0;  // may be unset
  virtual std::optional<std::filesystem::path> documents_dir() = 0;  // may be unset
  virtual std::optional<std::filesystem::path> home_dir() = 0;       // the user's home folder
  // The private runtime folder (created 0700, refused when foreign-owned or a symlink).
  virtual Result<std::filesystem::path> runtime_dir() = 0;
};

class Autostart {
 public:
  virtual ~Autostart() = default;
  virtual Result<bool> is_enabled() = 0;
  virtual Result<void> set_enabled(bool on) = 0;
};

}  // namespace ql::platform
