/*
 * Puts a tray entry on the desktop as an indicator with a GTK menu, and reports each menu choice
 * by the item's id. Building writes the icon to the private runtime folder, fills a menu and only
 * then makes the indicator active; a later menu change builds a whole new menu and swaps it in.
 * Both fill one map from item id to widget and signal handler, through which single items are
 * checked, renamed or disabled later. The tray has to be built before its menu can be replaced,
 * while changes to an unknown item id are ignored.
 */
#include "src/platform/gtk/gtk_tray.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "src/platform/private_dir.h"

namespace ql::platform::gtk {
namespace {

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
// Bounds the bus call in is_shown, which blocks its caller until the answer comes.
constexpr int kBusTimeoutMs = 500;

// An indicator without the library's fallback to a legacy status icon: that fallback reads past
// the end of the icon theme's search path when the program has added its own folder, and the
// program treats a desktop without a StatusNotifierItem host as having no tray anyway.
struct QlIndicator {
  // The parent has to be the first member: GObject treats a pointer to the derived object as a
  // pointer to its parent. The class struct below follows the same rule.
  AppIndicator parent;
};
struct QlIndicatorClass {
  AppIndicatorClass parent;
};
// Defines ql_indicator_get_type and registers the type on first use; the two functions below are
// the hooks it expects by name.
G_DEFINE_TYPE(QlIndicator, ql_indicator, APP_INDICATOR_TYPE)
void ql_indicator_class_init(QlIndicatorClass* klass) {
  auto* indicator = reinterpret_cast<AppIndicatorClass*>(klass);
  // A derived class starts with its own copy of the parent's function table, so clearing these
  // entries leaves plain AppIndicator objects as they were.
  indicator->fallback = nullptr;
  indicator->unfallback = nullptr;
}
void ql_indicator_init(QlIndicator*) {}

// The library's own constructor would create a plain AppIndicator, so the object is made from its
// type and properties instead.
AppIndicator* new_indicator(const std::string& id, const std::string& icon_name) {
  return APP_INDICATOR(g_object_new(ql_indicator_get_type(), "id", id.c_str(), "category", "ApplicationStatus",
                                    "icon-name", icon_name.c_str(), nullptr));
}

// Writes the picture as <dir>/<name>: a fresh file (never through a link someone left there),
// then renamed over the old one, so a host never reads half a picture.
Result<void> write_icon(const std::filesystem::path& dir, const std::string& name, const std::vector<std::uint8_t>& png) {
  // The temporary file sits in the same folder as the target, because a rename replaces a file in
  // one step only within one file system.
  const std::filesystem::path tmp = dir / (name + ".tmp");
  const std::filesystem::path target = dir / name;
  ::unlink(tmp.c_str());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return err("tray icon could not be written");
  std::size_t done = 0;
  while (done < png.size()) {
    const ssize_t n = ::write(fd, png.data() + done, png.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // close comes first in the test, so the descriptor is released after a short write too. Its
  // result counts because some write errors only show up at closing. On failure the previous
  // picture stays in place.
  const bool ok = ::close(fd) == 0 && done == png.size();
  if (!ok || ::rename(tmp.c_str(), target.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return err("tray icon could not be written");
  }
  return {};
}

class IndicatorTray final : public Tray {
 public:
  IndicatorTray(std::string app_id, std::function<void(const std::string&)> on_menu)
      : app_id_(std::move(app_id)), on_menu_(std::move(on_menu)) {}
  ~IndicatorTray() override {
    if (indicator_) g_object_unref(indicator_);
    if (menu_) g_object_unref(menu_);
  }

  Result<void> build(TraySpec desc) override {
    // One build per tray. A failure to write the icon comes before indicator_ is set, so build may
    // be called again after it.
    if (indicator_) return err("the tray is already built");
    auto dir = private_runtime_dir();
    if (!dir) return err("tray icon: " + dir.error());
    // Hosts load the picture by name from the theme folder the item names: the private folder.
    const std::string icon_name = desc.id + "-icon";
    if (auto written = write_icon(*dir, icon_name + ".png", desc.icon_png); !written) return written;

    menu_ = GTK_MENU(gtk_menu_new());
    // A new menu carries a floating reference; sinking it gives this object a reference of its
    // own, released by set_menu or the destructor.
    g_object_ref_sink(menu_);
    GtkWidget* first = add_items(GTK_MENU_SHELL(menu_), desc.menu);
    gtk_widget_show_all(GTK_WIDGET(menu_));
    indicator_ = new_indicator(desc.id, icon_name);
    if (!indicator_) return err("tray icon could not be built");
    app_indicator_set_icon_theme_path(indicator_, dir->c_str());
    app_indicator_set_icon_full(indicator_, icon_name.c_str(), desc.tooltip.c_str());
    app_indicator_set_title(indicator_, desc.tooltip.c_str());
    app_indicator_set_menu(indicator_, menu_);
    if (first) app_indicator_set_secondary_activate_target(indicator_, first);
    // An indicator starts out passive. Activating it last means that icon, title and menu are in
    // place when a host first shows it.
    app_indicator_set_status(indicator_, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  Result<void> set_menu(std::vector<TrayMenuItem> menu) override {
    if (!indicator_) return err("the tray is not built");
    GtkMenu* fresh = GTK_MENU(gtk_menu_new());
    g_object_ref_sink(fresh);
    // Cleared before add_items, which writes the new entries into the same map; clearing
    // afterwards would lose them.
    items_.clear();
    GtkWidget* first = add_items(GTK_MENU_SHELL(fresh), menu);
    gtk_widget_show_all(GTK_WIDGET(fresh));
    // The indicator gets the new menu before the old one is destroyed, so it is not left pointing
    // at a dead menu.
    app_indicator_set_menu(indicator_, fresh);
    if (first) app_indicator_set_secondary_activate_target(indicator_, first);
    // The old menu's items are gone from items_, so nothing reaches them any more.
    if (menu_) {
      gtk_widget_destroy(GTK_WIDGET(menu_));
      g_object_unref(menu_);
    }
    menu_ = fresh;
    return {};
  }

  void set_checked(std::string_view item_id, bool checked) override {
    auto it = items_.find(std::string(item_id));
    // An unknown id, or one that names an item without a check mark, changes nothing.
    if (it == items_.end() || !GTK_IS_CHECK_MENU_ITEM(it->second.widget)) return;
    // A change made by the program is not a menu choice: the handler is blocked meanwhile, so
    // re-setting the mark from the real state can never toggle the setting again.
    g_signal_handler_block(it->second.widget, it->second.handler);
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(it->second.widget), checked);
    g_signal_handler_unblock(it->second.widget, it->second.handler);
  }
  void set_text(std::string_view item_id, std::string text) override {
    auto it = items_.find(std::string(item_id));
    if (it != items_.end()) gtk_menu_item_set_label(GTK_MENU_ITEM(it->second.widget), text.c_str());
  }
  void set_enabled(std::string_view item_id, bool enabled) override {
    auto it = items_.find(std::string(item_id));
    if (it != items_.end()) gtk_widget_set_sensitive(it->second.widget, enabled);
  }

  // Asks the session bus whether a watcher is running, not whether build was called. No bus, a
  // failed call and a timeout all count as not shown.
  bool is_shown() override {
    // A StatusNotifierItem is only drawn while a watcher owns its bus name.
    GError* e = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &e);
    if (!bus) {
      g_clear_error(&e);
      return false;
    }
    GVariant* res = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner",
                                                g_variant_new("(s)", kWatcherName), G_VARIANT_TYPE("(b)"),
                                                G_DBUS_CALL_FLAGS_NONE, kBusTimeoutMs, nullptr, nullptr);
    g_object_unref(bus);
    if (!res) return false;
    gboolean owned = FALSE;
    g_variant_get(res, "(b)", &owned);
    g_variant_unref(res);
    return owned;
  }

 private:
  // The widget is borrowed from the menu that holds it, so an entry must not outlive that menu.
  // The handler id is what set_checked blocks.
  struct Entry {
    GtkWidget* widget = nullptr;
    gulong handler = 0;
  };

  static void on_activate(GtkMenuItem* mi, gpointer self) {
    auto* tray = static_cast<IndicatorTray*>(self);
    if (!tray->on_menu_) return;
    const char* id = static_cast<const char*>(g_object_get_data(G_OBJECT(mi), "ql-id"));
    // The id is copied into a string for the call, so it stays valid even if the callback replaces
    // the menu and the item's own copy is freed.
    tray->on_menu_(id ? id : "");
  }

  // Fills the shell, going down into submenus, and returns the first choosable item of this level
  // or null. For a separator, a submenu holding a, then items b and c, it returns b, while items_
  // gets a, b and c. If an id occurs twice, items_ keeps the later widget, though both still
  // report their choice.
  GtkWidget* add_items(GtkMenuShell* shell, const std::vector<TrayMenuItem>& items) {
    GtkWidget* first = nullptr;
    for (const auto& item : items) {
      GtkWidget* w = nullptr;
      switch (item.kind) {
        case TrayMenuItem::Kind::Separator:
          w = gtk_separator_menu_item_new();
          break;
        case TrayMenuItem::Kind::Submenu: {
          w = gtk_menu_item_new_with_label(item.text.c_str());
          GtkWidget* sub = gtk_menu_new();
          add_items(GTK_MENU_SHELL(sub), item.children);
          gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), sub);
          break;
        }
        case TrayMenuItem::Kind::Check:
          w = gtk_check_menu_item_new_with_label(item.text.c_str());
          // Set before the handler is connected below, so the starting mark is not reported as a
          // choice.
          gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.checked);
          break;
        case TrayMenuItem::Kind::Item:
          w = gtk_menu_item_new_with_label(item.text.c_str());
          break;
      }
      gtk_widget_set_sensitive(w, item.enabled);
      const bool chooses = item.kind == TrayMenuItem::Kind::Item || item.kind == TrayMenuItem::Kind::Check;
      // Separators, submenus and items without an id get no handler and no entry, so the setters
      // cannot reach them.
      if (chooses && !item.id.empty()) {
        g_object_set_data_full(G_OBJECT(w), "ql-id", g_strdup(item.id.c_str()), g_free);
        const gulong handler = g_signal_connect(w, "activate", G_CALLBACK(on_activate), this);
        items_[item.id] = Entry{w, handler};
        if (!first) first = w;
      }
      gtk_menu_shell_append(shell, w);
    }
    return first;
  }

  std::string app_id_;
  std::function<void(const std::string&)> on_menu_;
  AppIndicator* indicator_ = nullptr;
  GtkMenu* menu_ = nullptr;
  std::map<std::string, Entry> items_;
};

}  // namespace

std::unique_ptr<Tray> make_indicator_tray(std::string app_id, std::function<void(const std::string&)> on_menu) {
  return std::make_unique<IndicatorTray>(std::move(app_id), std::move(on_menu));
}

}  // namespace ql::platform::gtk
