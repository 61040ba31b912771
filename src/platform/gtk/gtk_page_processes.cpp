#include "src/platform/gtk/gtk_page_processes.h"

#include <algorithm>
#include <utility>

#include "src/platform/bridge.h"

namespace ql::platform::gtk {
namespace {

// The unseen window of the spare: about the size of the small windows that start in it.
constexpr int kSpareWindowWidth = 440;
constexpr int kSpareWindowHeight = 320;
constexpr guint kSpareDelayMs = 1000;
// A spare whose process keeps ending before its page loads is started less and less often
// (twice the wait each time, up to 256 s), never in a loop.
constexpr unsigned kMaxBackoffSteps = 8;

// Frees a view and its unseen window from the main loop, after the signal that asked for it.
struct LetGo {
  GtkWidget* window;
  WebKitWebView* view;
};

void let_go_later(GtkWidget* window, WebKitWebView* view) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<LetGo*>(data);
        if (job->window) gtk_widget_destroy(job->window);
        if (job->view) g_object_unref(job->view);
        return G_SOURCE_REMOVE;
      },
      new LetGo{window, view}, [](gpointer data) { delete static_cast<LetGo*>(data); });
}

PageProcessEnd end_of(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return PageProcessEnd::OutOfMemory;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return PageProcessEnd::Ended;
    default:
      return PageProcessEnd::Crashed;
  }
}

struct Watch {
  PostJob post;
  std::function<void(const PageProcessGone&)> gone;
};

void on_window_process_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  auto* watch = static_cast<Watch*>(data);
  // The address as it was: the engine may forget it once the process is gone.
  const gchar* uri = webkit_web_view_get_uri(view);
  PageProcessGone report{end_of(reason), uri ? uri : ""};
  // What the window does about it (a reload, a message, a new window) runs after the signal:
  // the view may be replaced or destroyed then.
  (void)watch->post([gone = watch->gone, report = std::move(report)] { gone(report); });
}

}  // namespace

WebKitWebsitePolicies* sound_policies() {
  return webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);
}

// ---- the spare

SparePageProcess::SparePageProcess(std::function<WebKitWebContext*()> context) : context_(std::move(context)) {}

SparePageProcess::~SparePageProcess() {
  page_.reset();
  if (due_) g_source_remove(due_);
  due_ = 0;
  drop();
}

void SparePageProcess::keep(const std::optional<std::string>& page) {
  if (!page || !bridge::is_local_origin(*page)) {
    page_.reset();
    if (due_) g_source_remove(due_);
    due_ = 0;
    drop();
    return;
  }
  page_ = *page;
  early_ends_ = 0;
  schedule();
}

void SparePageProcess::taken() { drop(); }

void SparePageProcess::settled() { schedule(); }

void SparePageProcess::schedule() {
  if (!page_ || view_ || due_) return;
  // A moment later: the process starts once the program has drawn and answered what was
  // pending, not in the middle of it. At the ordinary priority: beside a ringing card the loop is
  // never idle, and a start left to its idle moments waited for the card to go, so the class
  // ringing next started cold.
  const guint delay = kSpareDelayMs << std::min(early_ends_, kMaxBackoffSteps);
  due_ = g_timeout_add_full(G_PRIORITY_DEFAULT, delay, on_due, this, nullptr);
}

gboolean SparePageProcess::on_due(gpointer self) {
  auto* spare = static_cast<SparePageProcess*>(self);
  spare->due_ = 0;
  // One spare at most: each card takes the spare for itself, so spares never pile up.
  if (spare->page_ && !spare->view_) spare->start(*spare->page_);
  return G_SOURCE_REMOVE;
}

void SparePageProcess::start(const std::string& page) {
  WebKitWebsitePolicies* policies = sound_policies();
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_(), "website-policies", policies, nullptr));
  g_object_unref(policies);
  view_ = WEBKIT_WEB_VIEW(g_object_ref_sink(view));
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_gone), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  // Its policy keeps it on the local origin.
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_policy), nullptr);
  // It has no bridge, so its page reaches no command. It is drawn once in a window that never
  // reaches the screen: a process whose drawing has started once (with software GL: its shaders
  // compiled) paints a ring card started in it hundreds of milliseconds sooner. The page keeps
  // still afterwards, so nothing is drawn again.
  webkit_web_view_load_uri(view_, page.c_str());
  window_ = gtk_offscreen_window_new();
  gtk_window_set_default_size(GTK_WINDOW(window_), kSpareWindowWidth, kSpareWindowHeight);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  gtk_widget_show_all(window_);
}

void SparePageProcess::drop() {
  if (!view_) return;
  g_signal_handlers_disconnect_by_data(view_, this);
  // Windows started in its process keep that process until they close.
  gtk_widget_destroy(window_);
  window_ = nullptr;
  g_object_unref(view_);
  view_ = nullptr;
}

void SparePageProcess::on_gone(WebKitWebView* view, WebKitWebProcessTerminationReason, gpointer self) {
  auto* spare = static_cast<SparePageProcess*>(self);
  if (view != spare->view_) return;
  // A dead process is no head start: no window may be built related to it from now on. The view
  // is inside its own signal, so it and its window are freed only after the signal.
  g_signal_handlers_disconnect_by_data(view, spare);
  let_go_later(std::exchange(spare->window_, nullptr), std::exchange(spare->view_, nullptr));
  ++spare->early_ends_;
  spare->schedule();
}

void SparePageProcess::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  if (event == WEBKIT_LOAD_FINISHED) static_cast<SparePageProcess*>(self)->early_ends_ = 0;
}

gboolean SparePageProcess::on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                     gpointer) {
  // The unseen page stays on the local origin and opens nothing.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri && bridge::is_local_origin(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// ---- windows' processes

void watch_window_process(WebKitWebView* view, PostJob post, std::function<void(const PageProcessGone&)> gone) {
  g_signal_connect_data(view, "web-process-terminated", G_CALLBACK(on_window_process_gone),
                        new Watch{std::move(post), std::move(gone)},
                        [](gpointer data, GClosure*) { delete static_cast<Watch*>(data); }, GConnectFlags{});
}

}  // namespace ql::platform::gtk
