/*
 * Builds the desktop services the program uses on Linux: notifications, opening and revealing
 * files, standard folders, start at login and the tray. make_services creates them and hands them
 * out behind their platform interfaces, so callers see none of the GLib types. Failures inside
 * GLib arrive as a GError, which error_text turns into the message of an error result and frees.
 * Folder lookups report an unusable folder as an empty optional instead. The objects share no
 * state with each other; they keep at most the application's id or name.
 */
#include "src/platform/gtk/gtk_services.h"

#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libnotify/notify.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <system_error>
#include <utility>
#include <vector>

#include "core/text/desktop_exec.h"
#include "src/platform/own_executable.h"
#include "src/platform/gtk/gtk_tray.h"
#include "src/platform/private_dir.h"

namespace ql::platform::gtk {

namespace {

// Takes ownership of the error: the message is copied out before the free, and the caller must not
// use the pointer afterwards. A null error gives the fallback text.
std::string error_text(GError* e, const char* fallback) {
  std::string out = e && e->message ? e->message : fallback;
  if (e) g_error_free(e);
  return out;
}

// Null and "" both become an empty path, so callers have one case to test; building a path from a
// null pointer would be undefined.
std::filesystem::path env_dir(const gchar* dir) { return dir && *dir ? std::filesystem::path(dir) : std::filesystem::path{}; }

// ---- notifications

// Whether the notification daemon reads markup in a body: it names "body-markup" among its
// capabilities. Asked at each notification, as the daemon may have been replaced since.
bool daemon_reads_body_markup() {
  // The list and its strings belong to the caller, hence the full free below. No answer gives a
  // null list, which counts as no markup.
  GList* caps = notify_get_server_caps();
  bool found = false;
  for (GList* c = caps; c; c = c->next) {
    if (c->data && std::strcmp(static_cast<const char*>(c->data), "body-markup") == 0) found = true;
  }
  g_list_free_full(caps, g_free);
  return found;
}

// D-Bus carries only valid UTF-8; a text that is not would lose the whole notification.
std::string valid_utf8(const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return text;
  gchar* fixed = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  // The bytes that are not valid are replaced by U+FFFD, and the rest of the text stays.
  std::string out = fixed;
  g_free(fixed);
  return out;
}

// Connects to libnotify at the first notification rather than at construction, so a failed start
// costs only that call and is tried again at the next one.
class LibnotifyNotifier : public Notifier {
 public:
  explicit LibnotifyNotifier(std::string app_name) : app_name_(std::move(app_name)) {}
  Result<void> show(std::string title, std::string body) override {
    if (!notify_is_initted() && !notify_init(app_name_.c_str())) return err("notifications unavailable");
    title = valid_utf8(title);
    // Must come before the escaping below, which expects valid UTF-8.
    body = valid_utf8(body);
    // Titles, alert bodies and names come from the academy: a daemon that reads markup in the
    // body would show them bold, coloured or as a link whose address is hidden. Escaped, it shows
    // the text itself (marks and isolates of right-to-left text are characters, not markup, and
    // stay). The summary is plain text to every daemon.
    if (daemon_reads_body_markup()) {
      // For example "<b>Hi</b>" becomes "&lt;b&gt;Hi&lt;/b&gt;", which the daemon shows as the
      // characters typed.
      gchar* escaped = g_markup_escape_text(body.data(), static_cast<gssize>(body.size()));
      body = escaped;
      g_free(escaped);
    }
    NotifyNotification* n = notify_notification_new(title.c_str(), body.c_str(), nullptr);
    GError* e = nullptr;
    bool ok = notify_notification_show(n, &e);
    // Releases only the local object; the notification already shown stays with the daemon.
    g_object_unref(n);
    if (!ok) return err(error_text(e, "notification not shown"));
    return {};
  }

 private:
  std::string app_name_;
};

// ---- opener

class GioOpener : public Opener {
 public:
  Result<void> open_uri(std::string uri) override {
    GError* e = nullptr;
    if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &e)) return err(error_text(e, "cannot open"));
    return {};
  }

  // Asks the desktop's file manager over D-Bus to show the file selected in its folder. If there
  // is no session bus or the call fails, it opens the parent folder through open_uri, and the
  // result is then that of the fallback.
  Result<void> reveal(std::filesystem::path file) override {
    GFile* f = g_file_new_for_path(file.c_str());
    gchar* uri = g_file_get_uri(f);
    g_object_unref(f);
    GError* e = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    bool shown = false;
    if (bus) {
      // The "^as" format reads a null-terminated array, so the closing nullptr is required.
      const gchar* uris[] = {uri, nullptr};
      // Blocks the calling thread for up to 3000 ms. The error is not asked for, since a null
      // result is enough to choose the fallback.
      GVariant* res = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
      if (res) {
        g_variant_unref(res);
        shown = true;
      }
      g_object_unref(bus);
    } else {
      g_clear_error(&e);
    }
    g_free(uri);
    if (shown) return {};
    // No file manager service: open the folder instead.
    GFile* dir = g_file_new_for_path(file.parent_path().c_str());
    gchar* dir_uri = g_file_get_uri(dir);
    g_object_unref(dir);
    auto r = open_uri(dir_uri);
    g_free(dir_uri);
    return r;
  }
};

// ---- folders

class XdgFolders : public Folders {
 public:
  // Base folders for data, state and home must be absolute, because a relative one would depend on
  // the working folder. With the id "demo" and the state folder /home/u/.local/state, logs go to
  // /home/u/.local/state/demo/logs. Nothing is created here.
  explicit XdgFolders(std::string app_id) : app_id_(std::move(app_id)) {}
  std::optional<std::filesystem::path> data_dir() override {
    auto base = env_dir(g_get_user_data_dir());
    if (base.empty() || !base.is_absolute()) return std::nullopt;
    return base / app_id_;
  }
  std::optional<std::filesystem::path> log_dir() override {
    auto base = env_dir(g_get_user_state_dir());
    if (base.empty() || !base.is_absolute()) return std::nullopt;
    return base / app_id_ / "logs";
  }
  std::optional<std::filesystem::path> downloads_dir() override {
    // GLib returns null when the user has no such folder configured, which env_dir turns into the
    // empty path tested next.
    auto d = env_dir(g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD));
    if (d.empty()) return std::nullopt;
    return d;
  }
  std::optional<std::filesystem::path> documents_dir() override {
    auto d = env_dir(g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS));
    if (d.empty()) return std::nullopt;
    return d;
  }
  std::optional<std::filesystem::path> home_dir() override {
    auto d = env_dir(g_get_home_dir());
    if (d.empty() || !d.is_absolute()) return std::nullopt;
    return d;
  }
  Result<std::filesystem::path> runtime_dir() override { return private_runtime_dir(); }

 private:
  std::string app_id_;
};

// ---- start at login

class XdgAutostart : public Autostart {
 public:
  explicit XdgAutostart(std::string app_id) : app_id_(std::move(app_id)) {}

  // The entry file itself is the setting: no file means off, not an error, while a file that
  // cannot be parsed is an error.
  Result<bool> is_enabled() override {
    auto path = entry_path();
    if (path.empty()) return err("no configuration folder");
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return false;
    GKeyFile* kf = g_key_file_new();
    GError* e = nullptr;
    bool ok = g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, &e);
    if (!ok) {
      g_key_file_free(kf);
      return err(error_text(e, "autostart entry unreadable"));
    }
    // A missing Hidden key reads as false, so an entry without it counts as enabled.
    bool hidden = g_key_file_get_boolean(kf, "Desktop Entry", "Hidden", nullptr);
    g_key_file_free(kf);
    return !hidden;
  }

  Result<void> set_enabled(bool on) override {
    auto path = entry_path();
    if (path.empty()) return err("no configuration folder");
    std::error_code ec;
    if (!on) {
      // Removing a file that does not exist sets no error, so switching off twice succeeds.
      std::filesystem::remove(path, ec);
      if (ec) return err(ec.message());
      return {};
    }
    std::filesystem::create_directories(path.parent_path(), ec);
    // Resolved before anything is written, so a failure here leaves an existing entry as it was.
    auto exe = launch_program();
    if (!exe) return err(exe.error());
    GKeyFile* kf = g_key_file_new();
    g_key_file_set_string(kf, "Desktop Entry", "Type", "Application");
    g_key_file_set_string(kf, "Desktop Entry", "Name", "Quillora");
    g_key_file_set_string(kf, "Desktop Entry", "Exec", desktop_exec_line(exe->string(), {"--hidden"}).c_str());
    g_key_file_set_boolean(kf, "Desktop Entry", "Terminal", FALSE);
    g_key_file_set_boolean(kf, "Desktop Entry", "X-GNOME-Autostart-enabled", TRUE);
    GError* e = nullptr;
    // Replaces the whole file, so an earlier entry with Hidden=true is enabled again.
    bool ok = g_key_file_save_to_file(kf, path.c_str(), &e);
    g_key_file_free(kf);
    if (!ok) return err(error_text(e, "autostart entry not written"));
    return {};
  }

 private:
  // An empty path means there is no usable configuration folder; both callers test for it before
  // touching the disk.
  std::filesystem::path entry_path() const {
    auto base = env_dir(g_get_user_config_dir());
    if (base.empty() || !base.is_absolute()) return {};
    return base / "autostart" / (app_id_ + ".desktop");
  }
  std::string app_id_;
};

}  // namespace

std::unique_ptr<Notifier> make_notifier(std::string app_name) {
  return std::make_unique<LibnotifyNotifier>(std::move(app_name));
}

// Only the program path is quoted. Arguments are appended as they are, so they must need no
// quoting: one with a space would be read as two.
std::string desktop_exec_line(const std::string& exe, const std::vector<std::string>& args) {
  // GKeyFile adds the file's string escaping when the value is stored.
  std::string line = text::exec_quote(exe);
  for (const auto& a : args) line += " " + a;
  return line;
}

Services make_services(const std::string& app_id, std::function<void(const std::string&)> on_menu,
                       std::function<void()> on_activate) {
  (void)on_activate;  // indicator hosts report activation as the first item's menu choice
  Services s;
  s.tray = make_indicator_tray(app_id, std::move(on_menu));
  s.notifier = make_notifier("Quillora");
  s.opener = std::make_unique<GioOpener>();
  s.folders = std::make_unique<XdgFolders>(app_id);
  s.autostart = std::make_unique<XdgAutostart>(app_id);
  return s;
}

}  // namespace ql::platform::gtk
