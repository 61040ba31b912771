/*
 * Checks the statistics computed from a history: the outcome of a single class, whether it is
 * over, and from these the streaks, counts, recent letters and badges. The computation first
 * selects the items that are over and, if asked, belong to one child, then sorts them by start and
 * walks through them. Neutral classes neither break nor lengthen a streak. Most tests write a
 * history as a string of outcome letters, oldest first, and fix now, so that the expected numbers
 * can be counted by hand.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/history/history.h"
#include "core/time/rfc3339.h"

namespace ql::history {
namespace {

Instant at(const char* rfc3339) { return *time::parse_rfc3339(rfc3339); }

const Instant kNow = at("2025-03-01T12:00:00Z");

// A finished class of 45 minutes that started `start`, with the given outcome letter:
// 'a' attended (joined at the start), 'm' missed, 's' neutral (cancelled).
Item past(Instant start, char outcome) {
  Item i;
  // The key follows from the start, so items with different starts get different keys.
  i.key = "k" + std::to_string(start.seconds);
  i.starts_at = start;
  i.ends_at = time::add_seconds(start, 2700);
  i.status = outcome == 's' ? "cancelled" : "ended";
  // A missed class needs no field of its own: it has ended, with neither a join nor a mark.
  if (outcome == 'a') i.joined_at = start;
  return i;
}

std::vector<Item> sequence(const std::string& outcomes) {
  std::vector<Item> items;
  // For "aam" the starts are four, three and two days before now. The last one is two days old
  // whatever the length, so the whole sequence is over.
  const Instant first = time::add_seconds(kNow, -86400 * static_cast<std::int64_t>(outcomes.size() + 1));
  for (std::size_t n = 0; n < outcomes.size(); ++n) {
    items.push_back(past(time::add_seconds(first, 86400 * static_cast<std::int64_t>(n)), outcomes[n]));
  }
  return items;
}

std::string joined(const std::vector<std::string>& letters) {
  std::string s;
  for (const auto& l : letters) s += l;
  return s;
}

// The reference points into the given statistics, so a result used later must come from a named
// object. On a temporary it holds until the end of that statement.
const Badge& badge(const HistoryStats& s, const char* id) {
  for (const Badge& b : s.badges) {
    if (b.id == id) return b;
  }
  // ADD_FAILURE marks the test as failed but doesn't leave the function, so there has to be
  // something to return.
  static const Badge none;
  ADD_FAILURE() << "no badge " << id;
  return none;
}

TEST(AttendanceOutcomeTest, FirstRuleThatApplies) {
  // The rules in order: a cancelled class is neutral whatever else is set, then a known server
  // mark decides, then whether there was a join. That is why "absent" beats a join and "present"
  // makes up for a missing one. Status and marks are matched with exact case.
  const struct {
    const char* status;
    std::optional<std::string> server;
    bool joined;
    Outcome expected;
  } cases[] = {
      {"cancelled", "present", true, Outcome::Neutral},
      {"cancelled", std::nullopt, false, Outcome::Neutral},
      {"ended", "present", false, Outcome::Attended},
      {"ended", "late", false, Outcome::Attended},
      {"ended", "absent", true, Outcome::Missed},
      {"ended", "excused", false, Outcome::Neutral},
      {"ended", "Present", false, Outcome::Missed},  // unknown marks fall through
      {"ended", "unknown", true, Outcome::Attended},
      {"ended", std::nullopt, true, Outcome::Attended},
      {"ended", std::nullopt, false, Outcome::Missed},
      {"Cancelled", std::nullopt, false, Outcome::Missed},
      {"live", std::nullopt, true, Outcome::Attended},
  };
  for (const auto& c : cases) {
    Item i;
    i.status = c.status;
    i.server_status = c.server;
    if (c.joined) i.joined_at = kNow;
    EXPECT_EQ(attendance_outcome(i), c.expected) << c.status << " " << c.server.value_or("-") << " " << c.joined;
  }
}

TEST(ItemIsOverTest, EndOrStartPlusAnHourStrictlyBeforeNow) {
  // An item with neither time is not over, and one that starts in an hour isn't either.
  const struct {
    std::optional<std::int64_t> start_ago;  // seconds before now
    std::optional<std::int64_t> end_ago;
    bool over;
  } cases[] = {
      {59 * 60, std::nullopt, false},
      {3600, std::nullopt, false},  // the end is now: not strictly before
      {3601, std::nullopt, true},
      {7200, 0, false},             // an explicit end wins over start + 1 h
      {7200, 1, true},
      {10, 5, true},                // an explicit end before start + 1 h
      {std::nullopt, 1, true},
      {std::nullopt, std::nullopt, false},
      {-3600, std::nullopt, false},
  };
  for (const auto& c : cases) {
    Item i;
    if (c.start_ago) i.starts_at = time::add_seconds(kNow, -*c.start_ago);
    if (c.end_ago) i.ends_at = time::add_seconds(kNow, -*c.end_ago);
    // In the failure text, -1 stands for a time that isn't set.
    EXPECT_EQ(item_is_over(kNow, i), c.over) << c.start_ago.value_or(-1) << " " << c.end_ago.value_or(-1);
  }
  // Nanoseconds count: an end half a second before now is over.
  Item i;
  i.ends_at = Instant{kNow.seconds - 1, 500'000'000};
  EXPECT_TRUE(item_is_over(kNow, i));
}

TEST(HistoryStatsTest, StreaksCountsAndRecent) {
  // In "aasama" the neutral class is passed over, so the first three attended ones make a best run
  // of 3. The miss ends it and the last class starts a run of 1. Finished leaves out the neutral
  // class and gives 5, while the recent letters keep it.
  const struct {
    std::string outcomes;
    std::uint32_t best, current, attended, finished;
    std::string recent;
  } cases[] = {
      {"aasama", 3, 1, 4, 5, "aasama"},
      {"", 0, 0, 0, 0, ""},
      {"sss", 0, 0, 0, 0, "sss"},
      {"mmm", 0, 0, 0, 3, "mmm"},
      {"aaam", 3, 0, 3, 4, "aaam"},
      {"asasa", 3, 3, 3, 3, "asasa"},
      {"aaaaaaaaaaaaaaaaamma", 17, 1, 18, 20, "aaaaaaaaaaamma"},  // only the last 14
  };
  for (const auto& c : cases) {
    const HistoryStats s = compute_history_stats(sequence(c.outcomes), std::nullopt, kNow);
    EXPECT_EQ(s.best, c.best) << c.outcomes;
    EXPECT_EQ(s.current, c.current) << c.outcomes;
    EXPECT_EQ(s.attended, c.attended) << c.outcomes;
    EXPECT_EQ(s.finished, c.finished) << c.outcomes;
    EXPECT_EQ(joined(s.recent), c.recent) << c.outcomes;
    EXPECT_EQ(s.badges.size(), 7u);
  }
}

TEST(HistoryStatsTest, SelectionIsSortedAndOnlyOverItemsCount) {
  std::vector<Item> items = sequence("aam");
  std::reverse(items.begin(), items.end());  // stored order must not matter
  Item ongoing;
  ongoing.starts_at = time::add_seconds(kNow, -600);  // not over for another 50 minutes
  ongoing.status = "live";
  items.push_back(ongoing);
  // Without a start or an end it can't count as over, although its status says ended.
  Item no_times;
  no_times.status = "ended";
  items.push_back(no_times);
  // An item with only an end sorts first.
  Item end_only;
  end_only.ends_at = time::add_seconds(kNow, -1);
  end_only.status = "ended";
  end_only.joined_at = kNow;
  items.push_back(end_only);

  const HistoryStats s = compute_history_stats(items, std::nullopt, kNow);
  // The first letter is the item with only an end. Placed by its end it would come last and the
  // result would be "aama", with a current streak of 1 instead of 0.
  EXPECT_EQ(joined(s.recent), "aaam");
  EXPECT_EQ(s.best, 3u);
  EXPECT_EQ(s.current, 0u);
}

TEST(HistoryStatsTest, ChildFilter) {
  std::vector<Item> items = sequence("aamaa");
  for (std::size_t n = 0; n < items.size(); ++n) {
    // Items 0, 2 and 4 go to child 7, which gives a, m, a. Item 3 keeps no child, so it shows up
    // only when no child is asked for.
    if (n % 2 == 0) items[n].child_id = 7;
  }
  items[1].child_id = 8;
  EXPECT_EQ(joined(compute_history_stats(items, 7, kNow).recent), "ama");
  EXPECT_EQ(joined(compute_history_stats(items, 8, kNow).recent), "a");
  EXPECT_EQ(joined(compute_history_stats(items, 9, kNow).recent), "");
  EXPECT_EQ(joined(compute_history_stats(items, std::nullopt, kNow).recent), "aamaa");
}

TEST(HistoryStatsTest, OnTimeCountsEveryJoinWithinTwoMinutes) {
  // Six joins exactly at the start. With the changes below, items 0, 2, 3, 4 and 5 are on time and
  // item 1 is not, which makes the five the badge needs.
  std::vector<Item> items = sequence("aaaaaa");
  items[0].joined_at = time::add_seconds(*items[0].starts_at, 120);  // on time
  items[1].joined_at = time::add_seconds(*items[1].starts_at, 121);  // late
  items[2].status = "cancelled";  // joined in time, neutral, still counts
  items[3].server_status = "absent";  // joined in time, marked absent, still counts
  // Ten minutes early is on time too; the limit is only on the late side.
  items[4].joined_at = time::add_seconds(*items[4].starts_at, -600);
  HistoryStats s = compute_history_stats(items, std::nullopt, kNow);
  EXPECT_EQ(badge(s, "on_time_5").progress, 5u);
  EXPECT_TRUE(badge(s, "on_time_5").earned);

  // One second past the two minutes, so the count drops to 4 and the badge is lost.
  items[0].joined_at = time::add_seconds(*items[0].starts_at, 121);
  s = compute_history_stats(items, std::nullopt, kNow);
  EXPECT_EQ(badge(s, "on_time_5").progress, 4u);
  EXPECT_FALSE(badge(s, "on_time_5").earned);

  // A join without a start is never on time.
  Item end_only;
  end_only.ends_at = time::add_seconds(kNow, -10);
  end_only.joined_at = time::add_seconds(kNow, -100);
  // It ended ten seconds ago and so is part of the selection; the missing start is what keeps the
  // count at 4.
  items.push_back(end_only);
  EXPECT_EQ(badge(compute_history_stats(items, std::nullopt, kNow), "on_time_5").progress, 4u);
}

TEST(HistoryStatsTest, PerfectWeek) {
  // Week of Monday 2025-02-17 (ISO 2025-W08).
  const char* mon = "2025-02-17T09:00:00Z";
  const char* tue = "2025-02-18T09:00:00Z";
  const char* wed = "2025-02-19T09:00:00Z";
  const char* sun = "2025-02-23T23:00:00Z";
  const char* next_mon = "2025-02-24T00:30:00Z";
  // A perfect week needs at least three attended classes and no missed one in the same ISO week.
  // An excused class doesn't spoil the week, but doesn't count towards the three either.
  const struct {
    const char* name;
    std::vector<std::pair<const char*, const char*>> items;  // start, server mark
    bool perfect;
  } cases[] = {
      {"two attended", {{mon, "present"}, {tue, "present"}}, false},
      {"three attended", {{mon, "present"}, {tue, "late"}, {sun, "present"}}, true},
      {"three attended one excused", {{mon, "present"}, {tue, "present"}, {wed, "present"}, {sun, "excused"}}, true},
      {"three attended one absent", {{mon, "present"}, {tue, "present"}, {wed, "present"}, {sun, "absent"}}, false},
      {"split across weeks", {{mon, "present"}, {tue, "present"}, {next_mon, "present"}}, false},
      {"two attended two excused", {{mon, "present"}, {tue, "present"}, {wed, "excused"}, {sun, "excused"}}, false},
      // 2024-12-30 and 2025-01-01 are both in ISO week 2025-W01, 2024-12-29 is in 2024-W52.
      {"iso year boundary",
       {{"2024-12-30T10:00:00Z", "present"}, {"2025-01-01T10:00:00Z", "present"}, {"2025-01-05T10:00:00Z", "late"}},
       true},
      {"sunday before the iso year",
       {{"2024-12-29T10:00:00Z", "present"}, {"2025-01-01T10:00:00Z", "present"}, {"2025-01-05T10:00:00Z", "late"}},
       false},
  };
  const Instant now = at("2025-03-01T00:00:00Z");
  for (const auto& c : cases) {
    std::vector<Item> items;
    for (const auto& [start, status] : c.items) {
      // Built as missed, without a join, so the server mark alone decides the outcome.
      Item i = past(at(start), 'm');
      i.server_status = status;
      items.push_back(i);
    }
    const HistoryStats s = compute_history_stats(items, std::nullopt, now);
    EXPECT_EQ(badge(s, "perfect_week").earned, c.perfect) << c.name;
    // Progress is a yes or no here, not a count of attended classes.
    EXPECT_EQ(badge(s, "perfect_week").progress, c.perfect ? 1u : 0u) << c.name;
  }

  // The week is taken in UTC: 23:30 UTC on a Sunday belongs to that Sunday's week.
  std::vector<Item> items;
  // The Sunday class runs until 00:15 on Monday, so the week follows from the start. By its end
  // the class would fall in the next week and leave just two in this one.
  for (const char* start : {"2025-02-21T10:00:00Z", "2025-02-22T10:00:00Z", "2025-02-23T23:30:00Z"}) {
    items.push_back(past(at(start), 'a'));
  }
  EXPECT_TRUE(badge(compute_history_stats(items, std::nullopt, now), "perfect_week").earned);
}

TEST(HistoryStatsTest, BadgesInOrderWithProgress) {
  // Twelve daily classes from Sunday 16 to Thursday 27 February. They hold two perfect weeks and
  // twelve joins on time, but progress stops at the goal, so those badges show 1 and 5. The streak
  // of 12 is below 25 and 50 and is shown as it is.
  const HistoryStats s = compute_history_stats(sequence(std::string(12, 'a')), std::nullopt, kNow);
  const std::vector<Badge> expected = {
      {"streak_3", "sparkles", 3, 3, true},  {"streak_5", "flame", 5, 5, true},
      {"streak_10", "medal", 10, 10, true},  {"streak_25", "trophy", 12, 25, false},
      {"streak_50", "crown", 12, 50, false}, {"on_time_5", "alarm", 5, 5, true},
      {"perfect_week", "calendar-check", 1, 1, true},
  };
  EXPECT_EQ(s.badges, expected);

  // Progress follows the best streak, not the current one.
  const HistoryStats broken = compute_history_stats(sequence("aaaamaa"), std::nullopt, kNow);
  // The best run is 4 and the current one 2.
  EXPECT_EQ(badge(broken, "streak_5").progress, 4u);
  EXPECT_FALSE(badge(broken, "streak_5").earned);
  EXPECT_TRUE(badge(broken, "streak_3").earned);
}

TEST(HistoryStatsTest, EmptySelection) {
  std::vector<Item> future = {past(time::add_seconds(kNow, 3600), 'a')};
  // A list whose only class is still ahead gives the same result as an empty list.
  for (const auto& items : {std::vector<Item>{}, future}) {
    const HistoryStats s = compute_history_stats(items, std::nullopt, kNow);
    EXPECT_EQ(s.current + s.best + s.attended + s.finished, 0u);
    EXPECT_TRUE(s.recent.empty());
    // Nothing selected doesn't count as "each item has a mark".
    EXPECT_FALSE(s.from_server);
    ASSERT_EQ(s.badges.size(), 7u);
    for (const Badge& b : s.badges) {
      EXPECT_EQ(b.progress, 0u) << b.id;
      EXPECT_FALSE(b.earned) << b.id;
      // The goal is set even with no progress, so it can be divided by.
      EXPECT_GT(b.goal, 0u) << b.id;
    }
  }
}

TEST(HistoryStatsTest, FromServerNeedsAMarkOnEverySelectedItem) {
  std::vector<Item> items = sequence("aa");
  items[0].server_status = "present";
  EXPECT_FALSE(compute_history_stats(items, std::nullopt, kNow).from_server);
  // An unknown mark doesn't decide the outcome, but it is enough for from_server, which asks just
  // whether a mark is there.
  items[1].server_status = "whatever";
  EXPECT_TRUE(compute_history_stats(items, std::nullopt, kNow).from_server);
  // Items that are not over are not part of the selection.
  items.push_back(past(time::add_seconds(kNow, 60), 'a'));
  EXPECT_TRUE(compute_history_stats(items, std::nullopt, kNow).from_server);
  // Another child's unmarked item does not count against this child.
  items[0].child_id = 1;
  items[1].child_id = 1;
  // Started two hours ago and ended after 45 minutes, so it is over. It has no child and no mark:
  // asking for child 1 leaves it out, asking for no child takes it in and turns the flag off.
  items.push_back(past(time::add_seconds(kNow, -7200), 'a'));
  EXPECT_TRUE(compute_history_stats(items, 1, kNow).from_server);
  EXPECT_FALSE(compute_history_stats(items, std::nullopt, kNow).from_server);
}

}  // namespace
}  // namespace ql::history
