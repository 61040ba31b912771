// The ql-app scheme: the local pages, answered from the program's own assets with their
// content type and security policy.
#include "src/platform/gtk/gtk_app_impl.h"

#include <libsoup/soup.h>

namespace ql::platform::gtk {

// Ends the request with exactly one finish call, an error or a response, on each path out; without
// one the page's load would stay pending.
void GtkAppImpl::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  auto* app = static_cast<GtkAppImpl*>(self);
  const gchar* uri = webkit_uri_scheme_request_get_uri(request);
  if (!uri || !bridge::is_local_origin(uri) || !app->config_.asset_server) {
    // The finish call does not take the error over, so it is freed here.
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  const gchar* path = webkit_uri_scheme_request_get_path(request);
  AssetResponse asset;
  // An exception must not leave this callback, as its callers are C code; it becomes a failed load
  // instead.
  try {
    asset = app->config_.asset_server(path && *path ? path : "/");
  } catch (...) {
    GError* e = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "asset server failed");
    webkit_uri_scheme_request_finish_error(request, e);
    g_error_free(e);
    return;
  }
  auto size = static_cast<gint64>(asset.bytes.size());
  // Copies the bytes: WebKit may still be reading the stream after the local asset is gone.
  GBytes* bytes = g_bytes_new(asset.bytes.data(), asset.bytes.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, size);
  webkit_uri_scheme_response_set_status(response, 200, "OK");
  const std::string type = asset.content_type.empty() ? "application/octet-stream" : asset.content_type;
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  if (asset.csp) soup_message_headers_append(headers, "Content-Security-Policy", asset.csp->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The response holds its own reference to the stream, and the stream to the bytes, so only the
  // references made here are dropped.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

}  // namespace ql::platform::gtk
