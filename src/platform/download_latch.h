#pragma once
// The outcome of one redirected download, reported to its owner exactly once. WebKit emits
// "finished" after "failed" as well, so a failure must win over the "finished" that follows it,
// or a half-written file would be taken as complete. Both backends report through this.
#include <functional>
#include <utility>

#include "src/platform/types.h"

namespace ql::platform {

class DownloadLatch {
 public:
  explicit DownloadLatch(std::function<void(DownloadOutcome)> on_finished) : on_finished_(std::move(on_finished)) {}

  // The transfer failed or was cancelled.
  void failed() { report(DownloadOutcome::Failed); }
  // The transfer ended; complete only when no failure came first.
  void finished() { report(DownloadOutcome::Completed); }

 private:
  void report(DownloadOutcome outcome) {
    if (auto fn = std::exchange(on_finished_, nullptr)) fn(outcome);
  }
  std::function<void(DownloadOutcome)> on_finished_;
};

}  // namespace ql::platform
