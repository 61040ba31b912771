// What a simulated window loads and where its pages may go, through the same navigation hook as
// gtk_navigation.cpp.
#include "src/platform/headless/headless_app.h"

#include "core/url/url.h"
#include "src/platform/top_documents.h"

namespace ql::platform::headless {

void HeadlessApp::do_show_message_page(std::string_view label, const std::string& html) {
  {
    std::lock_guard lock(mu_);
    auto* w = find(label);
    if (!w) return;
    w->url = "about:blank";
    w->message_html = html;
  }
  note("show_message_page " + std::string(label));
}

bool HeadlessApp::decide_load(const std::string& label, const std::string& url) {
  // As in WebKit: asked when the load starts, then again when the main frame's answer arrives,
  // or told that the top frame was kept from the address.
  NavigationRequest req;
  req.url = url;
  req.program_load = true;
  if (!decide_navigation(label, req)) return false;
  req.stage = top_frame_kept_from(label, url) ? NavigationStage::Stopped : NavigationStage::Response;
  return decide_navigation(label, req) && req.stage == NavigationStage::Response;
}

bool HeadlessApp::top_frame_kept_from(const std::string& label, const std::string& url) {
  if (!engine_loads(url)) return true;
  std::optional<std::string> host;
  {
    std::lock_guard lock(mu_);
    if (auto* w = find(label)) host = w->desc.top_documents_from;
  }
  return host && kept_out(*host, url);
}

bool HeadlessApp::simulate_navigation(const std::string& label, const NavigationRequest& request) {
  {
    std::lock_guard lock(mu_);
    if (!find(label)) return false;
  }
  bool allowed = decide_navigation(label, request);
  std::lock_guard lock(mu_);
  auto* w = find(label);  // the hook may have destroyed the window
  log_.push_back("page-navigation " + label + " " + request.url + (allowed ? "" : " (cancelled)"));
  if (w && allowed && request.main_frame && request.stage == NavigationStage::Response) w->url = request.url;
  return allowed;
}

bool HeadlessApp::simulate_page_load(const std::string& label, const std::string& url, NavigationType type) {
  NavigationRequest start;
  start.url = url;
  start.type = type;
  start.stage = NavigationStage::Action;
  {
    // Begun by the window's own page: the engine's Referer names a web page's origin.
    std::lock_guard lock(mu_);
    if (auto* w = find(label)) {
      auto page = url::parse(w->url);
      if (page && (page->scheme == "https" || page->scheme == "http")) start.initiator_origin = page->origin();
    }
  }
  if (!simulate_navigation(label, start)) return false;
  NavigationRequest answer = start;
  if (top_frame_kept_from(label, url)) {
    answer.stage = NavigationStage::Stopped;
    (void)simulate_navigation(label, answer);
    return false;
  }
  answer.stage = NavigationStage::Response;
  return simulate_navigation(label, answer);
}

bool HeadlessApp::simulate_load_failed(const std::string& label, const LoadFailure& failure) {
  return fire_load_failed(label, failure);
}

void HeadlessApp::do_navigate(std::string_view label, const std::string& url) {
  std::string l(label);
  {
    std::lock_guard lock(mu_);
    if (!find(label)) return;
  }
  bool allowed = decide_load(l, url);
  std::lock_guard lock(mu_);
  auto* w = find(label);
  if (!w) return;
  log_.push_back("navigate " + l + " " + url + (allowed ? "" : " (cancelled)"));
  if (allowed) w->url = url;
}

void HeadlessApp::do_go_back(std::string_view label) {
  // No history is kept here: the step is only recorded.
  std::lock_guard lock(mu_);
  if (find(label)) log_.push_back("go-back " + std::string(label));
}

}  // namespace ql::platform::headless
