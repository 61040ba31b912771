/*
 * Assembles the tray's menu as data, hands it to the platform and acts on clicks by item id.
 * install_tray sets up the shared TrayRuntime and its hooks, then build_tray makes the first menu
 * and records the two changeable ids and the language in TrayItems. Later refreshes find the items
 * through those records, and rebuild_tray_menu compares the recorded language with the settings to
 * decide whether a new menu is needed. An id in tray_menu must equal the string on_tray_menu_event
 * compares, or its click does nothing.
 */
#include "src/shell/tray/tray.h"

#include <utility>

#include "core/policy/policy.h"
#include "src/shell/ring/ring_windows.h"
#include "src/shell/tray/tray_refresh.h"
#include "src/state/ui_texts.h"

namespace ql::shell {
namespace {

using platform::TrayMenuItem;

TrayMenuItem item(std::string id, std::string text) {
  TrayMenuItem i;
  i.kind = TrayMenuItem::Kind::Item;
  i.id = std::move(id);
  i.text = std::move(text);
  return i;
}

TrayMenuItem separator() {
  TrayMenuItem i;
  i.kind = TrayMenuItem::Kind::Separator;
  return i;
}

}  // namespace

std::vector<TrayMenuItem> tray_menu(std::string_view version, bool autostart, std::string_view lang) {
  const auto text = [lang](std::string_view key, const state::TextVars& vars = {}) {
    return state::ui_text(lang, key, vars);
  };
  TrayMenuItem tools;
  tools.kind = TrayMenuItem::Kind::Submenu;
  tools.text = text("s_pilot");
  tools.children = {
      item("t_ring_class", text("tray_t_ring_class")),
      item("t_ring_admin", text("tray_t_ring_admin")),
      item("t_ring_alert", text("tray_t_ring_alert")),
      item("t_emergency", text("tray_t_emergency")),
      item("t_ring_10", text("tray_t_ring_10")),
      item("t_notify", text("tray_t_notify")),
      item("t_pay", text("tray_t_pay")),
  };

  TrayMenuItem start;
  start.kind = TrayMenuItem::Kind::Check;
  start.id = std::string(kAutostartItem);
  start.text = text("s_autostart");
  start.checked = autostart;

  TrayMenuItem update = item(std::string(kUpdateItem), text("tray_version", {{"v", std::string(version)}}));
  // A newly made menu starts with this item disabled even when an update is ready, so
  // refresh_tray_update has to run after a rebuild to bring the restart item back.
  update.enabled = false;

  return {item("open", text("tray_open")),
          item("home", text("nav_home")),
          item("web", text("open_on_web")),
          item("settings", text("nav_settings")),
          separator(),
          std::move(tools),
          separator(),
          std::move(start),
          std::move(update),
          separator(),
          item("quit", text("tray_quit"))};
}

// Looks both records up by type. Without TrayItems there is nothing to address; without Updates
// the check mark is still brought up to date and the update item is left alone.
void refresh_tray_update(platform::App& app, state::AppState& state, Managed& managed) {
  auto items = managed.get<TrayItems>();
  auto updates = managed.get<Updates>();
  if (!items) return;
  if (updates) {
    refresh_tray_items(app, state, *items, *updates);
  } else {
    refresh_autostart_mark(app, state, *items);
  }
}

Result<void> build_tray(TrayRuntime& tray, std::string_view version) {
  tray.version = std::string(version);
  const std::string lang = tray.state.settings.with([](const state::Settings& s) { return s.lang; });
  platform::TraySpec desc;
  desc.id = std::string(kTrayId);
  const auto png = tray_icon_png();
  desc.icon_png.assign(png.begin(), png.end());
  desc.tooltip = std::string(kTrayTooltip);
  desc.menu = tray_menu(version, autostart_shown(tray.app, tray.state), lang);
  // These must match the menu just made: refreshes address the items by these ids and take the
  // language of the update item's text from here.
  tray.items.lang.set(lang);
  tray.items.autostart_item.set(std::string(kAutostartItem));
  tray.items.update_item.set(std::string(kUpdateItem));
  return tray.app.tray().build(std::move(desc));
}

void rebuild_tray_menu(platform::App& app, Managed& managed) {
  auto tray = managed.get<TrayRuntime>();
  if (!tray) return;
  const std::string lang = tray->state.settings.with([](const state::Settings& s) { return s.lang; });
  // An unchanged language ends here, so neither the menu nor the check mark is touched. With "en"
  // recorded and "de" in the settings, the whole menu is made again.
  if (tray->items.lang.copy() == lang) return;
  tray->items.lang.set(lang);
  if (auto rebuilt = app.tray().set_menu(tray_menu(tray->version, autostart_shown(app, tray->state), lang)); !rebuilt) {
    return;
  }
  // A ready update keeps its restart item in the new language.
  refresh_tray_update(app, tray->state, managed);
}

void on_tray_menu_event(TrayRuntime& tray, std::string_view id) {
  state::ShellServices& shell = tray.shell;
  if (id == "open") {
    shell.focus_main_window();
  } else if (id == "home") {
    shell.navigate("/home");
  } else if (id == "settings") {
    shell.navigate("/settings");
  } else if (id == "web") {
    (void)tray.app.opener().open_uri(policy::load_policy().web_url);
  } else if (id == kAutostartItem) {
    (void)switch_autostart(tray.app, tray.state, !autostart_shown(tray.app, tray.state));
    // The mark always ends up showing what the system really has (the example's switch while
    // it runs), whether the switch worked.
    refresh_tray_update(tray.app, tray.state, tray.managed);
  } else if (id == kUpdateItem) {
    // Calling an empty std::function would throw, so a click before the install step is provided
    // ends here.
    if (!tray.install_update) return;
    auto answer = tray.install_update();
    // value() throws on JSON that is not an object, hence the check before it. Only "deferred"
    // being true brings the window forward; an error or a missing key leaves it as it is.
    if (answer && answer->is_object() && answer->value("deferred", false) == true) shell.focus_main_window();
  } else if (id == "quit") {
    tray.app.quit(0);
  } else if (id == "t_ring_class") {
    (void)shell.open_ring_window(example_ring_payload("class", example_text(tray.state, shell.clock())));
  } else if (id == "t_ring_admin") {
    (void)shell.open_ring_window(example_ring_payload("admin_call", example_text(tray.state, shell.clock())));
  } else if (id == "t_ring_alert") {
    (void)shell.open_ring_window(example_ring_payload("alert", example_text(tray.state, shell.clock())));
  } else if (id == "t_emergency") {
    (void)shell.open_emergency_window(example_ring_payload("emergency", example_text(tray.state, shell.clock())));
  } else if (id == "t_ring_10") {
    (void)tray_demo_after_delay(tray.delayed, shell, tray.state);
  } else if (id == "t_notify") {
    const std::string lang = tray.state.settings.with([](const state::Settings& s) { return s.lang; });
    shell.show_notification(state::ui_text(lang, kTestNotificationTitle, {{"n", "5"}}), state::ui_text(lang, kTestNotificationBody));
  } else if (id == "t_pay") {
    if (auto billing = policy::app_url("/parent/billing")) shell.navigate_url(billing->href());
  }
}

Result<void> install_tray(platform::App& app, Managed& managed, state::AppState& state, state::ShellServices& shell,
                          std::string_view version) {
  auto items = managed.get<TrayItems>();
  // TrayRuntime keeps a reference to this record, so register_records has to come first; otherwise
  // setup fails before any hook is set.
  if (!items) return err("the tray's records are not registered");
  auto tray = std::make_shared<TrayRuntime>(app, managed, state, shell, *items);
  // The hooks below capture a plain pointer, so the managed records take a share in the runtime
  // first; the local shared_ptr ends with this function.
  managed.manage(tray);
  TrayRuntime* t = tray.get();
  app.on_menu_event([t](const std::string& id) { on_tray_menu_event(*t, id); });
  // Indicator hosts report no left click; their activation (middle click) brings the window back.
  app.on_tray_activate([t] { t->shell.focus_main_window(); });
  // Comes last, so the hooks are in place before there is an icon to click.
  return build_tray(*tray, version);
}

}  // namespace ql::shell
