#pragma once
// What the X server shows, read back for the tests that must tell whether a window's content
// reached the screen: a window mapped is not yet a window drawn. Main thread only.
#include <cstdlib>

#include <gtk/gtk.h>

namespace ql::testing {

// Whether every pixel of the root window's rectangle is the colour, within two steps a channel.
inline bool screen_is(const GdkRectangle& r, const guint8 rgb[3]) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.x, r.y, r.width, r.height);
  if (!shot) return false;
  const int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guint8* px = gdk_pixbuf_read_pixels(shot);
  bool same = true;
  for (int y = 0; same && y < r.height; ++y) {
    for (int x = 0; same && x < r.width; ++x) {
      const guint8* p = px + y * stride + x * n;
      for (int c = 0; c < 3; ++c) same = same && std::abs(p[c] - rgb[c]) <= 2;
    }
  }
  g_object_unref(shot);
  return same;
}

}  // namespace ql::testing
