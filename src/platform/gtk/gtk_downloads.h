#pragma once
// Download capture for the WebKitGTK backend: a download whose webview belongs to one of the
// program's windows is put to the download hook when WebKit asks for its destination; a
// download is written to the hook's file and its outcome reported exactly once; a download the
// hook refuses is cancelled, so nothing is ever saved where WebKit would pick.
#include <functional>
#include <optional>

#include <webkit2/webkit2.h>

#include "src/platform/types.h"

namespace ql::platform::gtk {

// The hook's answer for a download started by `view` (null when no window's); nullopt cancels it.
using DownloadDecider = std::function<std::optional<DownloadRedirect>(WebKitWebView* view, const DownloadRequest&)>;

// Connects the capture to one download (the web context's "download-started").
void capture_download(WebKitDownload* download, DownloadDecider decide);

}  // namespace ql::platform::gtk
