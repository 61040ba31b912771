// What a simulated page asks for beyond its own frame (a new window, a permission, a download):
// the seam of gtk_page_requests.cpp.
#include "src/platform/headless/headless_app.h"

namespace ql::platform::headless {

void HeadlessApp::simulate_new_window(const std::string& label, const NewWindowRequest& request) {
  note("new-window-request " + label + " " + request.url);
  fire_new_window(label, request);
}

bool HeadlessApp::simulate_permission(const std::string& label, const PermissionRequest& request) {
  return decide_permission(label, request);
}

std::optional<DownloadRedirect> HeadlessApp::simulate_download(const std::string& label,
                                                               const DownloadRequest& request) {
  return decide_download(label, request);
}

}  // namespace ql::platform::headless
