#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/history/history.h"

namespace ql::history {
namespace {

bool counts_as_mark(std::string_view status) {
  return status == "present" || status == "late" || status == "absent" || status == "excused";
}

// Positions of the items by key, in list order, so a merge finds "the first item of this key"
// without walking the list: a large feed merges in linear time while the history lock is held.
// Merging only replaces items in place or appends, so positions stay valid.
class KeyIndex {
 public:
  explicit KeyIndex(const std::vector<Item>& items) {
    by_key_.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) add(items[i].key, i);
  }
  void add(const std::string& key, std::size_t position) { by_key_[key].push_back(position); }
  const std::vector<std::size_t>* find(const std::string& key) const {
    auto it = by_key_.find(key);
    return it == by_key_.end() ? nullptr : &it->second;
  }

 private:
  std::unordered_map<std::string, std::vector<std::size_t>> by_key_;
};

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
  KeyIndex index(items);
  for (const feed::Session& session : feed.sessions) {
    if (session.key.empty()) continue;
    Item fresh = history_item_from_session(session);
    const std::vector<std::size_t>* same = index.find(session.key);
    if (same == nullptr) {
      index.add(session.key, items.size());
      items.push_back(std::move(fresh));
      continue;
    }
    Item& first = items[same->front()];
    // The feed never knows when the user joined or how the server marked the class.
    fresh.joined_at = first.joined_at;
    fresh.server_status = first.server_status;
    first = std::move(fresh);
  }
  if (feed.attendance) merge_attendance_marks(items, feed.attendance->marks);
  prune_history(items, now);
  return !history_items_equal(before, items);
}

void merge_attendance_marks(std::vector<Item>& items, const std::vector<feed::AttendanceMark>& marks) {
  KeyIndex index(items);
  for (const feed::AttendanceMark& mark : marks) {
    if (!counts_as_mark(mark.status)) continue;
    std::string lookup = mark.key;
    if (mark.child_id && mark.key.find("-s") == std::string::npos) lookup += "-s" + std::to_string(*mark.child_id);

    // The first item (in list order) keyed by the lookup, or keyed by the mark's own key for
    // the mark's child (any child when the mark names none).
    std::optional<std::size_t> found;
    if (const auto* exact = index.find(lookup)) found = exact->front();
    if (const auto* plain = index.find(mark.key)) {
      for (std::size_t i : *plain) {
        if (found && i >= *found) break;
        if (!mark.child_id || items[i].child_id == mark.child_id) {
          found = i;
          break;
        }
      }
    }
    if (found) {
      items[*found].server_status = mark.status;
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
    index.add(item.key, items.size());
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
