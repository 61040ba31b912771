/*
 * Fabricates past classes by cycling through the feed's sessions, then passes them through the
 * regular merge, which also sorts the newest-first list by start.
 */
#include "core/history/history.h"

namespace ql::history {

std::vector<Item> demo_history(const feed::Feed& feed, Instant now) {
  std::vector<Item> items;
  if (feed.sessions.empty()) return items;
  constexpr int kDays = 20;
  constexpr int kCancelled = 12;
  constexpr int kMissed = 13;
  for (int n = 1; n <= kDays; ++n) {
    const feed::Session& session = feed.sessions[static_cast<std::size_t>(n) % feed.sessions.size()];
    Item item = history_item_from_session(session);
    // The number keeps keys distinct when a session is used more than once.
    item.key = "demo-" + std::to_string(n) + "-" + session.key;
    item.session_id.reset();
    // The first item starts 25 hours before now and runs 45 minutes, so even the newest one is
    // over.
    const Instant start = time::add_seconds(now, -std::int64_t{n} * 86400 - 3600);
    item.starts_at = start;
    item.ends_at = time::add_seconds(start, 2700);
    item.status = n == kCancelled ? "cancelled" : "ended";
    if (n != kMissed) item.joined_at = time::add_seconds(start, -60);
    items.push_back(std::move(item));
  }
  merge_feed_into_history(items, feed, now);
  return items;
}

}  // namespace ql::history
