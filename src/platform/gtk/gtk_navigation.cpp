// What a window loads and where its pages may go: the loads the program asks, the top-document
// rule, the navigation hook (who began a load, redirects, downloads) and loads that fail or stick.
#include "src/platform/gtk/gtk_app_impl.h"

namespace ql::platform::gtk {

namespace {

// A local page is answered at once, so its load commits a moment after it has begun. A load that
// begins as the engine's network process ends can wait for ever instead, neither committing nor
// failing: a class card built ahead of its ring stayed empty and silent through its ring. Begun
// again, it loads. A loaded machine can take seconds over a commit, so each new beginning of one
// window's load waits twice as long as the one before before it counts as stuck.
constexpr guint kLocalLoadStuckMs = 5000;

constexpr guint kLocalLoadStuckMaxMs = 40000;

// How many starts GtkWin::unloadable keeps: more than a page's frames start between the top frame's
// navigation and its stop.
constexpr std::size_t kUnloadableKept = 16;

NavigationType navigation_type(WebKitNavigationType t) {
  switch (t) {
    case WEBKIT_NAVIGATION_TYPE_LINK_CLICKED:
      return NavigationType::LinkClicked;
    case WEBKIT_NAVIGATION_TYPE_FORM_SUBMITTED:
      return NavigationType::FormSubmitted;
    case WEBKIT_NAVIGATION_TYPE_BACK_FORWARD:
      return NavigationType::BackForward;
    case WEBKIT_NAVIGATION_TYPE_RELOAD:
      return NavigationType::Reload;
    case WEBKIT_NAVIGATION_TYPE_FORM_RESUBMITTED:
      return NavigationType::FormResubmitted;
    default:
      return NavigationType::Other;
  }
}

// WebKit's error for a load that a content rule stopped (it has no name in the public enum).
constexpr int kBlockedByContentRule = 104;

std::string rule_identifier(const std::string& host) {
  std::string id = "top-documents-";
  for (char c : host) id += ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) ? c : '_';
  return id;
}

struct RuleJob {
  std::weak_ptr<GtkAppImpl*> app;
  std::string host;
};

}  // namespace

// Every load the program asks of a view: its navigation is then known as the program's own.
void load_uri(GtkWin& win, const std::string& url) {
  win.program_load = url;
  webkit_web_view_load_uri(win.view, url.c_str());
}

void GtkAppImpl::apply_top_rule(GtkWin& win) {
  const std::string& host = *win.top_host;
  auto it = top_rules_.find(host);
  if (it != top_rules_.end() && it->second) {
    webkit_user_content_manager_add_filter(win.ucm, it->second);
    win.top_rule_in_place = true;
    return;
  }
  win.top_rule_in_place = false;
  if (it != top_rules_.end()) return;  // being compiled: it is put in when ready
  top_rules_.emplace(host, nullptr);
  if (!rule_store_) {
    const std::string path = std::string(g_get_user_cache_dir()) + "/" + config_.app_id + "/webkit/content-rules";
    rule_store_ = webkit_user_content_filter_store_new(path.c_str());
  }
  const std::string json = top_documents_rule(host);
  GBytes* bytes = g_bytes_new(json.data(), json.size());
  webkit_user_content_filter_store_save(rule_store_, rule_identifier(host).c_str(), bytes, nullptr, on_top_rule_saved,
                                        new RuleJob{self_ref_, host});
  g_bytes_unref(bytes);
}

void GtkAppImpl::on_top_rule_saved(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<RuleJob> job(static_cast<RuleJob*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter =
      webkit_user_content_filter_store_save_finish(WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  auto self = job->app.lock();
  GtkAppImpl* app = self ? *self : nullptr;
  if (!app) {
    if (filter) webkit_user_content_filter_unref(filter);
    g_clear_error(&error);
    return;
  }
  if (!filter) {
    // Without the rule a window could not keep foreign pages out of its top frame: it stays empty.
    std::fprintf(stderr, "the top-document rule for %s could not be compiled: %s\n", job->host.c_str(),
                 error ? error->message : "unknown error");
    g_clear_error(&error);
    return;
  }
  app->top_rules_[job->host] = filter;
  for (auto& [label, w] : app->windows_) {
    if (w->top_rule_in_place || w->top_host != job->host) continue;
    webkit_user_content_manager_add_filter(w->ucm, filter);
    w->top_rule_in_place = true;
    if (auto held = std::exchange(w->held_load, std::nullopt)) load_uri(*w, *held);
  }
}

void GtkAppImpl::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  // The card that took the spare has its page: the next spare starts now, so a card that replaces
  // this one (a call over a class ring) finds it ready too, without slowing this one's start.
  if (event == WEBKIT_LOAD_FINISHED && win->warm_start) win->app->spare_.settled();
  // Loaded: it has a shorter while left to draw.
  if (event == WEBKIT_LOAD_FINISHED && win->way.unseen()) win->app->wait_to_show(*win, kShowAfterLoadMs);
  if (win->load_stuck) g_source_remove(std::exchange(win->load_stuck, 0));
  if (event == WEBKIT_LOAD_STARTED) {
    const gchar* uri = webkit_web_view_get_uri(win->view);
    if (uri && bridge::is_local_origin(uri)) {
      win->load_wait_ms = win->load_wait_ms ? std::min(win->load_wait_ms * 2, kLocalLoadStuckMaxMs) : kLocalLoadStuckMs;
      win->load_stuck = g_timeout_add_full(G_PRIORITY_DEFAULT, win->load_wait_ms, on_load_stuck, win, nullptr);
    }
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  win->load_wait_ms = 0;
  // A new page: the frames of the one before are gone.
  win->other_origin_frames = false;
}

gboolean GtkAppImpl::on_load_stuck(gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  win->load_stuck = 0;
  const gchar* uri = webkit_web_view_get_uri(win->view);
  if (uri && bridge::is_local_origin(uri)) load_uri(*win, uri);
  return G_SOURCE_REMOVE;
}

gboolean GtkAppImpl::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  if (!uri || !error) return FALSE;
  // The navigation hook cancelled it: decided already.
  if (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) {
    return FALSE;
  }
  std::string target;
  if (error->domain == WEBKIT_POLICY_ERROR && error->code == kBlockedByContentRule) {
    // WebKit names the address the load began with; when the rule stopped a redirect hop, that
    // hop is the newest address the rule keeps out.
    target = win->top_host && kept_out(*win->top_host, uri) ? std::string(uri) : win->last_kept_out;
  } else if (!engine_loads(uri)) {
    target = uri;
  } else {
    // A web page that could not be loaded (no network, no such host, refused): the program may
    // show a page of its own instead of the engine's. A load stopped on purpose (a newer load,
    // a refused navigation, a download) is no failure.
    if (error->domain == WEBKIT_POLICY_ERROR) return FALSE;
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
    if (g_error_matches(error, WEBKIT_DOWNLOAD_ERROR, WEBKIT_DOWNLOAD_ERROR_CANCELLED_BY_USER)) return FALSE;
    LoadFailure failure{uri, error->message ? error->message : ""};
    const std::string label = win->label;
    return win->app->fire_load_failed(label, failure) ? TRUE : FALSE;
  }
  win->last_kept_out.clear();
  if (!target.empty()) {
    // As the navigation started (who began it, a click); nothing known of it: nobody's.
    NavigationRequest req;
    for (const auto& started : win->unloadable) {
      if (started.url == target) {
        req = started;
        break;
      }
    }
    req.url = std::move(target);
    req.stage = NavigationStage::Stopped;
    req.main_frame = true;
    std::string label = win->label;
    (void)win->app->decide_navigation(label, req);
  }
  return TRUE;  // the page shown before stays, without an error page
}

gboolean GtkAppImpl::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  GtkAppImpl* app = win->app;
  std::string label = win->label;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    const NewWindowRequest request = new_window_request(webkit_navigation_policy_decision_get_navigation_action(nav));
    // Never a native pop-up; the hook decides where the address goes instead.
    webkit_policy_decision_ignore(decision);
    app->fire_new_window(label, request);
    return TRUE;
  }
  NavigationRequest req;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    const gchar* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    req.url = uri ? uri : "";
    req.stage = NavigationStage::Action;
    req.type = navigation_type(webkit_navigation_action_get_navigation_type(action));
    req.user_gesture = webkit_navigation_action_is_user_gesture(action);
    req.redirect = webkit_navigation_action_is_redirect(action);
    req.top_frame_redirect = req.redirect && uri && g_strcmp0(webkit_web_view_get_uri(win->view), uri) == 0;
    req.main_frame = true;  // WebKitGTK does not tell frames apart at this stage
    req.initiator_origin = referer_origin(webkit_navigation_action_get_request(action));
    if (!win->program_load.empty() && req.url == win->program_load && !req.redirect) {
      req.program_load = true;
      win->program_load.clear();
    }
    if (uri && win->top_host && kept_out(*win->top_host, uri)) win->last_kept_out = uri;
    if (uri && ((win->top_host && kept_out(*win->top_host, uri)) || !engine_loads(uri))) {
      win->unloadable.push_front(req);
      if (win->unloadable.size() > kUnloadableKept) win->unloadable.pop_back();
    }
  } else if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
    const gchar* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp));
    req.url = uri ? uri : "";
    req.stage = NavigationStage::Response;
    req.main_frame = webkit_response_policy_decision_is_main_frame_main_resource(resp);
    req.initiator_origin = referer_origin(webkit_response_policy_decision_get_request(resp));
    if (!req.main_frame && origin_of(uri) != origin_of(webkit_web_view_get_uri(win->view))) {
      win->other_origin_frames = true;
    }
    if (!webkit_response_policy_decision_is_mime_type_supported(resp)) {
      // An answer the engine cannot show becomes a download only when the hook lets it.
      req.download = true;
      if (app->decide_navigation(label, req)) {
        webkit_policy_decision_download(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
  } else {
    return FALSE;
  }
  if (app->decide_navigation(label, req)) return FALSE;  // WebKit's default: use it
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void GtkAppImpl::do_show_message_page(std::string_view label, const std::string& html) {
  // No base address: the document has no origin, reaches nothing of the program's and no
  // academy page, whatever the window showed before.
  auto* w = find(label);
  if (!w) return;
  webkit_web_view_load_html(w->view, html.c_str(), nullptr);
  // A plain page of the program's, with nothing to wait for (a picture would be of the page before).
  if (w->way.unseen() && !w->picture_asked) move_into_window(*w, !w->way.held(), nullptr);
}

void GtkAppImpl::do_navigate(std::string_view label, const std::string& url) {
  if (auto* w = find(label)) load_in(*w, url);
}

void GtkAppImpl::do_go_back(std::string_view label) {
  auto* w = find(label);
  if (!w || !webkit_web_view_can_go_back(w->view)) return;
  // Known by its address when its navigation starts, as a load of the program's own is.
  WebKitBackForwardListItem* item = webkit_back_forward_list_get_back_item(webkit_web_view_get_back_forward_list(w->view));
  const gchar* uri = item ? webkit_back_forward_list_item_get_uri(item) : nullptr;
  w->program_load = uri ? uri : "";
  webkit_web_view_go_back(w->view);
}

void GtkAppImpl::load_in(GtkWin& win, const std::string& url) {
  if (!win.top_rule_in_place) {
    win.held_load = url;
    return;
  }
  load_uri(win, url);
}

}  // namespace ql::platform::gtk
