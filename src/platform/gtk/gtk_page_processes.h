#pragma once
// The life of the web processes behind the program's views: the spare page process kept ready
// for the next ring card, and how the end of a window's process is reported. A web process may
// end at any moment (a crash, the out-of-memory killer, a kill); nothing here acts inside the
// engine's own signal, since a view freed while it emits takes the program down with it.
#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

#include "src/platform/types.h"

namespace ql::platform::gtk {

// Every view of the program lets pages play sound without a click: a ring must be heard.
WebKitWebsitePolicies* sound_policies();

// Runs a job from the main loop after the current one; false when the loop is gone.
using PostJob = std::function<bool(std::function<void()>)>;

// One spare page process of the local origin, loaded in an unseen view without the command
// bridge, for the next window built with WindowSpec::warm_start: that window is built related to
// view() and takes the process for itself. At most one spare at any time. A spare whose process
// ends is let go from the main loop and a new one started, later after each end in a row.
class SparePageProcess {
 public:
  // `context` gives the web context every view of the program shares.
  explicit SparePageProcess(std::function<WebKitWebContext*()> context);
  ~SparePageProcess();
  SparePageProcess(const SparePageProcess&) = delete;
  SparePageProcess& operator=(const SparePageProcess&) = delete;

  // The one entry point that starts and stops the spare: a page of the local origin keeps one
  // ready (started a moment later), nothing (or any other address) lets it go now.
  void keep(const std::optional<std::string>& page);
  // The view a warm-start window is to be built related to; nullptr when none is ready.
  WebKitWebView* view() const { return view_; }
  // The window built related to view() has taken the process: the spare is let go (its process
  // lives on in that window).
  void taken();
  // A warm-start window has loaded its page or closed: the next spare may start.
  void settled();

 private:
  void schedule();
  void start(const std::string& page);
  // Lets the view and its unseen window go now; never from inside one of the view's signals.
  void drop();
  static gboolean on_due(gpointer self);
  static void on_gone(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer self);
  static void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self);
  static gboolean on_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer);

  std::function<WebKitWebContext*()> context_;
  WebKitWebView* view_ = nullptr;
  GtkWidget* window_ = nullptr;  // off screen: the view draws there once
  // The page the spare is to hold, while one is wanted, and the pending start of one.
  std::optional<std::string> page_;
  guint due_ = 0;
  // Spares whose process ended before their page had loaded, in a row: each waits longer.
  unsigned early_ends_ = 0;
};

// Reports the end of a window view's web process: `gone` runs through `post`, after the
// engine's signal, once per end. The connection lasts as long as the view.
void watch_window_process(WebKitWebView* view, PostJob post, std::function<void(const PageProcessGone&)> gone);

}  // namespace ql::platform::gtk
