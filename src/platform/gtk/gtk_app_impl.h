#pragma once
// What the GTK backend's files share: a window as the backend holds it (GtkWin) and the App the
// backend is (GtkAppImpl), whose members are defined in one file per concern (see README).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "src/platform/app.h"
#include "src/platform/bridge.h"
#include "src/platform/gtk/gtk_downloads.h"
#include "src/platform/gtk/gtk_page_processes.h"
#include "src/platform/gtk/gtk_services.h"
#include "src/platform/gtk/gtk_single_instance.h"
#include "src/platform/main_queue.h"
#include "src/platform/private_dir.h"
#include "src/platform/reply_sink.h"
#include "src/platform/run_config.h"
#include "src/platform/screen_way.h"
#include "src/platform/top_documents.h"

namespace ql::platform::gtk {

class GtkAppImpl;

// Stands in when the run configuration names no credential store: nothing is kept anywhere.
class UnreachableSecrets final : public Secrets {
 public:
  SecretLookup get(std::string_view) override {
    return {SecretLookup::Status::StoreFailed, {}, "no credential store"};
  }
  Result<void> set(std::string_view, std::string_view) override { return err("no credential store"); }
  Result<void> remove(std::string_view) override { return err("no credential store"); }
};

struct GtkWin;

// The message handler of one isolated script world of a window (InitScript::world), named as the
// world is: a message on it can only come from a script of that world.
struct WorldPort {
  GtkWin* win = nullptr;
  std::string world;
  gulong signal = 0;
};

struct GtkWin {
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* ucm = nullptr;
  bool bridge = true;
  std::string bridge_key;  // only the local documents' bridge script holds it
  // The WindowSpec's document-start scripts as added to ucm, each with a reference of ours, so
  // they can be replaced without touching the bridge script.
  std::vector<WebKitUserScript*> init_scripts;
  std::vector<std::unique_ptr<WorldPort>> worlds;
  bool capture_protection = false;
  WindowTheme theme = WindowTheme::System;
  GtkAppImpl* app = nullptr;
  // WindowSpec::top_documents_from. Until its rule is in the content manager nothing loads: the
  // newest address asked for waits in held_load.
  std::optional<std::string> top_host;
  bool top_rule_in_place = true;
  std::optional<std::string> held_load;
  // The newest web address a navigation of any frame asked for that the rule keeps out of the top
  // frame: when the rule stops a redirect hop, WebKit names only where the chain began.
  std::string last_kept_out;
  // The newest navigations of any frame to addresses the top frame cannot load (kept out by the
  // rule, or not the engine's to load), as they started: when the top frame is stopped, the one
  // of its address tells who began it and whether a person clicked.
  std::deque<NavigationRequest> unloadable;
  // The address the program itself last asked the view to load (or to go back to), until its
  // navigation starts.
  std::string program_load;
  // A frame of another origin than the page has answered since the page was committed.
  bool other_origin_frames = false;
  // Built with WindowSpec::warm_start: its page's load or its end starts the next spare process.
  bool warm_start = false;
  // Tells this window from a later one of the same label.
  std::uint64_t serial = 0;
  // A redraw of the whole view is on its way after a redraw of part of it (see on_view_draw).
  bool whole_redraw_queued = false;
  // Where the window stands on its way to the screen (see screen_way.h); what follows are the
  // widgets, pictures and waits its stages hold.
  ScreenWay way;
  // WindowSpec::show_when_drawn: until the page has drawn, the view lives in this window that
  // never reaches the screen (the engine paints only a view that is mapped), and the window itself
  // is not shown yet. Then the view moves into the window, which is shown (held: not yet).
  GtkWidget* unseen = nullptr;
  bool focus_when_shown = false;  // App::focus came while the view was unseen
  guint show_anyway = 0;  // the bounded wait for a page that never says it has drawn
  // A local page whose load has begun and not yet committed: begun again after load_wait_ms.
  guint load_stuck = 0;
  guint load_wait_ms = 0;
  // The view's frames do not survive its move into the window: until the page has drawn again
  // there, a picture of what it drew unseen lies over it, so the window's first paint is the
  // page, whole.
  GtkWidget* cover = nullptr;
  cairo_surface_t* cover_picture = nullptr;
  GCancellable* picture_asked = nullptr;  // the picture of the page on its way
  guint cover_anyway = 0;   // the bounded wait, once shown, for a page that never says it drew again
  // A window retired until this one is on the screen (App::retire), by serial: it goes then, or
  // when this one goes.
  std::uint64_t retired = 0;
  gulong after_paint = 0;
  GdkFrameClock* clock = nullptr;
};

// The message handler through which a page says it has drawn (bridge.js drawn()).
inline constexpr const char* kDrawnHandler = "ql_drawn";
// A page that never says it has drawn is shown anyway: a while after it has loaded, or, when it
// never loads (its process never starts), a longer while after the window was built. A page
// process starting on a machine at a load of 50 took 10-15 s before it loaded anything.
inline constexpr guint kShowAfterLoadMs = 10000;
inline constexpr guint kShowWithoutPageMs = 20000;

// Every load the program asks of a view: its navigation is then known as the program's own.
void load_uri(GtkWin& win, const std::string& url);
// What a navigation action that asks for a new window says of itself.
NewWindowRequest new_window_request(WebKitNavigationAction* action);
// The view's own redraws (see gtk_screen_way.cpp).
gboolean on_view_draw(GtkWidget* view, cairo_t* cr, gpointer win);
void watch_after_paint(GtkWin& win);
// The isolated worlds' message handlers and the document-start scripts (gtk_bridge.cpp).
void open_world_port(GtkWin& win, const std::string& world, GCallback on_message);
void close_world_ports(GtkWin& win);
void add_init_scripts(GtkWin& win, const std::vector<InitScript>& scripts, GCallback on_world_message);

class GtkAppImpl final : public App {
 public:
  GtkAppImpl(RunConfig config, GApplicationFlags flags, std::unique_ptr<FallbackInstance> fallback);
  ~GtkAppImpl() override;

  int run_loop();

  bool post(std::function<void()> job) override { return queue_->push(std::move(job)); }
  bool is_main_thread() const override { return std::this_thread::get_id() == main_id_; }
  void quit(int code) override;

  Tray& tray() override { return *services_.tray; }
  Notifier& notifier() override { return *services_.notifier; }
  Opener& opener() override { return config_.opener ? *config_.opener : *services_.opener; }
  Secrets& secrets() override { return config_.secrets ? *config_.secrets : unreachable_store_; }
  Folders& folders() override { return *services_.folders; }
  Autostart& autostart() override { return *services_.autostart; }

 protected:
  Result<void> do_create_window(WindowSpec desc) override;
  bool do_has_window(std::string_view label) override { return find(label) != nullptr; }
  bool do_relabel(std::string_view from, std::string_view to) override;
  std::vector<std::string> do_window_labels() override;
  void do_navigate(std::string_view label, const std::string& url) override;
  void do_go_back(std::string_view label) override;
  void do_show(std::string_view label) override;
  void do_hide(std::string_view label) override;
  void do_focus(std::string_view label) override;
  void do_close(std::string_view label) override;
  void do_destroy(std::string_view label) override;
  void do_set_title(std::string_view label, const std::string& title) override;
  void do_set_always_on_top(std::string_view label, bool on) override;
  void do_set_fullscreen(std::string_view label, bool on) override;
  void do_move(std::string_view label, int x, int y) override;
  void do_set_size(std::string_view label, int width, int height) override;
  void do_center(std::string_view label) override;
  void do_request_attention(std::string_view label, bool critical) override;
  void do_eval(std::string_view label, const std::string& script) override;
  void do_eval_in_world(std::string_view label, const std::string& world, const std::string& script) override;
  std::optional<std::string> do_current_url(std::string_view label) override;
  bool do_is_visible(std::string_view label) override;
  void do_set_capture_protection(std::string_view label, bool on) override;
  std::optional<bool> do_capture_protection(std::string_view label) override;
  void do_set_theme(std::string_view label, WindowTheme theme) override;
  std::optional<WindowTheme> do_theme(std::string_view label) override;
  void do_clear_browsing_data(std::string_view label) override;
  void do_apply_webview_settings(std::string_view label, const WebviewSettings& settings) override;
  void do_set_init_scripts(std::string_view label, const std::vector<InitScript>& scripts) override;
  std::optional<MonitorInfo> do_primary_monitor() override;
  void do_keep_page_process_ready(const std::optional<std::string>& page) override;
  void do_show_message_page(std::string_view label, const std::string& html) override;
  void do_retire(std::string_view label, std::string_view until_shown) override;

 private:
  GtkWin* find(std::string_view label);
  GtkWin* find_serial(std::uint64_t serial);
  // The window retired until `by` is on the screen goes, right after the paint, event or
  // destruction that is running now.
  void release_retired(GtkWin& by);
  GtkWin* find_view(WebKitWebView* view);
  void ensure_context();
  void listen_fallback();

  static void on_startup(GApplication*, gpointer self);
  static int on_command_line(GApplication*, GApplicationCommandLine* cl, gpointer self);
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                    gpointer win);
  static gboolean on_world_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer port);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer win);
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer win);
  static gboolean on_permission(WebKitWebView*, WebKitPermissionRequest* request, gpointer win);
  static void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer win);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer win);
  static void on_top_rule_saved(GObject* store, GAsyncResult* result, gpointer data);
  // Puts the top-document rule of `host` into the window's content manager, compiling it first
  // when needed; the window's loads wait until then.
  void apply_top_rule(GtkWin& win);
  void load_in(GtkWin& win, const std::string& url);
  // WindowSpec::show_when_drawn: asks the page process for a picture of the page, then moves the
  // view into its window under it and shows the window; with `show` false, moves it at once.
  static void show_drawn(GtkWin& win, bool show);
  static void full_height(GtkWin& win);
  static gboolean on_layer_position(GtkOverlay* layers, GtkWidget* layer, GdkRectangle* place, gpointer win);
  static void on_drawn(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer win);
  static gboolean on_cover_draw(GtkWidget*, cairo_t* cr, gpointer win);
  static gboolean on_cover_anyway(gpointer win);
  static void cover_for_a_while(GtkWin& win);
  static void drop_cover(GtkWin& win);
  static void on_picture(GObject* view, GAsyncResult* result, gpointer win);
  // Moves the view into its window, under `drawn` (a picture of it) when there is one, and
  // unless `show` is false shows the window.
  static void move_into_window(GtkWin& win, bool show, cairo_surface_t* drawn);
  static void on_after_paint(GdkFrameClock*, gpointer win);
  static gboolean on_visibility(GtkWidget*, GdkEventVisibility* event, gpointer win);
  friend void watch_after_paint(GtkWin& win);
  static gboolean on_show_anyway(gpointer win);
  static gboolean on_load_stuck(gpointer win);
  void wait_to_show(GtkWin& win, guint ms);
  // A window event to the shell's handlers, for the window record `win`.
  static WindowEvent fire_event(gpointer win, WindowEventKind kind);
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer win);
  static void on_destroy(GtkWidget*, gpointer win);
  static gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer win);
  static gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer win);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer win);
  static gboolean on_accept(gint fd, GIOCondition, gpointer self);
  // The web process of the window `serial` ended: the hook hears of it while that window exists.
  void page_process_gone(std::uint64_t serial, const PageProcessGone& gone);

  RunConfig config_;
  std::thread::id main_id_;
  std::shared_ptr<MainQueue> queue_;
  GtkApplication* gapp_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  // The page process kept ready for the next warm-start window.
  SparePageProcess spare_{[this] {
    ensure_context();
    return context_;
  }};
  std::uint64_t next_serial_ = 0;
  std::map<std::string, std::unique_ptr<GtkWin>, std::less<>> windows_;
  std::unique_ptr<FallbackInstance> fallback_;
  Services services_;
  UnreachableSecrets unreachable_store_;
  bool setup_done_ = false;
  bool quit_requested_ = false;
  int exit_code_ = 0;
  // Compiled top-document rules by host; a host being compiled maps to nullptr.
  std::map<std::string, WebKitUserContentFilter*, std::less<>> top_rules_;
  WebKitUserContentFilterStore* rule_store_ = nullptr;
  // Lets a compile that finishes after this object is gone find nothing.
  std::shared_ptr<GtkAppImpl*> self_ref_ = std::make_shared<GtkAppImpl*>(this);
};

}  // namespace ql::platform::gtk
