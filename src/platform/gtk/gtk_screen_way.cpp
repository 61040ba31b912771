// A window's way onto the screen: built unseen, drawn, pictured, moved into its window under
// that picture, shown, seen; and a retired window that goes once another has been seen.
#include "src/platform/gtk/gtk_app_impl.h"

namespace ql::platform::gtk {

namespace {

// Asked of a page once its view has been given its full height in its window: it says it has drawn
// after a frame it began there at that height has been presented (the second animation frame comes
// after the first one's). The engine may take the new height a few frames late; the frames before
// it are not the page as it stands. A window whose size changes again meanwhile (a window manager
// making it full screen) is not waited for beyond a few dozen frames.
std::string drawn_again_script(int height) {
  return "(() => { const post = () => { const h = window.webkit && window.webkit.messageHandlers;"
         " if (h && h.ql_drawn) h.ql_drawn.postMessage(true); }; let left = 30;"
         " const wait = () => { if (window.innerHeight === " + std::to_string(height) + " || --left <= 0)"
         " requestAnimationFrame(() => requestAnimationFrame(post)); else requestAnimationFrame(wait); };"
         " requestAnimationFrame(wait); })();";
}

// What a page whose window waited for its drawing hears once the window can be seen (ring.js).
constexpr const char* kShownScript = "window.__qlShown = true; window.dispatchEvent(new Event('ql-shown'));";

}  // namespace

// WebKitGTK paints a GTK 3 view whose frames arrive in shared memory (as they do without a GPU)
// from a buffer kept bottom-up, and lays the area to repaint on that buffer unturned: a redraw of
// part of the view paints the mirror image of that part about the view's middle instead, and the
// part itself keeps the window's plain background. The engine's own frames redraw the whole view;
// a redraw of part of it comes from the window system, when another window (a notification, on a
// desktop without a compositor) uncovers part of the view. That one is followed by a redraw of
// the whole view; the redraw it asks for asks for nothing more, so nothing runs while nothing is
// uncovered.
gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  if (win->way.cover_goes()) watch_after_paint(*win);
  GdkRectangle clip;
  if (!gdk_cairo_get_clip_rectangle(cr, &clip)) return FALSE;
  const bool whole_height = clip.y <= 0 && clip.y + clip.height >= gtk_widget_get_allocated_height(view);
  if (!whole_height && !win->whole_redraw_queued) {
    win->whole_redraw_queued = true;
    gtk_widget_queue_draw(view);
  } else {
    win->whole_redraw_queued = false;
  }
  return FALSE;
}

void GtkAppImpl::wait_to_show(GtkWin& win, guint ms) {
  if (win.show_anyway) g_source_remove(std::exchange(win.show_anyway, 0));
  // A held window waits for App::show, however long.
  if (win.way.held()) return;
  win.show_anyway = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, on_show_anyway, &win, nullptr);
}

gboolean GtkAppImpl::on_show_anyway(gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  win->show_anyway = 0;
  if (win->way.wait_ran_out()) move_into_window(*win, true, nullptr);
  return G_SOURCE_REMOVE;
}

void GtkAppImpl::on_drawn(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  switch (win->way.page_drawn()) {
    case ScreenWay::Drawn::TakePicture:
      show_drawn(*win, true);
      break;
    case ScreenWay::Drawn::CoverGoes:
      // Drawn again in its window: the view's next paint is the page's own frame.
      gtk_widget_queue_draw(GTK_WIDGET(win->view));
      break;
    case ScreenWay::Drawn::Nothing:
      break;
  }
}

void watch_after_paint(GtkWin& win) {
  if (win.after_paint) return;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(win.window);
  if (!clock) return;
  win.clock = clock;
  win.after_paint = g_signal_connect(clock, "after-paint", G_CALLBACK(GtkAppImpl::on_after_paint), &win);
}

void GtkAppImpl::on_after_paint(GdkFrameClock* clock, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  g_signal_handler_disconnect(clock, std::exchange(win->after_paint, 0));
  const ScreenWay::Painted painted = win->way.frame_painted();
  // The page's own frame is in the window: the picture over it can go.
  if (painted.cover_goes) drop_cover(*win);
  if (painted.ask_page) {
    const std::string script = drawn_again_script(gtk_widget_get_allocated_height(GTK_WIDGET(win->view)));
    webkit_web_view_evaluate_javascript(win->view, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  // A frame painted after the window was mapped: the window is on the screen.
  if (painted.seen) {
    // The display has drawn what was painted before the page hears of it, and before the window
    // this one stands over goes.
    gdk_display_sync(gtk_widget_get_display(win->window));
    if (win->way.tells_page_when_seen()) {
      webkit_web_view_evaluate_javascript(win->view, kShownScript, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    }
    win->app->release_retired(*win);
  }
}

gboolean GtkAppImpl::on_visibility(GtkWidget* window, GdkEventVisibility* event, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  if (event->state == GDK_VISIBILITY_FULLY_OBSCURED) {
    // Under other windows it will not be seen: the window retired until then would stay for good.
    win->app->release_retired(*win);
    return FALSE;
  }
  // Part of the window is on the screen: mapped, and under a window manager its frame too. The
  // frame painted next shows the card.
  if (win->way.mapped()) {
    full_height(*win);
    watch_after_paint(*win);
    gtk_widget_queue_draw(window);
  }
  return FALSE;
}

gboolean GtkAppImpl::on_cover_draw(GtkWidget*, cairo_t* cr, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  if (!win->cover_picture) return FALSE;
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, win->cover_picture, 0, 0);
  cairo_paint(cr);
  return TRUE;
}

// The picture over a shown window goes once its page has drawn there, or after a while.
void GtkAppImpl::cover_for_a_while(GtkWin& win) {
  if (win.cover && !win.cover_anyway) {
    win.cover_anyway = g_timeout_add_full(G_PRIORITY_DEFAULT, kShowAfterLoadMs, on_cover_anyway, &win, nullptr);
  }
}

gboolean GtkAppImpl::on_cover_anyway(gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  win->cover_anyway = 0;
  drop_cover(*win);
  return G_SOURCE_REMOVE;
}

gboolean GtkAppImpl::on_layer_position(GtkOverlay* layers, GtkWidget* layer, GdkRectangle* place, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  // Each layer covers the window whatever size it would ask for (a view asks for more than a
  // small window has); the view one pixel short of it until the window has been seen.
  place->x = 0;
  place->y = 0;
  place->width = gtk_widget_get_allocated_width(GTK_WIDGET(layers));
  place->height = gtk_widget_get_allocated_height(GTK_WIDGET(layers));
  if (layer == GTK_WIDGET(win->view) && win->way.view_short()) place->height = std::max(place->height - 1, 1);
  return TRUE;
}

void GtkAppImpl::full_height(GtkWin& win) {
  const ScreenWay::Grown grown = win.way.full_height();
  if (grown == ScreenWay::Grown::Already) return;
  gtk_widget_queue_resize(GTK_WIDGET(win.view));
  // Laid out again at its full height, the page draws in its window and says so after a frame
  // begun there; then the picture over it can go. Asked only after the frame that gave the view
  // its height: the engine hears of the new size then, and a frame at the old one must not count.
  if (grown == ScreenWay::Grown::GrownAskAfterPaint) watch_after_paint(win);
}

void GtkAppImpl::drop_cover(GtkWin& win) {
  // Never left short: a window not seen within the wait still gets its page at its full size.
  full_height(win);
  win.way.cover_gone();
  if (win.cover_anyway) g_source_remove(std::exchange(win.cover_anyway, 0));
  if (GtkWidget* cover = std::exchange(win.cover, nullptr)) gtk_widget_destroy(cover);
  if (win.cover_picture) cairo_surface_destroy(std::exchange(win.cover_picture, nullptr));
}

void GtkAppImpl::show_drawn(GtkWin& win, bool show) {
  if (!win.way.unseen()) return;
  if (!show) {
    move_into_window(win, false, nullptr);
    return;
  }
  if (win.picture_asked) return;
  // The view's pixels stay with the engine until it draws in a window on the screen, so the
  // picture is asked of the page process, which draws it from the page itself.
  win.picture_asked = g_cancellable_new();
  webkit_web_view_get_snapshot(win.view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               win.picture_asked, on_picture, &win);
}

void GtkAppImpl::on_picture(GObject* view, GAsyncResult* result, gpointer data) {
  GError* error = nullptr;
  cairo_surface_t* picture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(view), result, &error);
  // Cancelled: the window is gone.
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    g_error_free(error);
    if (picture) cairo_surface_destroy(picture);
    return;
  }
  g_clear_error(&error);
  auto* win = static_cast<GtkWin*>(data);
  g_clear_object(&win->picture_asked);
  switch (win->way.picture_came()) {
    case ScreenWay::Pictured::MoveInUnshown:
      // Into its own window at once, not shown, with the picture for its showing (without one it
      // is shown all the same): the engine starts no media for a page outside a real window, so a
      // card held off it would begin loading its chime only once it is up, and ring late.
      move_into_window(*win, false, picture);
      break;
    case ScreenWay::Pictured::MoveIn:
      // Without a picture the window is shown all the same.
      move_into_window(*win, true, picture);
      break;
    case ScreenWay::Pictured::Nothing:
      break;
  }
  if (picture) cairo_surface_destroy(picture);
}

void GtkAppImpl::move_into_window(GtkWin& win, bool show, cairo_surface_t* drawn) {
  if (win.show_anyway) g_source_remove(std::exchange(win.show_anyway, 0));
  if (win.picture_asked) {
    g_cancellable_cancel(win.picture_asked);
    g_clear_object(&win.picture_asked);
  }
  GtkWidget* view = GTK_WIDGET(win.view);
  if (drawn) win.cover_picture = cairo_surface_reference(drawn);
  win.way.moved_in(show, win.cover_picture != nullptr);
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(win.unseen), view);
  // The view lies over an empty base that gives the window its size: one pixel short of the
  // window, it must not make a window of fixed size one pixel taller (its own request would).
  GtkWidget* layers = gtk_overlay_new();
  GtkWidget* base = gtk_drawing_area_new();
  // A window of fixed size takes the size its content asks for.
  if (!gtk_window_get_resizable(GTK_WINDOW(win.window))) {
    int width = 0, height = 0;
    gtk_window_get_default_size(GTK_WINDOW(win.window), &width, &height);
    gtk_widget_set_size_request(base, width, height);
  }
  gtk_container_add(GTK_CONTAINER(layers), base);
  g_signal_connect(layers, "get-child-position", G_CALLBACK(on_layer_position), &win);
  gtk_overlay_add_overlay(GTK_OVERLAY(layers), view);
  if (win.cover_picture) {
    win.cover = gtk_drawing_area_new();
    g_signal_connect(win.cover, "draw", G_CALLBACK(on_cover_draw), &win);
    gtk_overlay_add_overlay(GTK_OVERLAY(layers), win.cover);
    gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(layers), win.cover, TRUE);
  }
  gtk_container_add(GTK_CONTAINER(win.window), layers);
  gtk_widget_show_all(layers);
  g_object_unref(view);
  gtk_widget_destroy(std::exchange(win.unseen, nullptr));
  if (!show) return;
  cover_for_a_while(win);
  gtk_widget_show(win.window);
  if (std::exchange(win.focus_when_shown, false)) {
    gtk_window_present(GTK_WINDOW(win.window));
    gtk_widget_grab_focus(view);
  }
}

void GtkAppImpl::do_retire(std::string_view label, std::string_view until_shown) {
  GtkWin* w = find(label);
  if (!w) return;
  // Its sound stops now; its pixels and input stay as they are (greyed out, it would repaint).
  webkit_web_view_set_is_muted(w->view, TRUE);
  GtkWin* by = find(until_shown);
  if (!by || by == w || (by->way.stage() == ScreenWay::Stage::Seen && gtk_widget_get_visible(by->window))) {
    gtk_widget_destroy(w->window);
    return;
  }
  // One window waits for each: the one retired before goes now.
  const std::uint64_t before = std::exchange(by->retired, w->serial);
  if (GtkWin* older = before != w->serial ? find_serial(before) : nullptr) gtk_widget_destroy(older->window);
}

void GtkAppImpl::release_retired(GtkWin& by) {
  const std::uint64_t serial = std::exchange(by.retired, 0);
  if (!serial) return;
  // Not from within the paint, event or destruction of another window: just after it, before
  // anything else is drawn. Found by serial then: it may have gone meanwhile, and so may the
  // program.
  struct Job {
    std::weak_ptr<GtkAppImpl*> app;
    std::uint64_t serial;
  };
  g_idle_add_full(
      G_PRIORITY_HIGH,
      [](gpointer data) -> gboolean {
        const auto* job = static_cast<Job*>(data);
        const auto self = job->app.lock();
        if (GtkWin* w = self && *self ? (*self)->find_serial(job->serial) : nullptr) gtk_widget_destroy(w->window);
        return G_SOURCE_REMOVE;
      },
      new Job{self_ref_, serial}, [](gpointer data) { delete static_cast<Job*>(data); });
}

void GtkAppImpl::do_show(std::string_view label) {
  auto* w = find(label);
  if (!w) return;
  switch (w->way.show_asked()) {
    case ScreenWay::ShowAsked::WaitForPage:
      // Held and not drawn yet: shown once it has, or after a while.
      wait_to_show(*w, kShowAfterLoadMs);
      break;
    case ScreenWay::ShowAsked::Nothing:
      // A window waiting for its page's drawing is shown then.
      break;
    case ScreenWay::ShowAsked::Show:
      // One drawn long since and held in its window comes up at once, from its picture.
      cover_for_a_while(*w);
      if (!gtk_widget_get_visible(w->window)) w->way.shown();
      gtk_widget_show(w->window);
      break;
  }
}

void GtkAppImpl::do_hide(std::string_view label) {
  auto* w = find(label);
  if (!w) return;
  show_drawn(*w, false);
  w->way.hidden();
  gtk_widget_hide(w->window);
}

void GtkAppImpl::do_focus(std::string_view label) {
  if (auto* w = find(label); w && w->way.unseen()) {
    w->focus_when_shown = true;
    return;
  }
  if (auto* w = find(label)) {
    if (!gtk_widget_get_visible(w->window)) w->way.shown();
    gtk_window_deiconify(GTK_WINDOW(w->window));
    gtk_widget_show(w->window);
    gtk_window_present(GTK_WINDOW(w->window));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
  }
}

bool GtkAppImpl::do_is_visible(std::string_view label) {
  auto* w = find(label);
  return w && (w->way.stage() == ScreenWay::Stage::Unseen || gtk_widget_get_visible(w->window));
}

}  // namespace ql::platform::gtk
