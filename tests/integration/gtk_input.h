#pragma once
// A person's click and key press for the tests that run real WebKitGTK views: GTK hands the view a
// pointer move, a press and a release at a point, as it does for the mouse, or a key's press and
// release, as it does for the keyboard, so the page sees trusted input (isTrusted, a user
// gesture), which no script of the page can make. Main thread only.
#include <gtk/gtk.h>

namespace ql::testing {

inline bool click_view(GtkWidget* view, double x, double y) {
  GdkWindow* window = view ? gtk_widget_get_window(view) : nullptr;
  if (!window) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_window_get_display(window)));
  int ox = 0, oy = 0;
  gdk_window_get_origin(window, &ox, &oy);
  for (GdkEventType type : {GDK_MOTION_NOTIFY, GDK_BUTTON_PRESS, GDK_BUTTON_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      ev->motion.window = GDK_WINDOW(g_object_ref(window));
      ev->motion.time = GDK_CURRENT_TIME;
      ev->motion.x = x;
      ev->motion.y = y;
      ev->motion.x_root = ox + x;
      ev->motion.y_root = oy + y;
    } else {
      ev->button.window = GDK_WINDOW(g_object_ref(window));
      ev->button.time = GDK_CURRENT_TIME;
      ev->button.x = x;
      ev->button.y = y;
      ev->button.x_root = ox + x;
      ev->button.y_root = oy + y;
      ev->button.button = 1;
      if (type == GDK_BUTTON_RELEASE) ev->button.state = GDK_BUTTON1_MASK;
    }
    gdk_event_set_device(ev, pointer);
    gtk_widget_event(view, ev);
    gdk_event_free(ev);
  }
  return true;
}

// A press and release of the key `keyval` (GDK_KEY_Tab, GDK_KEY_Return, ...) in the view, which
// must have the keyboard focus of its window.
inline bool press_key(GtkWidget* view, guint keyval) {
  GdkWindow* window = view ? gtk_widget_get_window(view) : nullptr;
  if (!window) return false;
  GdkDisplay* display = gdk_window_get_display(window);
  GdkKeymapKey* keys = nullptr;
  gint n = 0;
  if (!gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), keyval, &keys, &n) || n < 1) return false;
  const guint16 code = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  GdkDevice* keyboard = gdk_seat_get_keyboard(gdk_display_get_default_seat(display));
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
    GdkEvent* ev = gdk_event_new(type);
    ev->key.window = GDK_WINDOW(g_object_ref(window));
    ev->key.time = GDK_CURRENT_TIME;
    ev->key.keyval = keyval;
    ev->key.hardware_keycode = code;
    ev->key.send_event = FALSE;
    gdk_event_set_device(ev, keyboard);
    gtk_widget_event(view, ev);
    gdk_event_free(ev);
  }
  return true;
}

}  // namespace ql::testing
