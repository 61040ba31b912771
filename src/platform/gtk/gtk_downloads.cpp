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
    const auto slash = name.find_last_of('/');
    req.suggested_filename = slash == std::string::npos ? name : name.substr(slash + 1);
  }
  if (WebKitURIResponse* response = webkit_download_get_response(download)) {
    const gchar* answered = webkit_uri_response_get_uri(response);
    req.response_url = answered ? answered : "";
  }
  std::optional<DownloadRedirect> redirect;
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

void capture_download(WebKitDownload* download, DownloadDecider decide) {
  auto* capture = new Capture{std::move(decide), nullptr};
  g_object_set_data_full(G_OBJECT(download), "ql-download-capture", capture,
                         [](gpointer p) { delete static_cast<Capture*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), capture);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), capture);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), capture);
}

}  // namespace ql::platform::gtk
