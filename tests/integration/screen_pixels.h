#pragma once
// What the X server shows, read back for the tests that must tell whether a window's content
// reached the screen: a window mapped is not yet a window drawn. Main thread only.
#include <cstdlib>
#include <initializer_list>

#include <gtk/gtk.h>

namespace ql::testing {

// Whether every pixel of the root window's rectangle is one of the colours, within two steps a
// channel (a read taken while one window is painted over another may hold both).
inline bool screen_is_one_of(const GdkRectangle& r, std::initializer_list<const guint8*> colours) {
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), r.x, r.y, r.width, r.height);
  if (!shot) return false;
  const int n = gdk_pixbuf_get_n_channels(shot), stride = gdk_pixbuf_get_rowstride(shot);
  const guint8* px = gdk_pixbuf_read_pixels(shot);
  auto is = [](const guint8* p, const guint8* rgb) {
    return std::abs(p[0] - rgb[0]) <= 2 && std::abs(p[1] - rgb[1]) <= 2 && std::abs(p[2] - rgb[2]) <= 2;
  };
  bool same = true;
  for (int y = 0; same && y < r.height; ++y) {
    for (int x = 0; same && x < r.width; ++x) {
      const guint8* p = px + y * stride + x * n;
      bool any = false;
      for (const guint8* rgb : colours) any = any || is(p, rgb);
      same = any;
    }
  }
  g_object_unref(shot);
  return same;
}

// Whether every pixel of the root window's rectangle is the colour, within two steps a channel.
inline bool screen_is(const GdkRectangle& r, const guint8 rgb[3]) { return screen_is_one_of(r, {rgb}); }

}  // namespace ql::testing
