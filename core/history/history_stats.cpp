/*
 * Turns history items into attendance figures and badges. Items that are over are selected and
 * sorted by start, then one pass classifies them through attendance_outcome and updates the
 * counters, the outcome letters and the weekly tallies together. The order matters because streaks
 * and the recent list are read off that sequence. Badges are computed last, from the finished
 * totals.
 */
#include <algorithm>
#include <map>

#include "core/history/history.h"
#include "core/time/calendar.h"

namespace ql::history {
namespace {

struct BadgeRow {
  const char* id;
  const char* icon;
  std::uint32_t goal;
};

Badge make_badge(const BadgeRow& row, std::uint32_t value) {
  // Progress stops at the goal while earned uses the raw value: 7 against a goal of 5 gives 5 of
  // 5, earned.
  return Badge{row.id, row.icon, std::min(value, row.goal), row.goal, value >= row.goal};
}

std::uint32_t count32(std::size_t n) {
  return n > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(n);
}

}  // namespace

// Cancellation outranks a server mark, and a recognised mark outranks joined_at; an unrecognised
// mark falls through to joined_at.
Outcome attendance_outcome(const Item& item) {
  if (item.status == "cancelled") return Outcome::Neutral;
  if (item.server_status) {
    const std::string& s = *item.server_status;
    if (s == "present" || s == "late") return Outcome::Attended;
    if (s == "absent") return Outcome::Missed;
    if (s == "excused") return Outcome::Neutral;
  }
  return item.joined_at ? Outcome::Attended : Outcome::Missed;
}

bool item_is_over(Instant now, const Item& item) {
  std::optional<Instant> end = item.ends_at;
  if (!end && item.starts_at) end = time::add_seconds(*item.starts_at, kAssumedLengthSeconds);
  return end && *end < now;
}

HistoryStats compute_history_stats(const std::vector<Item>& items, std::optional<std::uint64_t> child_id,
                                   Instant now) {
  std::vector<const Item*> selected;
  for (const Item& item : items) {
    // With a child id given, an item without one is skipped too, since an empty optional never
    // equals a set one.
    if (child_id && item.child_id != child_id) continue;
    if (item_is_over(now, item)) selected.push_back(&item);
  }
  // Items without a start sort first (an empty optional is less than any value).
  std::stable_sort(selected.begin(), selected.end(),
                   [](const Item* a, const Item* b) { return a->starts_at < b->starts_at; });

  HistoryStats stats;
  std::size_t running = 0, best = 0, attended = 0, finished = 0, on_time = 0;
  std::vector<char> letters;
  // Per ISO week: (non-neutral items, attended items).
  std::map<time::IsoWeek, std::pair<std::size_t, std::size_t>> weeks;
  bool all_from_server = true;

  for (const Item* item : selected) {
    const Outcome o = attendance_outcome(*item);
    switch (o) {
      case Outcome::Attended:
        ++running;
        ++attended;
        ++finished;
        letters.push_back('a');
        break;
      case Outcome::Missed:
        running = 0;
        ++finished;
        letters.push_back('m');
        break;
      // A neutral item leaves the streak as it was: attended, excused, attended gives 2.
      case Outcome::Neutral:
        letters.push_back('s');
        break;
    }
    best = std::max(best, running);
    // Joined in time counts whatever the outcome, a cancelled class included.
    if (item->joined_at && item->starts_at &&
        *item->joined_at <= time::add_seconds(*item->starts_at, kOnTimeGraceSeconds)) {
      ++on_time;
    }
    if (item->starts_at && o != Outcome::Neutral) {
      auto& [count, hit] = weeks[time::iso_week(time::utc_date(*item->starts_at))];
      ++count;
      if (o == Outcome::Attended) ++hit;
    }
    all_from_server = all_from_server && item->server_status.has_value();
  }

  // Three attended out of three counts; two out of two is too few, and three out of four has a
  // miss. Neutral items were left out of the tally.
  const bool perfect_week = std::any_of(weeks.begin(), weeks.end(), [](const auto& w) {
    return w.second.first >= 3 && w.second.second == w.second.first;
  });

  // With 20 letters this starts at index 6, leaving the newest 14.
  const std::size_t first = letters.size() > kRecentOutcomes ? letters.size() - kRecentOutcomes : 0;
  for (std::size_t i = first; i < letters.size(); ++i) stats.recent.emplace_back(1, letters[i]);

  static constexpr BadgeRow kStreakBadges[] = {{"streak_3", "sparkles", 3},  {"streak_5", "flame", 5},
                                               {"streak_10", "medal", 10},   {"streak_25", "trophy", 25},
                                               {"streak_50", "crown", 50}};
  for (const BadgeRow& row : kStreakBadges) stats.badges.push_back(make_badge(row, count32(best)));
  stats.badges.push_back(make_badge({"on_time_5", "alarm", 5}, count32(on_time)));
  stats.badges.push_back(make_badge({"perfect_week", "calendar-check", 1}, perfect_week ? 1 : 0));

  stats.current = count32(running);
  stats.best = count32(best);
  stats.attended = count32(attended);
  stats.finished = count32(finished);
  // all_from_server stays true when nothing was selected, so the empty case is excluded here.
  stats.from_server = !selected.empty() && all_from_server;
  return stats;
}

}  // namespace ql::history
