// What the program does to a window once it is built (title, place, size, theme, settings) and the
// window's own events (close asked, focus, moves).
#include "src/platform/gtk/gtk_app_impl.h"

namespace ql::platform::gtk {

// The pointer is borrowed and good only until the window's record is erased. An unknown label
// gives null, which the operations below take as nothing to do.
GtkWin* GtkAppImpl::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

// For callers that hold on to a window over time: a label can be changed by do_relabel or used
// again after a close, while every window built gets the next higher serial.
GtkWin* GtkAppImpl::find_serial(std::uint64_t serial) {
  for (auto& [label, w] : windows_) {
    if (w->serial == serial) return w.get();
  }
  return nullptr;
}

GtkWin* GtkAppImpl::find_view(WebKitWebView* view) {
  for (auto& [label, w] : windows_) {
    if (w->view == view) return w.get();
  }
  return nullptr;
}

// The labels are copies, so a caller may close windows while going through them.
std::vector<std::string> GtkAppImpl::do_window_labels() {
  std::vector<std::string> out;
  for (const auto& [label, w] : windows_) out.push_back(label);
  return out;
}

// The label is copied first: a handler may close the window, and its record with it.
WindowEvent GtkAppImpl::fire_event(gpointer data, WindowEventKind kind) {
  // The record may be gone once the event has been fired, so from there on only the local label
  // and event are used. The event is returned because it carries the handler's answer, which
  // on_delete reads.
  auto* win = static_cast<GtkWin*>(data);
  WindowEvent ev;
  ev.kind = kind;
  std::string label = win->label;
  win->app->fire_window_event(label, ev);
  return ev;
}

// TRUE stops GTK from going on to destroy the window; FALSE lets it. The event argument is not
// used, so do_close can pass null.
gboolean GtkAppImpl::on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  return fire_event(data, WindowEventKind::CloseRequested).close_prevented() ? TRUE : FALSE;
}

gboolean GtkAppImpl::on_focus_in(GtkWidget* widget, GdkEvent*, gpointer data) {
  // Takes back the hint set by do_request_attention.
  gtk_window_set_urgency_hint(GTK_WINDOW(widget), FALSE);
  fire_event(data, WindowEventKind::Focused);
  return FALSE;
}

gboolean GtkAppImpl::on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  fire_event(data, WindowEventKind::Unfocused);
  return FALSE;
}

// GTK reports place and size in one event, without saying which changed. Both a Resized and a
// Moved event therefore go out each time, with the same numbers.
gboolean GtkAppImpl::on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  WindowEvent ev;
  ev.kind = WindowEventKind::Resized;
  ev.x = event->x;
  ev.y = event->y;
  ev.width = event->width;
  ev.height = event->height;
  std::string label = win->label;
  win->app->fire_window_event(label, ev);
  // The handler of the first event may have closed or relabelled the window; the second event is
  // then left out.
  if (!win->app->find(label)) return FALSE;
  // A fresh event, so nothing a handler stored in the first one carries over.
  ev = WindowEvent{};
  ev.kind = WindowEventKind::Moved;
  ev.x = event->x;
  ev.y = event->y;
  ev.width = event->width;
  ev.height = event->height;
  win->app->fire_window_event(label, ev);
  return FALSE;
}

bool GtkAppImpl::do_relabel(std::string_view from, std::string_view to) {
  const auto found = windows_.find(from);
  // A label in use is refused, and that includes the window's own: relabelling main to main
  // returns false.
  if (found == windows_.end() || find(to)) return false;
  // Moving the map node keeps the GtkWin at its address, which the signal handlers of the window
  // hold as their data.
  auto node = windows_.extract(found);
  node.key() = std::string(to);
  // The key and the record's own label have to change together: on_destroy erases the window by
  // the label in the record.
  node.mapped()->label = std::string(to);
  gtk_window_set_role(GTK_WINDOW(node.mapped()->window), node.key().c_str());
  windows_.insert(std::move(node));
  return true;
}

void GtkAppImpl::do_close(std::string_view label) {
  auto* w = find(label);
  if (!w) return;
  if (gtk_widget_get_realized(w->window)) {
    gtk_window_close(GTK_WINDOW(w->window));  // the same delete event as the close button
    return;
  }
  // GTK ignores a close request for a window that was never shown; ask the hook ourselves.
  if (!on_delete(w->window, nullptr, w)) gtk_widget_destroy(w->window);
}

// Goes past the close hook, so no CloseRequested is fired and nothing can prevent it. on_destroy
// still cleans up and reports Destroyed.
void GtkAppImpl::do_destroy(std::string_view label) {
  if (auto* w = find(label)) gtk_widget_destroy(w->window);
}

void GtkAppImpl::do_set_title(std::string_view label, const std::string& title) {
  if (auto* w = find(label)) gtk_window_set_title(GTK_WINDOW(w->window), title.c_str());
}

void GtkAppImpl::do_set_always_on_top(std::string_view label, bool on) {
  if (auto* w = find(label)) gtk_window_set_keep_above(GTK_WINDOW(w->window), on);
}

void GtkAppImpl::do_set_fullscreen(std::string_view label, bool on) {
  if (auto* w = find(label)) {
    if (on) {
      gtk_window_fullscreen(GTK_WINDOW(w->window));
    } else {
      gtk_window_unfullscreen(GTK_WINDOW(w->window));
    }
  }
}

void GtkAppImpl::do_move(std::string_view label, int x, int y) {
  if (auto* w = find(label)) gtk_window_move(GTK_WINDOW(w->window), x, y);
}

void GtkAppImpl::do_set_size(std::string_view label, int width, int height) {
  if (auto* w = find(label)) gtk_window_resize(GTK_WINDOW(w->window), width, height);
}

void GtkAppImpl::do_center(std::string_view label) {
  auto* w = find(label);
  if (!w) return;
  GdkDisplay* display = gtk_widget_get_display(w->window);
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  // A window that is not realized has no GdkWindow and so no monitor of its own; the primary one
  // stands in. A display may have no primary monitor either, hence the step after this.
  GdkMonitor* mon = gdk ? gdk_display_get_monitor_at_window(display, gdk) : gdk_display_get_primary_monitor(display);
  if (!mon && gdk_display_get_n_monitors(display) > 0) mon = gdk_display_get_monitor(display, 0);
  if (!mon) return;
  GdkRectangle area{};
  // The work area leaves out panels and docks, so the window is centred in the space that can be
  // used.
  gdk_monitor_get_workarea(mon, &area);
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  // The area's own origin counts on a second monitor: with a work area of 1920 by 1040 at 1920,0
  // and a window of 800 by 600, x is 1920 + 560 = 2480 and y is 220. A window larger than the area
  // gets a negative offset and sticks out equally on both sides.
  gtk_window_move(GTK_WINDOW(w->window), area.x + (area.width - width) / 2, area.y + (area.height - height) / 2);
}

void GtkAppImpl::do_request_attention(std::string_view label, bool) {
  // X11 has one kind of attention request: the urgency hint, cleared when the window gets focus.
  if (auto* w = find(label)) gtk_window_set_urgency_hint(GTK_WINDOW(w->window), TRUE);
}

std::optional<std::string> GtkAppImpl::do_current_url(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::nullopt;
  // Null until the view has been given something to load. The text belongs to the view, so the
  // caller gets a copy.
  const gchar* uri = webkit_web_view_get_uri(w->view);
  if (!uri) return std::nullopt;
  return std::string(uri);
}

void GtkAppImpl::do_set_capture_protection(std::string_view label, bool on) {
  // X11 has no way to keep a window out of screen captures; the value is kept for inspection.
  if (auto* w = find(label)) w->capture_protection = on;
}

std::optional<bool> GtkAppImpl::do_capture_protection(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::nullopt;
  // An unknown label gives no value, which keeps it apart from a window whose protection is off.
  return w->capture_protection;
}

void GtkAppImpl::do_set_theme(std::string_view label, WindowTheme theme) {
  auto* w = find(label);
  if (!w) return;
  // Each window remembers its own choice although the look is shared. After Dark for one window
  // and Light for a second, both are drawn light, while do_theme still answers Dark for the first.
  w->theme = theme;
  // One dark preference serves every window of the process: the latest choice applies to all.
  // "System" gives the preference back to the desktop's own settings.
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return;
  if (theme == WindowTheme::System) {
    gtk_settings_reset_property(settings, "gtk-application-prefer-dark-theme");
  } else {
    g_object_set(settings, "gtk-application-prefer-dark-theme", theme == WindowTheme::Dark ? TRUE : FALSE, nullptr);
  }
}

std::optional<WindowTheme> GtkAppImpl::do_theme(std::string_view label) {
  auto* w = find(label);
  if (!w) return std::nullopt;
  return w->theme;
}

void GtkAppImpl::do_clear_browsing_data(std::string_view label) {
  // The label only has to name an open window. The data belongs to the web context, so what is
  // cleared is not limited to that window's pages.
  if (!find(label) || !context_) return;
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context_);
  // A time span of 0 means data of any age. The clearing runs on after this call returns, and
  // without a callback nobody hears when it ends.
  webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, nullptr, nullptr, nullptr);
}

void GtkAppImpl::do_apply_webview_settings(std::string_view label, const WebviewSettings& s) {
  auto* w = find(label);
  if (!w) return;
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  if (s.user_agent_token) {
    std::string ua = webkit_settings_get_user_agent(settings) ? webkit_settings_get_user_agent(settings) : "";
    // The marker keeps repeated calls from piling up tokens. With token App/1 and marker App/, the
    // first call appends the token and the second finds the marker and leaves the text alone. An
    // empty marker switches this check off.
    if (s.user_agent_marker.empty() || ua.find(s.user_agent_marker) == std::string::npos) {
      ua += " " + *s.user_agent_token;
      webkit_settings_set_user_agent(settings, ua.c_str());
    }
  }
  // Building the window turned the developer tools off; this setting decides from here on.
  webkit_settings_set_enable_developer_extras(settings, s.developer_tools);
  webkit_settings_set_enable_mock_capture_devices(settings, s.mock_capture_devices);
  if (!s.context_menus) {
    // Returning TRUE from this signal tells WebKit not to show its menu.
    g_signal_connect(w->view, "context-menu",
                     G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                    gpointer) -> gboolean { return TRUE; }),
                     nullptr);
  }
}

std::optional<MonitorInfo> GtkAppImpl::do_primary_monitor() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* mon = gdk_display_get_primary_monitor(display);
  // Unlike do_center, this does not fall back to the first monitor: without a primary one the
  // caller gets no value.
  if (!mon) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_workarea(mon, &area);
  // Place and size are those of the work area, in GTK's logical pixels. At a scale factor of 2, a
  // width of 1920 here covers 3840 device pixels.
  return MonitorInfo{area.x, area.y, area.width, area.height, static_cast<double>(gdk_monitor_get_scale_factor(mon))};
}

}  // namespace ql::platform::gtk
