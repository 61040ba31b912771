// A window built from its WindowSpec (its view, its look, its signals) and taken apart when it goes.
#include "src/platform/gtk/gtk_app_impl.h"

namespace ql::platform::gtk {

namespace {

// The monitor the person is at: the pointer's, else the primary one, else the first.
GdkMonitor* current_monitor(GdkDisplay* display) {
  if (!display) return nullptr;
  GdkMonitor* mon = nullptr;
  GdkSeat* seat = gdk_display_get_default_seat(display);
  if (GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr) {
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    mon = gdk_display_get_monitor_at_point(display, x, y);
  }
  if (!mon) mon = gdk_display_get_primary_monitor(display);
  if (!mon && gdk_display_get_n_monitors(display) > 0) mon = gdk_display_get_monitor(display, 0);
  return mon;
}

std::optional<GdkRectangle> monitor_geometry(GdkMonitor* mon) {
  if (!mon) return std::nullopt;
  GdkRectangle area{};
  gdk_monitor_get_geometry(mon, &area);
  if (area.width <= 0 || area.height <= 0) return std::nullopt;
  return area;
}

}  // namespace

Result<void> GtkAppImpl::do_create_window(WindowSpec desc) {
  if (desc.label.empty()) return err("a window needs a label");
  if (find(desc.label)) return err("a window labelled " + desc.label + " already exists");
  ensure_context();

  auto win = std::make_unique<GtkWin>();
  win->label = desc.label;
  win->app = this;

  win->ucm = webkit_user_content_manager_new();
  win->bridge = desc.bridge;
  if (desc.bridge) {
    if (!webkit_user_content_manager_register_script_message_handler_with_reply(
            win->ucm, std::string(bridge::kHandlerName).c_str(), nullptr)) {
      g_object_unref(win->ucm);
      return err("the bridge message handler could not be registered");
    }
    g_signal_connect(win->ucm, "script-message-with-reply-received::ql", G_CALLBACK(on_script_message), win.get());
    // The bridge, with this window's key, goes into local top-level documents only (the script
    // checks the origin once more itself); messages without the key are refused on arrival.
    win->bridge_key = bridge::new_window_key();
    const gchar* local_only[] = {"ql-app://localhost/*", nullptr};
    WebKitUserScript* bridge_script =
        webkit_user_script_new(bridge::bridge_script_for(win->bridge_key).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, local_only, nullptr);
    webkit_user_content_manager_add_script(win->ucm, bridge_script);
    webkit_user_script_unref(bridge_script);
  }
  add_init_scripts(*win, desc.init_scripts, G_CALLBACK(on_world_message));

  WebKitWebsitePolicies* policies = sound_policies();
  // A warm start takes the spare page process for itself: no new process to wait for, and the
  // process ends with this window, since the spare is let go once the view is built. Never the
  // process of a window that stays (the main window's): a page closed in a process leaves its
  // fonts, its media stack and its garbage there until the process ends, so each ring card would
  // add to the main window's memory for good. Without a spare the card's own process starts now.
  win->warm_start = desc.warm_start;
  WebKitWebView* related = desc.warm_start ? spare_.view() : nullptr;
  // A related view brings its web context along; WebKit refuses the two properties together.
  win->view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                     "user-content-manager", win->ucm, "website-policies", policies,
                                                     nullptr))
                      : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_,
                                                     "user-content-manager", win->ucm, "website-policies", policies,
                                                     nullptr));
  g_object_unref(policies);
  if (related) spare_.taken();
  win->serial = ++next_serial_;
  watch_window_process(
      win->view, [this](std::function<void()> job) { return post(std::move(job)); },
      [this, serial = win->serial](const PageProcessGone& gone) { page_process_gone(serial, gone); });
  WebKitSettings* settings = webkit_web_view_get_settings(win->view);
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_webrtc(settings, TRUE);
  webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  // A page's window.open reaches the new-window hook (which never opens a native window)
  // instead of being dropped by WebKit's pop-up blocker before anyone sees it.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);

  g_signal_connect(win->view, "decide-policy", G_CALLBACK(on_decide_policy), win.get());
  g_signal_connect(win->view, "create", G_CALLBACK(on_create), win.get());
  g_signal_connect(win->view, "permission-request", G_CALLBACK(on_permission), win.get());
  g_signal_connect(win->view, "load-failed", G_CALLBACK(on_load_failed), win.get());
  g_signal_connect(win->view, "load-changed", G_CALLBACK(on_load_changed), win.get());
  g_signal_connect(win->view, "draw", G_CALLBACK(on_view_draw), win.get());
  // A view's page process starts with its first load: started before the window is built, the
  // process starts while the program builds and maps the window, not after.
  const bool load_now = !desc.url.empty() && !desc.top_documents_from;
  if (load_now) load_uri(*win, desc.url);

  GtkWidget* window = gtk_application_window_new(gapp_);
  win->window = window;
  gtk_window_set_title(GTK_WINDOW(window), desc.title.c_str());
  // The label names the window to the window manager and to tools that look at the display.
  gtk_window_set_role(GTK_WINDOW(window), desc.label.c_str());
  // A full-screen window covers its monitor by its own size and place too: without a window
  // manager nobody acts on the full-screen request.
  std::optional<GdkRectangle> cover;
  if (desc.fullscreen) cover = monitor_geometry(current_monitor(gtk_widget_get_display(window)));
  gtk_window_set_default_size(GTK_WINDOW(window), cover ? cover->width : desc.width,
                              cover ? cover->height : desc.height);
  if (desc.min_width || desc.min_height) {
    GdkGeometry hints{};
    hints.min_width = desc.min_width.value_or(0);
    hints.min_height = desc.min_height.value_or(0);
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  // Not resizable means fixed size hints on X11, and a window manager keeps such a window at its
  // size even when asked for full screen. A frameless full-screen window offers nothing to
  // resize it by anyway.
  gtk_window_set_resizable(GTK_WINDOW(window), desc.resizable || desc.fullscreen);
  gtk_window_set_decorated(GTK_WINDOW(window), desc.decorations);
  gtk_window_set_keep_above(GTK_WINDOW(window), desc.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), desc.skip_taskbar);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), desc.focus_on_show);
  if (!desc.minimizable || !desc.maximizable) {
    // X11 window managers read these from the type hint; a utility window offers neither.
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  if (desc.visible_on_all_workspaces) gtk_window_stick(GTK_WINDOW(window));
  if (desc.transparent) {
    // See-through needs a compositing manager; without one an alpha window shows nothing at
    // all, so the card then sits on a dark opaque window instead.
    GdkScreen* screen = gtk_widget_get_screen(window);
    GdkVisual* visual = gdk_screen_is_composited(screen) ? gdk_screen_get_rgba_visual(screen) : nullptr;
    if (visual) {
      gtk_widget_set_visual(window, visual);
      gtk_widget_set_app_paintable(window, TRUE);
    }
    GdkRGBA back = visual ? GdkRGBA{0, 0, 0, 0} : GdkRGBA{0.11, 0.105, 0.135, 1};
    webkit_web_view_set_background_color(win->view, &back);
  }
  if (cover) {
    gtk_window_move(GTK_WINDOW(window), cover->x, cover->y);
  } else if (desc.position) {
    gtk_window_move(GTK_WINDOW(window), desc.position->first, desc.position->second);
  } else if (desc.center) {
    gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  }
  if (desc.fullscreen) gtk_window_fullscreen(GTK_WINDOW(window));
  // A window built unseen is drawn the same way, and then waits for App::show.
  const bool wait_for_drawing = desc.show_when_drawn;
  // The window system says when part of the window is on the screen (see on_visibility): a card's
  // page hears it, and a window retired until this one is on the screen goes then.
  gtk_widget_add_events(window, GDK_VISIBILITY_NOTIFY_MASK);
  g_signal_connect(window, "visibility-notify-event", G_CALLBACK(on_visibility), win.get());
  if (wait_for_drawing) {
    // Laid out at the window's own size: the picture of it taken here is the page as its window
    // will show it, to the pixel.
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(window), &width, &height);
    win->unseen = gtk_offscreen_window_new();
    gtk_window_set_default_size(GTK_WINDOW(win->unseen), width, height);
    gtk_container_add(GTK_CONTAINER(win->unseen), GTK_WIDGET(win->view));
    if (webkit_user_content_manager_register_script_message_handler(win->ucm, kDrawnHandler)) {
      g_signal_connect(win->ucm, (std::string("script-message-received::") + kDrawnHandler).c_str(),
                       G_CALLBACK(on_drawn), win.get());
    }
    win->way = ScreenWay::built_unseen(desc.visible);
    wait_to_show(*win, kShowWithoutPageMs);
    gtk_widget_show_all(win->unseen);
  } else {
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(win->view));
    gtk_widget_show(GTK_WIDGET(win->view));
  }

  g_signal_connect(window, "delete-event", G_CALLBACK(on_delete), win.get());
  g_signal_connect(window, "destroy", G_CALLBACK(on_destroy), win.get());
  g_signal_connect(window, "focus-in-event", G_CALLBACK(on_focus_in), win.get());
  g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), win.get());
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), win.get());

  GtkWin* raw = win.get();
  raw->top_host = desc.top_documents_from;
  windows_.emplace(desc.label, std::move(win));
  if (raw->top_host) apply_top_rule(*raw);
  if (!desc.url.empty() && !load_now) load_in(*raw, desc.url);
  if (desc.visible && !wait_for_drawing) {
    raw->way.shown();
    gtk_widget_show(window);
  }
  return {};
}

void GtkAppImpl::on_destroy(GtkWidget*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  GtkAppImpl* app = win->app;
  std::string label = win->label;
  g_signal_handlers_disconnect_by_data(win->view, win);
  g_signal_handlers_disconnect_by_data(win->ucm, win);
  g_signal_handlers_disconnect_by_data(win->window, win);
  if (win->bridge) {
    webkit_user_content_manager_unregister_script_message_handler(win->ucm, std::string(bridge::kHandlerName).c_str());
  }
  close_world_ports(*win);
  if (win->show_anyway) g_source_remove(std::exchange(win->show_anyway, 0));
  if (win->load_stuck) g_source_remove(std::exchange(win->load_stuck, 0));
  if (win->cover_anyway) g_source_remove(std::exchange(win->cover_anyway, 0));
  if (win->after_paint) g_signal_handler_disconnect(win->clock, std::exchange(win->after_paint, 0));
  if (win->cover_picture) cairo_surface_destroy(std::exchange(win->cover_picture, nullptr));
  if (win->picture_asked) {
    g_cancellable_cancel(win->picture_asked);
    g_clear_object(&win->picture_asked);
  }
  // The view goes with the window it is in.
  if (GtkWidget* unseen = std::exchange(win->unseen, nullptr)) gtk_widget_destroy(unseen);
  for (WebKitUserScript* us : win->init_scripts) webkit_user_script_unref(us);
  win->init_scripts.clear();
  g_object_unref(win->ucm);
  // Nothing will stand over the window retired until this one is on the screen.
  app->release_retired(*win);
  const bool warm_start = win->warm_start;
  app->windows_.erase(label);  // frees win
  if (warm_start) app->spare_.settled();
  WindowEvent ev;
  ev.kind = WindowEventKind::Destroyed;
  app->fire_window_event(label, ev);
}

}  // namespace ql::platform::gtk
