/* The reference for the start-up and memory figures (bench/startup.sh): a bare WebKitGTK window
 * of the program's size showing the same local interface, served from a custom scheme out of the
 * ui/ folder, with nothing else — no state, no threads, no tray, no bridge (the page runs on its
 * plain-browser example back end).
 *   bare_window <ui folder> [seconds to stay after the first paint]
 *   bare_window <ui folder> 0 <minutes> <route,route,...>
 * Prints "FIRST_PAINT <unix ms>" when the page's first contentful paint has happened, then
 * stays the given seconds (default 0) and exits.
 * With minutes and routes (the memory reference of bench/memory_hour.sh): 15 s after the first
 * paint prints "MEMORY fresh <total PSS kB> <name>=<kB>,...", then shows the routes in turn,
 * 1.5 s each, for the given minutes, goes home, rests 15 s, prints "MEMORY end ..." and exits.
 * With QL_BENCH_SYNC set (a folder) the end figure waits for the program beside it: each side
 * notes there that it is ready ("bare.ready", "program.ready"), both take their figures once both
 * are, and neither quits before both have ("*.measured"): a process that quits first takes its
 * share of the shared library pages with it, and the other's figure would grow by it.
 *   bare_window <ui folder> cards <count> <seconds apart>
 * The reference of bench/ring_latency.sh for a card that starts cold: the same home page, then, 20 s
 * after its first paint and every <seconds apart> from there (as the program's rings come, whether
 * the card before has reported or not), a new window of the call card's size in the screen's
 * corner opens ring.html (its plain-browser example card) in a view of its own, so in a page
 * process started for it, and replaces the card before. The card's view may play its sound
 * without a gesture, as the program's card views may (their autoplay policy), so its chime plays
 * as the page starts it. For each prints
 * "CARD <opened> <mapped> <navigation start> <first paint> <sound playing> <opened>", unix ms (0: never),
 * the last on CLOCK_MONOTONIC. With BARE_MARKS=<file>, each card's opening is added to that file
 * (unix ms, one a line) as it opens: the screen probe's marks. */
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

static const char *ui_root;
static int stay_seconds;
static int use_minutes;
static gchar **routes;
static guint route_at;
static gint64 use_until;
static WebKitWebView *the_view;
static guint card_gap_ms;
static gboolean open_card(gpointer unused);

/* Total proportional set size (kB) of this process and its descendants, with each one's. */
static void print_memory(const char *stage) {
  GArray *todo = g_array_new(FALSE, FALSE, sizeof(int));
  int self = (int)getpid();
  g_array_append_val(todo, self);
  GString *each = g_string_new(NULL);
  long long total = 0;
  for (guint i = 0; i < todo->len; ++i) {
    int pid = g_array_index(todo, int, i);
    GDir *proc = g_dir_open("/proc", 0, NULL);
    for (const char *name; proc && (name = g_dir_read_name(proc));) {
      if (name[0] < '0' || name[0] > '9') continue;
      gchar *path = g_strdup_printf("/proc/%s/stat", name), *stat = NULL;
      if (g_file_get_contents(path, &stat, NULL, NULL)) {
        const char *close = strrchr(stat, ')');
        int parent = 0;
        if (close && sscanf(close + 2, "%*c %d", &parent) == 1 && parent == pid) {
          int child = atoi(name);
          g_array_append_val(todo, child);
        }
      }
      g_free(stat);
      g_free(path);
    }
    if (proc) g_dir_close(proc);
    gchar *path = g_strdup_printf("/proc/%d/smaps_rollup", pid), *text = NULL;
    long long kb = 0;
    if (g_file_get_contents(path, &text, NULL, NULL)) {
      const char *at = strstr(text, "\nPss:");
      if (at) kb = atoll(at + 5);
    }
    g_free(text);
    g_free(path);
    gchar *comm_path = g_strdup_printf("/proc/%d/comm", pid), *comm = NULL;
    if (!g_file_get_contents(comm_path, &comm, NULL, NULL)) comm = g_strdup("?");
    g_strchomp(comm);
    g_string_append_printf(each, "%s%s=%lld", each->len ? "," : "", i == 0 ? "main" : comm, kb);
    g_free(comm);
    g_free(comm_path);
    total += kb;
  }
  printf("MEMORY %s %lld %s\n", stage, total, each->str);
  fflush(stdout);
  g_string_free(each, TRUE);
  g_array_free(todo, TRUE);
}

static void show_route(const char *route) {
  gchar *script = g_strdup_printf("location.hash = '%s';", route);
  webkit_web_view_evaluate_javascript(the_view, script, -1, NULL, NULL, NULL, NULL, NULL);
  g_free(script);
}

/* The meeting with the program's driver (QL_BENCH_SYNC): notes this side's step and answers
 * whether the other side has noted its own. */
static gboolean met(const char *mine, const char *theirs) {
  const char *dir = g_getenv("QL_BENCH_SYNC");
  if (!dir || !*dir) return TRUE;
  gchar *m = g_build_filename(dir, mine, NULL), *t = g_build_filename(dir, theirs, NULL);
  if (!g_file_test(m, G_FILE_TEST_EXISTS)) g_file_set_contents(m, "", 0, NULL);
  gboolean there = g_file_test(t, G_FILE_TEST_EXISTS);
  g_free(m);
  g_free(t);
  return there;
}

static gboolean memory_measured(gpointer unused) {
  (void)unused;
  if (!met("bare.measured", "program.measured")) return G_SOURCE_CONTINUE;
  gtk_main_quit();
  return G_SOURCE_REMOVE;
}

static gboolean memory_end(gpointer unused) {
  (void)unused;
  if (!met("bare.ready", "program.ready")) return G_SOURCE_CONTINUE;
  print_memory("end");
  g_timeout_add(50, memory_measured, NULL);
  return G_SOURCE_REMOVE;
}

static gboolean memory_end_rested(gpointer unused) {
  (void)unused;
  g_timeout_add(50, memory_end, NULL);
  return G_SOURCE_REMOVE;
}

static gboolean next_route(gpointer unused) {
  (void)unused;
  if (g_get_monotonic_time() >= use_until) {
    show_route("#/home");
    g_timeout_add_seconds(15, memory_end_rested, NULL);
    return G_SOURCE_REMOVE;
  }
  show_route(routes[route_at]);
  route_at = routes[route_at + 1] ? route_at + 1 : 0;
  return G_SOURCE_CONTINUE;
}

static gboolean memory_fresh(gpointer unused) {
  (void)unused;
  print_memory("fresh");
  use_until = g_get_monotonic_time() + (gint64)use_minutes * 60 * G_USEC_PER_SEC;
  g_timeout_add(1500, next_route, NULL);
  return G_SOURCE_REMOVE;
}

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
  if (!strcmp(dot, ".flac")) return "audio/flac";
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
  if (routes && routes[0]) {
    g_timeout_add_seconds(15, memory_fresh, NULL);
    return;
  }
  if (card_gap_ms) {
    g_timeout_add_seconds(20, open_card, NULL);
    return;
  }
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

/* ---- cold cards */

static int cards_left;
static GtkWidget *card_window;
static long long card_opened, card_mapped, card_opened_mono;
static guint card_due, card_closing;
static gint64 card_next_mono; /* when the next card opens, CLOCK_MONOTONIC us */

static long long wall_ms(void) { return g_get_real_time() / 1000; }

/* Within the card page: when it started navigating, first painted, and when its sound was seen
 * playing with the card drawn (the program's ring probe looks the same way, every 10 ms). */
static const char *kCardProbe =
    "(() => {"
    "  const begun = Date.now();"
    "  const send = (o) => window.webkit.messageHandlers.card.postMessage(JSON.stringify(o));"
    "  const fcp = () => { const e = performance.getEntriesByType('paint').find((x) => x.name === 'first-contentful-paint');"
    "    return e ? Math.round(performance.timeOrigin + e.startTime) : 0; };"
    "  const look = () => {"
    "    const a = document.querySelector('audio');"
    "    const drawn = !!document.querySelector('#ring .r-btns');"
    "    if (drawn && a && !a.paused && a.currentTime > 0) {"
    "      send({ origin: Math.round(performance.timeOrigin), painted: fcp() || window.__benchFrame, playing: Date.now() }); return; }"
    "    if (Date.now() - begun > 15000) { send({ origin: Math.round(performance.timeOrigin), painted: fcp(), playing: 0 }); return; }"
    "    setTimeout(look, 10);"
    "  };"
    "  requestAnimationFrame(() => { window.__benchFrame = Date.now(); look(); });"
    "})();";

static gboolean open_card(gpointer unused);

static gboolean close_card(gpointer unused) {
  (void)unused;
  card_closing = 0;
  if (card_window) gtk_widget_destroy(card_window);
  card_window = NULL;
  return G_SOURCE_REMOVE;
}

static gboolean on_card_map(GtkWidget *w, GdkEvent *e, gpointer unused) {
  (void)w;
  (void)e;
  (void)unused;
  if (!card_mapped) card_mapped = wall_ms();
  return FALSE;
}

static void on_card_report(WebKitUserContentManager *m, WebKitJavascriptResult *r, gpointer unused) {
  (void)m;
  (void)unused;
  gchar *text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
  long long origin = 0, painted = 0, playing = 0;
  const char *at;
  if ((at = strstr(text, "\"origin\":"))) origin = atoll(at + 9);
  if ((at = strstr(text, "\"painted\":"))) painted = atoll(at + 10);
  if ((at = strstr(text, "\"playing\":"))) playing = atoll(at + 10);
  g_free(text);
  printf("CARD %lld %lld %lld %lld %lld %lld\n", card_opened, card_mapped, origin, painted, playing, card_opened_mono);
  fflush(stdout);
  /* BARE_CLOSE_MS: the card closes that long after it reported, so that the screen shows what
   * stood behind it again before the next card opens (the screen probe's runs). */
  const char *close_ms = getenv("BARE_CLOSE_MS");
  if (close_ms && atoi(close_ms) > 0) {
    if (card_closing) g_source_remove(card_closing);
    card_closing = g_timeout_add((guint)atoi(close_ms), close_card, NULL);
  }
}

static gboolean open_card(gpointer unused) {
  (void)unused;
  card_due = 0;
  if (card_closing) g_source_remove(card_closing);
  card_closing = 0;
  if (card_window) gtk_widget_destroy(card_window);
  card_window = NULL;
  if (cards_left-- <= 0) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  card_opened = wall_ms();
  card_opened_mono = g_get_monotonic_time() / 1000; /* CLOCK_MONOTONIC, as the screen probe's */
  /* The screen probe reads each card's screen from its opening on (BARE_MARKS: its marks file). */
  const char *marks = getenv("BARE_MARKS");
  FILE *mark = marks ? fopen(marks, "a") : NULL;
  if (mark) {
    fprintf(mark, "%lld\n", card_opened);
    fclose(mark);
  }
  card_mapped = 0;
  WebKitUserContentManager *content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::card", G_CALLBACK(on_card_report), NULL);
  webkit_user_content_manager_register_script_message_handler(content, "card");
  WebKitUserScript *probe = webkit_user_script_new(kCardProbe, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                   WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, NULL, NULL);
  webkit_user_content_manager_add_script(content, probe);
  webkit_user_script_unref(probe);
  /* The program's call card: 440 x 318 in the corner of the 1600 x 1000 test screen, 16 px in. */
  card_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(card_window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(card_window), 440, 318);
  gtk_window_move(GTK_WINDOW(card_window), 1600 - 456, 1000 - 318 - 16);
  /* The program's card views are made with this policy; without it the chime never plays. */
  WebKitWebsitePolicies *policies = webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, NULL);
  GtkWidget *view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "website-policies",
                                            policies, NULL));
  g_object_unref(policies);
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(card_window), view);
  g_signal_connect(card_window, "map-event", G_CALLBACK(on_card_map), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare-ui://localhost/ring.html?type=admin_call");
  gtk_widget_show_all(card_window);
  /* The next card at its own moment, the gap after this one's: a card that has not reported by
   * then is replaced as the program's rings replace theirs. Planned from the first opening, so a
   * late timer does not push every later card back. */
  const gint64 now = g_get_monotonic_time();
  card_next_mono = (card_next_mono ? card_next_mono : now) + (gint64)card_gap_ms * 1000;
  card_due = g_timeout_add((guint)(card_next_mono > now ? (card_next_mono - now) / 1000 : 0), open_card, NULL);
  return G_SOURCE_REMOVE;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bare_window <ui folder> [seconds]\n");
    return 2;
  }
  ui_root = argv[1];
  stay_seconds = argc > 2 ? atoi(argv[2]) : 0;
  if (argc > 4 && !strcmp(argv[2], "cards")) {
    cards_left = atoi(argv[3]);
    card_gap_ms = (guint)(atof(argv[4]) * 1000);
  } else if (argc > 4) {
    use_minutes = atoi(argv[3]);
    routes = g_strsplit(argv[4], ",", -1);
  }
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
  the_view = WEBKIT_WEB_VIEW(view);
  gtk_container_add(GTK_CONTAINER(window), view);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare-ui://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
