/*
 * Turns the class history into the JSON object behind the dashboard. build_insights gathers the
 * items, the current time, the week start and the role, then hands them to insights_json, which
 * works from its arguments alone. From the same item list that function derives the streaks, the
 * rows of the current week and the recent classes. Two time sources meet here: `now` is
 * server-corrected, while the week start comes from the computer's clock.
 */
#include "src/state/insights.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/time/calendar.h"
#include "core/time/rfc3339.h"
#include "src/state/app_state.h"
#include "src/state/snapshot.h"

namespace ql::state {

namespace {

using history::Item;
using time::Instant;

// An absent value becomes an explicit null, so the key is present in the output either way.
nlohmann::json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

// One child's (or the childless classes') count for the current week.
struct WeekRow {
  std::optional<std::uint64_t> child_id;
  std::optional<std::string> name;
  std::uint32_t scheduled = 0;
  std::uint32_t finished = 0;
  std::uint32_t attended = 0;
  std::uint32_t cancelled = 0;
  std::uint32_t upcoming = 0;
  // Set together with next_at, so both describe the same class or both are empty.
  std::optional<std::string> next_title;
  std::optional<Instant> next_at;
};

// The week is half-open: a class starting exactly at week_end belongs to the next one. In each row
// scheduled equals cancelled + finished + upcoming, and attended is a part of finished.
std::vector<WeekRow> week_rows(const std::vector<Item>& items, Instant now, Instant week_start) {
  const Instant week_end = time::add_seconds(week_start, kWeekSeconds);
  std::vector<WeekRow> rows;
  for (const Item& item : items) {
    if (!item.starts_at || *item.starts_at < week_start || !(*item.starts_at < week_end)) continue;
    // Two empty identifiers compare equal, so all classes without a child share one row. A row
    // keeps the name of the item that opened it.
    auto row = std::find_if(rows.begin(), rows.end(), [&](const WeekRow& r) { return r.child_id == item.child_id; });
    if (row == rows.end()) {
      rows.push_back(WeekRow{item.child_id, item.child_name, 0, 0, 0, 0, 0, std::nullopt, std::nullopt});
      // push_back may reallocate and invalidate the iterator, so it is taken afresh.
      row = rows.end() - 1;
    }
    ++row->scheduled;
    // Tested before the end time, so a cancelled class whose time has passed does not count as
    // finished.
    if (item.status == "cancelled") {
      ++row->cancelled;
      continue;
    }
    if (history::item_is_over(now, item)) {
      ++row->finished;
      if (history::attendance_outcome(item) == history::Outcome::Attended) ++row->attended;
      continue;
    }
    ++row->upcoming;  // a class in progress counts here too, but is no next class
    // At 10:00, a class begun at 9:30 is passed over; of later ones at 14:00 and 12:00, the 12:00
    // one stays whatever their order. On equal starts the first in the list wins.
    if (now < *item.starts_at && (!row->next_at || *item.starts_at < *row->next_at)) {
      row->next_at = item.starts_at;
      row->next_title = item.title;
    }
  }
  // Rows without a name first, then by the names' bytes; equal names keep their order.
  std::stable_sort(rows.begin(), rows.end(), [](const WeekRow& a, const WeekRow& b) {
    // Two nameless rows yield false both ways, which makes them equivalent, as the sort's strict
    // ordering requires.
    if (!a.name || !b.name) return !a.name && b.name;
    return *a.name < *b.name;
  });
  return rows;
}

nlohmann::json week_row_json(const WeekRow& r) {
  nlohmann::json j = nlohmann::json::object();
  j["childId"] = r.child_id ? nlohmann::json(*r.child_id) : nlohmann::json(nullptr);
  j["name"] = optional_text(r.name);
  j["scheduled"] = r.scheduled;
  j["finished"] = r.finished;
  j["attended"] = r.attended;
  j["cancelled"] = r.cancelled;
  j["upcoming"] = r.upcoming;
  j["nextTitle"] = optional_text(r.next_title);
  j["nextAt"] = r.next_at ? nlohmann::json(time::format_rfc3339(*r.next_at)) : nlohmann::json(nullptr);
  return j;
}

}  // namespace

nlohmann::json badges_json(const std::vector<history::Badge>& badges) {
  nlohmann::json list = nlohmann::json::array();
  for (const history::Badge& b : badges) {
    list.push_back(nlohmann::json{
        {"id", b.id}, {"icon", b.icon}, {"earned", b.earned}, {"progress", b.progress}, {"goal", b.goal}});
  }
  return list;
}

nlohmann::json history_stats_json(const history::HistoryStats& stats) {
  nlohmann::json j = nlohmann::json::object();
  j["current"] = stats.current;
  j["best"] = stats.best;
  j["attended"] = stats.attended;
  j["finished"] = stats.finished;
  j["recent"] = stats.recent;
  j["badges"] = badges_json(stats.badges);
  j["fromServer"] = stats.from_server;
  return j;
}

nlohmann::json recent_sessions_json(const std::vector<Item>& items, Instant now) {
  const Instant from = time::add_seconds(now, -kWeekSeconds);
  nlohmann::json list = nlohmann::json::array();
  // The limit counts entries added, not items looked at, so skipped items take no place. Nothing
  // is sorted here: the order is that of the list, reversed.
  for (auto it = items.rbegin(); it != items.rend() && list.size() < kRecentLimit; ++it) {
    const Item& item = *it;
    if (item.title.empty() || !item.starts_at) continue;
    if (!(from < *item.starts_at) || now < *item.starts_at) continue;
    nlohmann::json e = nlohmann::json::object();
    e["key"] = item.key;
    e["title"] = item.title;
    e["teacher"] = optional_text(item.teacher);
    e["startsAt"] = time::format_rfc3339(*item.starts_at);
    e["childName"] = optional_text(item.child_name);
    list.push_back(std::move(e));
  }
  return list;
}

Instant local_week_start(const time::Clock& clock) {
  const Instant utc_now = clock.utc_now();
  const time::Zone zone = clock.local_zone();
  // The date is made local before its Monday is sought: Sunday 23:30 UTC is already Monday 01:30
  // at UTC+2, and so belongs to the new week.
  const time::CivilDate monday = time::week_monday(time::to_local(utc_now, zone).date);
  return time::from_local(monday, 0, 0, 0, zone).value_or(utc_now);
}

nlohmann::json insights_json(const std::vector<Item>& items, Instant now, Instant week_start, std::string_view role) {
  nlohmann::json j = nlohmann::json::object();
  j["role"] = std::string(role);
  j["streak"] = history_stats_json(history::compute_history_stats(items, std::nullopt, now));

  // A child is named by an item carrying both its identifier and its name; the first such
  // item gives the name.
  std::vector<std::pair<std::uint64_t, std::string>> children;
  for (const Item& item : items) {
    if (!item.child_id || !item.child_name) continue;
    // The linear search keeps children in order of first appearance in the history.
    const bool known = std::any_of(children.begin(), children.end(),
                                   [&](const auto& c) { return c.first == *item.child_id; });
    if (!known) children.emplace_back(*item.child_id, *item.child_name);
  }
  nlohmann::json child_list = nlohmann::json::array();
  for (const auto& [id, name] : children) {
    child_list.push_back(nlohmann::json{
        {"childId", id}, {"name", name}, {"streak", history_stats_json(history::compute_history_stats(items, id, now))}});
  }
  j["children"] = std::move(child_list);

  nlohmann::json week = nlohmann::json::array();
  // Classes without a child get a row here although they have no entry in `children`.
  for (const WeekRow& row : week_rows(items, now, week_start)) week.push_back(week_row_json(row));
  j["week"] = std::move(week);
  j["historySize"] = items.size();
  j["recent"] = recent_sessions_json(items, now);
  return j;
}

nlohmann::json build_insights(AppState& state, const time::Clock& clock) {
  const std::vector<Item> items = history_items(state);
  const Instant now = server_now(state, clock);
  // The role is copied out as a string because the cache may change once its lock is released;
  // without a feed it is empty.
  const std::string role = state.feed_cache.with(
      [](const FeedCache& c) { return c.feed ? c.feed->user.role : std::string(); });
  return insights_json(items, now, local_week_start(clock), role);
}

}  // namespace ql::state
