#pragma once
// Download capture for the WebKitGTK backend: a download whose webview belongs to one of the
// program's windows is put to the download hook when WebKit asks for its destination; a
// download is written to the hook's file and its outcome reported exactly once; a download the
// hook refuses is cancelled, so nothing is ever saved where WebKit would pick.
#include <functional>
#include <optional>
#include <string>

#include <webkit2/webkit2.h>

#include "src/platform/types.h"

namespace ql::platform::gtk {

// ASCII serialisation of an address's origin ("null" for opaque ones and for none).
std::string origin_of(const char* uri);
// The origin of the document that made an engine request, as the Referer header the engine put
// on it names it (WebKit writes it itself, so a page can withhold it but not forge it); empty when
// there is none.
std::string referer_origin(WebKitURIRequest* request);

// The hook's answer for a download started by `view` (null when no window's); nullopt cancels it.
using DownloadDecider = std::function<std::optional<DownloadRedirect>(WebKitWebView* view, const DownloadRequest&)>;

// Connects the capture to one download (the web context's "download-started").
void capture_download(WebKitDownload* download, DownloadDecider decide);

}  // namespace ql::platform::gtk
