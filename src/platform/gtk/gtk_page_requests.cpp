// What a page asks for beyond its own frame: a new window, a device or a permission, a download.
#include "src/platform/gtk/gtk_app_impl.h"

namespace ql::platform::gtk {

// What a navigation action that asks for a new window says of itself. WebKitGTK does not name the
// frame that asked; the Referer names its origin.
NewWindowRequest new_window_request(WebKitNavigationAction* action) {
  NewWindowRequest out;
  if (!action) return out;
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const gchar* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  out.url = uri ? uri : "";
  out.user_gesture = webkit_navigation_action_is_user_gesture(action);
  out.opener_origin = referer_origin(request);
  return out;
}

GtkWidget* GtkAppImpl::on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  // window.open comes here without a policy decision first; links and forms with a new-window
  // target were ignored in decide-policy and never arrive. Never a native pop-up either way.
  auto* win = static_cast<GtkWin*>(data);
  std::string label = win->label;
  win->app->fire_new_window(label, new_window_request(action));
  return nullptr;
}

gboolean GtkAppImpl::on_permission(WebKitWebView* view, WebKitPermissionRequest* request, gpointer data) {
  auto* win = static_cast<GtkWin*>(data);
  GtkAppImpl* app = win->app;
  std::string label = win->label;
  const gchar* uri = webkit_web_view_get_uri(view);
  PermissionRequest req;
  req.page_url = uri ? uri : "";
  req.origin = origin_of(uri);
  req.other_origin_frames = win->other_origin_frames;
  std::vector<PermissionKind> kinds;
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (webkit_user_media_permission_is_for_display_device(media)) kinds.push_back(PermissionKind::DisplayCapture);
    if (webkit_user_media_permission_is_for_audio_device(media)) kinds.push_back(PermissionKind::Microphone);
    if (webkit_user_media_permission_is_for_video_device(media)) kinds.push_back(PermissionKind::Camera);
  } else if (WEBKIT_IS_GEOLOCATION_PERMISSION_REQUEST(request)) {
    kinds.push_back(PermissionKind::Geolocation);
  } else if (WEBKIT_IS_NOTIFICATION_PERMISSION_REQUEST(request)) {
    kinds.push_back(PermissionKind::Notifications);
  } else if (WEBKIT_IS_CLIPBOARD_PERMISSION_REQUEST(request)) {
    kinds.push_back(PermissionKind::ClipboardRead);
  } else if (WEBKIT_IS_DEVICE_INFO_PERMISSION_REQUEST(request)) {
    kinds.push_back(PermissionKind::DeviceInfo);
  }
  if (kinds.empty()) kinds.push_back(PermissionKind::Other);
  // Every request gets an explicit answer; one refused kind refuses a combined request.
  bool allow = true;
  for (auto k : kinds) {
    req.kind = k;
    if (!app->decide_permission(label, req)) allow = false;
  }
  if (allow) {
    webkit_permission_request_allow(request);
  } else {
    webkit_permission_request_deny(request);
  }
  return TRUE;
}

void GtkAppImpl::on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer self) {
  auto* app = static_cast<GtkAppImpl*>(self);
  capture_download(download, [app](WebKitWebView* view, const DownloadRequest& req) -> std::optional<DownloadRedirect> {
    GtkWin* win = view ? app->find_view(view) : nullptr;
    if (!win) return std::nullopt;
    return app->decide_download(win->label, req);
  });
}

}  // namespace ql::platform::gtk
