#pragma once
// Feed records from values that are already in memory (the example feeds of demo mode arrive
// as trees), and the two feed-shaped members of feed-cache.json read from its text. Every
// reader here goes through the feed's own record descriptions, so a tree, a server answer and
// the cache are held to the same member names, kinds, defaults and lenient sections.
//
// Plain functions over the caller's data: no lock, no shared state.
#include <optional>
#include <vector>

#include "core/feed/feed.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/result.h"

namespace ql::state {

// The whole conversion. The tree is taken over; on failure nothing of it is kept and the
// error is the first failing member's text, without a position (a tree has none).
Result<feed::Feed> feed_from_value(json::Value tree);

// Member readers, each over the tree of one member. The optional ones give none for null.
Result<feed::Academy> academy_from_value(const json::Value& v);
Result<feed::User> user_from_value(const json::Value& v);
Result<std::optional<feed::Call>> call_from_value(const json::Value& v);
Result<std::optional<feed::FeeStatus>> fee_status_from_value(const json::Value& v);
Result<std::optional<feed::Child>> child_from_value(const json::Value& v);
// The whole `sessions` / `alerts` list: an array whose elements are read as records.
Result<std::vector<feed::Session>> session_from_value(const json::Value& v);
Result<std::vector<feed::Alert>> alert_from_value(const json::Value& v);

// The cache's `schedule` member from a reader positioned at it: a plain list (null is an
// error), each row strict. The error carries the line and column.
Result<feed::ScheduleRows> read_schedule_rows(json::Reader& r);

// The cache's `feed` member: null is no feed, anything else is read as the server's answer
// is, with that reader's error unchanged.
Result<std::optional<feed::Feed>> read_cache_feed(json::Reader& r);

}  // namespace ql::state
