#include <algorithm>

#include "core/history/history.h"

namespace ql::history {
namespace {

bool counts_as_mark(std::string_view status) {
  return status == "present" || status == "late" || status == "absent" || status == "excused";
}

}  // namespace

Item history_item_from_session(const feed::Session& s) {
  Item item;
  item.key = s.key;
  item.class_id = s.class_id;
  item.session_id = s.session_id;
  item.title = s.title;
  item.teacher = s.teacher;
  if (s.child) {
    item.child_id = s.child->id;
    item.child_name = s.child->first_name;
  }
  item.starts_at = s.starts_at;
  item.ends_at = s.ends_at;
  item.status = s.status;
  item.action = s.action;
  return item;
}

bool merge_feed_into_history(std::vector<Item>& items, const feed::Feed& feed, Instant now) {
  const std::vector<Item> before = clone_history_items(items);
  for (const feed::Session& session : feed.sessions) {
    if (session.key.empty()) continue;
    auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.key == session.key; });
    Item fresh = history_item_from_session(session);
    if (it == items.end()) {
      items.push_back(std::move(fresh));
      continue;
    }
    // The feed never knows when the user joined or how the server marked the class.
    fresh.joined_at = it->joined_at;
    fresh.server_status = it->server_status;
    *it = std::move(fresh);
  }
  if (feed.attendance) merge_attendance_marks(items, feed.attendance->marks);
  prune_history(items, now);
  return !history_items_equal(before, items);
}

void merge_attendance_marks(std::vector<Item>& items, const std::vector<feed::AttendanceMark>& marks) {
  for (const feed::AttendanceMark& mark : marks) {
    if (!counts_as_mark(mark.status)) continue;
    std::string lookup = mark.key;
    if (mark.child_id && mark.key.find("-s") == std::string::npos) lookup += "-s" + std::to_string(*mark.child_id);

    auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) {
      if (i.key == lookup) return true;
      return i.key == mark.key && (!mark.child_id || i.child_id == mark.child_id);
    });
    if (it != items.end()) {
      it->server_status = mark.status;
      continue;
    }

    const std::optional<SessionKey> parsed = parse_session_key(mark.key);
    std::optional<Instant> start = mark.starts_at;
    if (!start && parsed) start = parsed->start;
    if (!start) continue;  // a class with no known time cannot be placed in the history
    Item item;
    item.key = std::move(lookup);
    item.class_id = mark.class_id;
    if (!item.class_id && parsed) item.class_id = parsed->class_id;
    item.child_id = mark.child_id;
    item.starts_at = start;
    item.status = "ended";
    item.server_status = mark.status;
    items.push_back(std::move(item));
  }
}

void prune_history(std::vector<Item>& items, Instant now) {
  const Instant cutoff = time::add_seconds(now, -kKeepSeconds);
  std::erase_if(items, [&](const Item& i) { return !i.starts_at || *i.starts_at <= cutoff; });
  std::stable_sort(items.begin(), items.end(),
                   [](const Item& a, const Item& b) { return *a.starts_at < *b.starts_at; });
  if (items.size() > kMaxItems) items.erase(items.begin(), items.end() - static_cast<std::ptrdiff_t>(kMaxItems));
}

bool history_items_equal(const std::vector<Item>& a, const std::vector<Item>& b) { return a == b; }

std::vector<Item> clone_history_items(const std::vector<Item>& items) { return items; }

}  // namespace ql::history
