/* The reference for the start-up and memory figures (bench/startup.sh): a bare WebKitGTK window
 * of the program's size showing the same local interface, served from a custom scheme out of the
 * ui/ folder, with nothing else — no state, no threads, no tray, no bridge (the page runs on its
 * plain-browser example back end).
 *   bare_window <ui folder> [seconds to stay after the first paint]
 * Prints "FIRST_PAINT <unix ms>" when the page's first contentful paint has happened, then
 * stays the given seconds (default 0) and exits. */
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <webkit2/webkit2.h>

static const char *ui_root;
static int stay_seconds;

static const char *type_of(const char *path) {
  const char *dot = strrchr(path, '.');
  if (!dot) return "application/octet-stream";
  if (!strcmp(dot, ".html")) return "text/html";
  if (!strcmp(dot, ".js")) return "text/javascript";
  if (!strcmp(dot, ".css")) return "text/css";
  if (!strcmp(dot, ".svg")) return "image/svg+xml";
  if (!strcmp(dot, ".png")) return "image/png";
  if (!strcmp(dot, ".woff2")) return "font/woff2";
  if (!strcmp(dot, ".wav")) return "audio/wav";
  if (!strcmp(dot, ".json")) return "application/json";
  return "application/octet-stream";
}

static void on_request(WebKitURISchemeRequest *request, gpointer unused) {
  (void)unused;
  const char *path = webkit_uri_scheme_request_get_path(request);
  if (!path || strstr(path, "..")) path = "/index.html";
  char *file = g_build_filename(ui_root, path, NULL);
  gchar *bytes = NULL;
  gsize size = 0;
  if (!g_file_get_contents(file, &bytes, &size, NULL)) {
    GError *e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
  } else {
    GInputStream *in = g_memory_input_stream_new_from_data(bytes, (gssize)size, g_free);
    webkit_uri_scheme_request_finish(request, in, (gint64)size, type_of(path));
    g_object_unref(in);
  }
  g_free(file);
}

static gboolean quit_now(gpointer unused) {
  (void)unused;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static void on_painted(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer unused) {
  (void)m;
  (void)unused;
  JSCValue *v = webkit_javascript_result_get_js_value(r);
  printf("FIRST_PAINT %.0f\n", jsc_value_to_double(v));
  fflush(stdout);
  g_timeout_add_seconds((guint)stay_seconds, quit_now, NULL);
}

/* The first contentful paint as the wall clock saw it; a frame callback when the entry never comes. */
static const char *kPaintProbe =
    "(() => {"
    "  const send = (ms) => window.webkit.messageHandlers.bench.postMessage(Math.round(ms));"
    "  const seen = () => performance.getEntriesByType('paint').find((e) => e.name === 'first-contentful-paint');"
    "  const look = (n) => { const e = seen(); if (e) send(performance.timeOrigin + e.startTime);"
    "    else if (n > 200) send(Date.now()); else setTimeout(() => look(n + 1), 25); };"
    "  if (document.readyState === 'loading') addEventListener('DOMContentLoaded', () => look(0)); else look(0);"
    "})();";

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bare_window <ui folder> [seconds]\n");
    return 2;
  }
  ui_root = argv[1];
  stay_seconds = argc > 2 ? atoi(argv[2]) : 0;
  gdk_set_allowed_backends("x11");
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_get_default();
  webkit_web_context_register_uri_scheme(context, "bare-ui", on_request, NULL, NULL);
  WebKitSecurityManager *security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare-ui");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bare-ui");

  WebKitUserContentManager *content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::bench", G_CALLBACK(on_painted), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "bench");
  WebKitUserScript *probe = webkit_user_script_new(kPaintProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, NULL, NULL);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);

  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1320, 860);
  GtkWidget *view = webkit_web_view_new_with_user_content_manager(content);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare-ui://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
