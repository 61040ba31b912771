/*
 * Puts a WebKit download to a decision hook and reports how it ended. capture_download attaches a
 * Capture to the download, and the signal handlers share it as their data. When WebKit asks for a
 * destination, the hook's answer either creates the latch and sets the path, or cancels the
 * download. The failure and finish handlers act only through that latch, so a refused download
 * reports nothing. The origin helpers reduce an address or a Referer header to its origin for the
 * request the hook sees.
 */
#include "src/platform/gtk/gtk_downloads.h"

#include <memory>
#include <string>
#include <utility>

#include "src/platform/download_latch.h"

namespace ql::platform::gtk {

namespace {

// Lives as long as the download object.
struct Capture {
  DownloadDecider decide;
  std::unique_ptr<DownloadLatch> latch;  // set once the download is redirected
};

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* capture = static_cast<Capture*>(data);
  DownloadRequest req;
  const gchar* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
  req.url = uri ? uri : "";
  if (suggested) {
    // Only the last component counts as the file's name.
    std::string name = suggested;
    // "a/b.pdf" gives "b.pdf", and a name that ends in a slash gives an empty one.
    const auto slash = name.find_last_of('/');
    req.suggested_filename = slash == std::string::npos ? name : name.substr(slash + 1);
  }
  req.initiator_origin = referer_origin(webkit_download_get_request(download));
  if (WebKitURIResponse* response = webkit_download_get_response(download)) {
    const gchar* answered = webkit_uri_response_get_uri(response);
    req.response_url = answered ? answered : "";
  }
  std::optional<DownloadRedirect> redirect;
  // An exception must not leave a C signal handler, so a hook that throws counts as a refusal.
  try {
    redirect = capture->decide(webkit_download_get_web_view(download), req);
  } catch (...) {
    redirect.reset();
  }
  if (!redirect) {
    // Refused: WebKit's own handler would save it under its proposed name unasked.
    webkit_download_cancel(download);
    return TRUE;
  }
  // Created before the destination is set, so a later failure or finish finds it.
  capture->latch = std::make_unique<DownloadLatch>(std::move(redirect->on_finished));
  // The hook made the file (private, empty); WebKit writes into it.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, redirect->path.c_str());
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  auto* capture = static_cast<Capture*>(data);
  if (capture->latch) capture->latch->failed();
}

void on_finished(WebKitDownload*, gpointer data) {
  // Also emitted after "failed": the latch keeps the failure.
  auto* capture = static_cast<Capture*>(data);
  if (capture->latch) capture->latch->finished();
}

}  // namespace

std::string origin_of(const char* uri) {
  if (!uri) return "null";
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
  if (!parsed) return "null";
  std::string scheme = g_uri_get_scheme(parsed) ? g_uri_get_scheme(parsed) : "";
  const char* host = g_uri_get_host(parsed);
  int port = g_uri_get_port(parsed);
  std::string out = "null";
  if (host && *host) {
    out = scheme + "://" + host;
    bool default_port = (scheme == "https" && port == 443) || (scheme == "http" && port == 80);
    if (port > 0 && !default_port) out += ":" + std::to_string(port);
  }
  g_uri_unref(parsed);
  return out;
}

std::string referer_origin(WebKitURIRequest* request) {
  SoupMessageHeaders* headers = request ? webkit_uri_request_get_http_headers(request) : nullptr;
  const char* referer = headers ? soup_message_headers_get_one(headers, "Referer") : nullptr;
  if (!referer || !*referer) return {};
  std::string origin = origin_of(referer);
  // An opaque origin is reported as empty, the same as a missing header.
  return origin == "null" ? std::string() : origin;
}

void capture_download(WebKitDownload* download, DownloadDecider decide) {
  auto* capture = new Capture{std::move(decide), nullptr};
  // The download owns the capture and frees it when it is finalized, so the raw pointer given to
  // the handlers below stays valid while signals arrive.
  g_object_set_data_full(G_OBJECT(download), "ql-download-capture", capture,
                         [](gpointer p) { delete static_cast<Capture*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), capture);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), capture);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), capture);
}

}  // namespace ql::platform::gtk
