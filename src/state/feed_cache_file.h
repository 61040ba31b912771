#pragma once
// feed-cache.json: the cached feed with its entity tag, sync time, clock offset and the
// extended fetch's bookkeeping, so the interface and the scheduler have a feed right after
// start-up and the next request can be conditional.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/feed/feed.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/result.h"
#include "core/time/time_json.h"
#include "src/state/feed_cache.h"

namespace ql::state {

class AppState;

inline constexpr std::string_view kFeedCacheFileName = "feed-cache.json";

namespace feed_cache_detail {
// The `feed` member reads through the feed answer's own reader (null: no feed), so a cached
// feed is held to exactly the rules of a fresh one, lenient sections included.
bool read_feed_member(json::Reader& r, std::optional<feed::Feed>& out);
bool convert_feed_member(const json::Value& v, std::optional<feed::Feed>& out, std::string& e);
void write_feed_member(const std::optional<feed::Feed>& v, json::Ordered& j);
// The top-level `schedule` is a plain, strict list: one bad row fails the whole file (unlike
// the feed's own lenient schedule section).
bool read_schedule_member(json::Reader& r, feed::ScheduleRows& out);
bool convert_schedule_member(const json::Value& v, feed::ScheduleRows& out, std::string& e);
void write_schedule_member(const feed::ScheduleRows& v, json::Ordered& j);
}  // namespace feed_cache_detail

// The file's layout. `offsetMs` is the one required member: a file without it (even "{}") is
// not a cache this program wrote.
inline auto describe(json::Tag<FeedCache>) {
  using json::field;
  namespace d = feed_cache_detail;
  return json::record<FeedCache>(
      "FeedCache",
      field("feed", &FeedCache::feed,
            json::custom<std::optional<feed::Feed>>(d::read_feed_member, d::convert_feed_member, d::write_feed_member)),
      field("etag", &FeedCache::etag), field("lastSync", &FeedCache::last_sync),
      field("offsetMs", &FeedCache::offset_ms).required(), field("extEtag", &FeedCache::ext_etag),
      field("extInclude", &FeedCache::ext_include), field("extAt", &FeedCache::ext_at),
      field("schedule", &FeedCache::schedule,
            json::custom<feed::ScheduleRows>(d::read_schedule_member, d::convert_schedule_member,
                                             d::write_schedule_member)));
}

// The file's exact text: every member present, in declared order, two-space indent, no line
// break after the final brace.
std::string feed_cache_to_text(const FeedCache& cache);

// The text of feed-cache.json as a record, or the reader's error (with line and column).
Result<FeedCache> read_feed_cache(std::string_view bytes);

// <data_dir>/feed-cache.json; the default record when the file is missing, unreadable or
// does not read. A bad file is left where it is; the next save replaces it.
FeedCache load_feed_cache(const std::filesystem::path& data_dir);

// Writes the state's feed cache through feed-cache.tmp, holding the feed-cache lock for the
// whole serialisation and write. Failures are dropped: the old file stays as it was. While a
// demo role is set nothing is written: the cache then holds the example feed.
// The caller must not hold the feed-cache lock.
void save_feed_cache(AppState& state);
// Writes the empty cache whatever mode the program is in: at sign-out the account's feed leaves
// the disk, also while demo mode shows its example. Failures are dropped.
void save_empty_feed_cache(AppState& state);

}  // namespace ql::state
