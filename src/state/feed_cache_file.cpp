#include "src/state/feed_cache_file.h"

#include <utility>

#include "core/json/file.h"
#include "src/state/app_state.h"
#include "src/state/feed_records.h"
#include "src/state/state_files.h"

namespace ql::state {

namespace feed_cache_detail {

bool read_feed_member(json::Reader& r, std::optional<feed::Feed>& out) {
  auto f = read_cache_feed(r);  // a failure leaves its error in the reader
  if (!f.ok()) return false;
  out = std::move(*f);
  return true;
}
bool convert_feed_member(const json::Value& v, std::optional<feed::Feed>& out, std::string& e) {
  return json::Codec<std::optional<feed::Feed>>{}.convert(v, out, e);
}
void write_feed_member(const std::optional<feed::Feed>& v, json::Ordered& j) {
  if (v) j = feed::to_ordered_json(*v);
  else j = nullptr;
}

bool read_schedule_member(json::Reader& r, feed::ScheduleRows& out) {
  auto rows = read_schedule_rows(r);
  if (!rows.ok()) return false;
  out = std::move(*rows);
  return true;
}
bool convert_schedule_member(const json::Value& v, feed::ScheduleRows& out, std::string& e) {
  return json::Codec<feed::ScheduleRows>{}.convert(v, out, e);
}
void write_schedule_member(const feed::ScheduleRows& v, json::Ordered& j) {
  json::Codec<feed::ScheduleRows>{}.write(v, j);
}

}  // namespace feed_cache_detail

std::string feed_cache_to_text(const FeedCache& cache) { return json::to_json(cache); }

Result<FeedCache> read_feed_cache(std::string_view bytes) { return json::parse<FeedCache>(bytes); }

FeedCache load_feed_cache(const std::filesystem::path& data_dir) {
  auto bytes = read_small_file(data_dir / kFeedCacheFileName);
  if (!bytes) return FeedCache{};
  auto cache = read_feed_cache(*bytes);
  if (!cache.ok()) return FeedCache{};
  return std::move(*cache);
}

void save_feed_cache(AppState& state) {
  const auto path = state.data_dir() / kFeedCacheFileName;
  auto held = state.feed_cache.lock();
  // Asked under the cache's lock: demo mode sets its role before it puts the example feed in,
  // and leaves it only once the real cache is back, so the example can never reach the file.
  if (state.demo_role.copy()) return;
  (void)json::write_file_atomic(path, feed_cache_to_text(*held));
}

void save_empty_feed_cache(AppState& state) {
  const auto path = state.data_dir() / kFeedCacheFileName;
  auto held = state.feed_cache.lock();
  (void)json::write_file_atomic(path, feed_cache_to_text(FeedCache{}));
}

}  // namespace ql::state
