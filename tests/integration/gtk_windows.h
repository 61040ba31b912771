#pragma once
// The program's windows as the GTK tests find them: by the label they were created with (their
// window role). Main thread only.
#include <gtk/gtk.h>

#include <string>

namespace ql::testing {

// The program's own window of that label (a window a view is kept in meanwhile has none).
inline GtkWidget* window_of(const char* label) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* role = gtk_window_get_role(GTK_WINDOW(l->data));
    if (role && std::string(role) == label) found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

// The web view in that window.
inline GtkWidget* view_of(const char* label) {
  GtkWidget* window = window_of(label);
  return window ? gtk_bin_get_child(GTK_BIN(window)) : nullptr;
}

}  // namespace ql::testing
