#pragma once
// A person's click for the tests that run real WebKitGTK views: GTK hands the view a pointer move,
// a press and a release at a point, as it does for the mouse, so the page sees a trusted click
// (isTrusted, a user gesture), which no script of the page can make. Main thread only.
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

}  // namespace ql::testing
