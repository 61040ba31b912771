#pragma once
// The program's memory of the server's desktop feed (mirrored in feed-cache.json).
// The record only; its file form is read and written elsewhere in this folder.
#include <cstdint>
#include <optional>
#include <string>

#include "core/feed/feed.h"
#include "core/time/instant.h"

namespace ql::state {

struct FeedCache {
  std::optional<feed::Feed> feed;
  std::optional<std::string> etag;
  std::optional<time::Instant> last_sync;
  std::int64_t offset_ms = 0;  // server clock minus local clock
  std::optional<std::string> ext_etag;
  std::string ext_include;
  std::optional<time::Instant> ext_at;
  feed::ScheduleRows schedule;

  friend bool operator==(const FeedCache&, const FeedCache&) = default;
};

}  // namespace ql::state
