// The snapshot's insights: children in order of first appearance, this week's rows in a fixed
// local zone (Monday 00:00 local, both ends, the zone's own oddities), the recent classes'
// window and cap, and the streak object's form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/time/calendar.h"
#include "core/time/clock.h"
#include "core/time/rfc3339.h"
#include "src/state/app_state.h"
#include "src/state/insights.h"

namespace ql::state {
namespace {

using history::Item;
using time::Instant;

Instant at(std::string_view text) { return *time::parse_rfc3339(text); }

time::Zone zone(std::string_view name) {
  auto z = time::Zone::locate(name);
  EXPECT_TRUE(z.ok()) << name;
  return z.ok() ? *z : time::Zone::utc();
}

Item item(std::string key, std::string title, std::string_view starts, std::optional<std::uint64_t> child_id = {},
          std::optional<std::string> child_name = {}) {
  Item i;
  i.key = std::move(key);
  i.title = std::move(title);
  i.starts_at = at(starts);
  i.child_id = child_id;
  i.child_name = std::move(child_name);
  i.status = "ended";
  return i;
}

TEST(StateInsightsWeek, StartsAtMondayMidnightLocalTime) {
  struct Case {
    const char* zone;
    const char* now;
    const char* week_start;
  };
  const Case cases[] = {
      // Karachi is UTC+5 all year: Monday 00:00 local is Sunday 19:00 UTC.
      {"Asia/Karachi", "2024-05-01T10:00:00Z", "2024-04-28T19:00:00Z"},
      {"Asia/Karachi", "2024-04-28T19:00:00Z", "2024-04-28T19:00:00Z"},  // Monday 00:00:00 itself
      {"Asia/Karachi", "2024-04-28T18:59:59Z", "2024-04-21T19:00:00Z"},  // still Sunday there
      {"Asia/Karachi", "2024-05-05T18:59:59Z", "2024-04-28T19:00:00Z"},  // Sunday 23:59:59
      {"UTC", "2024-05-01T10:00:00Z", "2024-04-29T00:00:00Z"},
      // Summer time ended on Sunday 2024-10-27: the Monday before it is at +02:00, the one
      // after it at +01:00.
      {"Europe/Berlin", "2024-10-27T12:00:00Z", "2024-10-20T22:00:00Z"},
      {"Europe/Berlin", "2024-10-30T12:00:00Z", "2024-10-27T23:00:00Z"},
      // 2021-03-22 began at 01:00 in Tehran: that Monday's midnight never happened, so the
      // clock's own time stands in for the week start.
      {"Asia/Tehran", "2021-03-24T12:00:00Z", "2021-03-24T12:00:00Z"},
      // 2023-12-18 00:00 happened twice at Vostok (the clocks went back two hours): the earlier.
      {"Antarctica/Vostok", "2023-12-20T12:00:00Z", "2023-12-17T17:00:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.zone) + " " + c.now);
    time::FakeClock clock(at(c.now), zone(c.zone));
    EXPECT_EQ(time::format_rfc3339(local_week_start(clock)), c.week_start);
  }
}

// The week of Monday 2024-04-29 in Karachi; now is Wednesday 2024-05-01 12:00 local.
constexpr std::string_view kWeekStart = "2024-04-28T19:00:00Z";
constexpr std::string_view kNow = "2024-05-01T07:00:00Z";

std::vector<Item> week_items() {
  std::vector<Item> items;
  items.push_back(item("last-week", "Art", "2024-04-28T18:59:59Z", 901, "Zara"));  // a second before the week
  Item first = item("first", "Maths", "2024-04-28T19:00:00Z");                    // the week's first instant
  first.server_status = "present";
  items.push_back(first);
  items.push_back(item("untitled", "", "2024-04-29T08:00:00Z", 901, "Zara"));  // over, missed
  Item cancelled = item("cancelled", "Cancelled science", "2024-04-30T10:00:00Z", 902);  // no name yet
  cancelled.status = "cancelled";
  items.push_back(cancelled);
  items.push_back(item("running", "Urdu", "2024-05-01T06:50:00Z", 902, "Omar"));  // started 10 minutes ago
  Item next = item("next", "Physics", "2024-05-02T10:00:00Z", 901, "Zara");
  next.status = "scheduled";
  items.push_back(next);
  Item same = item("same-start", "Chemistry", "2024-05-02T10:00:00Z", 901, "Zara");
  same.status = "scheduled";
  items.push_back(same);
  items.push_back(item("next-week", "Biology", "2024-05-05T19:00:00Z", 901, "Zara"));  // next Monday 00:00
  return items;
}

TEST(StateInsights, WeekRowsChildrenAndRecentFromOneHistory) {
  const auto items = week_items();
  const nlohmann::json j = insights_json(items, at(kNow), at(kWeekStart), "parent");

  EXPECT_EQ(j["role"], "parent");
  EXPECT_EQ(j["historySize"], 8);

  // Children: only items with both an identifier and a name open one, in order of appearance.
  ASSERT_EQ(j["children"].size(), 2u);
  EXPECT_EQ(j["children"][0]["childId"], 901);
  EXPECT_EQ(j["children"][0]["name"], "Zara");
  EXPECT_EQ(j["children"][1]["childId"], 902);
  EXPECT_EQ(j["children"][1]["name"], "Omar");
  EXPECT_EQ(j["children"][0]["streak"], history_stats_json(history::compute_history_stats(items, 901, at(kNow))));
  EXPECT_EQ(j["streak"], history_stats_json(history::compute_history_stats(items, std::nullopt, at(kNow))));
  EXPECT_NE(j["children"][0]["streak"], j["streak"]);

  // Rows without a name first (in the order they were opened), then by name.
  const nlohmann::json expected_week = nlohmann::json::parse(R"([
    {"childId": null, "name": null, "scheduled": 1, "finished": 1, "attended": 1, "cancelled": 0,
     "upcoming": 0, "nextTitle": null, "nextAt": null},
    {"childId": 902, "name": null, "scheduled": 2, "finished": 0, "attended": 0, "cancelled": 1,
     "upcoming": 1, "nextTitle": null, "nextAt": null},
    {"childId": 901, "name": "Zara", "scheduled": 3, "finished": 1, "attended": 0, "cancelled": 0,
     "upcoming": 2, "nextTitle": "Physics", "nextAt": "2024-05-02T10:00:00Z"}
  ])");
  EXPECT_EQ(j["week"], expected_week);

  // Newest first, started within the last seven days, titled.
  const nlohmann::json expected_recent = nlohmann::json::parse(R"([
    {"key": "running", "title": "Urdu", "teacher": null, "startsAt": "2024-05-01T06:50:00Z", "childName": "Omar"},
    {"key": "cancelled", "title": "Cancelled science", "teacher": null, "startsAt": "2024-04-30T10:00:00Z",
     "childName": null},
    {"key": "first", "title": "Maths", "teacher": null, "startsAt": "2024-04-28T19:00:00Z", "childName": null},
    {"key": "last-week", "title": "Art", "teacher": null, "startsAt": "2024-04-28T18:59:59Z", "childName": "Zara"}
  ])");
  EXPECT_EQ(j["recent"], expected_recent);
}

TEST(StateInsights, CancelledPastClassCountsOnlyAsScheduledAndCancelled) {
  Item c = item("c", "Old", "2024-04-29T05:00:00Z");
  c.status = "cancelled";
  c.joined_at = at("2024-04-29T05:00:00Z");
  const nlohmann::json week = insights_json({c}, at(kNow), at(kWeekStart), "student")["week"];
  ASSERT_EQ(week.size(), 1u);
  EXPECT_EQ(week[0]["scheduled"], 1);
  EXPECT_EQ(week[0]["cancelled"], 1);
  EXPECT_EQ(week[0]["finished"], 0);
  EXPECT_EQ(week[0]["attended"], 0);
  EXPECT_EQ(week[0]["upcoming"], 0);
}

TEST(StateInsights, RecentWindowBoundsAndCap) {
  const Instant now = at("2024-05-01T12:00:00Z");
  std::vector<Item> items;
  items.push_back(item("exactly-a-week", "A", "2024-04-24T12:00:00Z"));  // now − 604,800 s: out
  items.push_back(item("just-inside", "B", "2024-04-24T12:00:00.001Z"));
  for (int i = 0; i < 12; ++i) {
    items.push_back(item("k" + std::to_string(i), "T", "2024-04-30T0" + std::to_string(i % 10) + ":00:00Z"));
  }
  items.push_back(item("at-now", "C", "2024-05-01T12:00:00Z"));
  items.push_back(item("future", "D", "2024-05-01T12:00:00.001Z"));

  const nlohmann::json recent = recent_sessions_json(items, now);
  ASSERT_EQ(recent.size(), 12u);
  EXPECT_EQ(recent[0]["key"], "at-now");
  EXPECT_EQ(recent[11]["key"], "k1");  // the twelve found first from the end

  const nlohmann::json edges = recent_sessions_json({items[0], items[1], items[14]}, now);
  ASSERT_EQ(edges.size(), 2u);
  EXPECT_EQ(edges[0]["key"], "at-now");
  EXPECT_EQ(edges[1]["key"], "just-inside");
}

TEST(StateInsights, EmptyHistoryAndStreakForm) {
  const nlohmann::json j = insights_json({}, at(kNow), at(kWeekStart), "");
  EXPECT_EQ(j["children"], nlohmann::json::array());
  EXPECT_EQ(j["week"], nlohmann::json::array());
  EXPECT_EQ(j["recent"], nlohmann::json::array());
  EXPECT_EQ(j["historySize"], 0);
  EXPECT_EQ(j["streak"], history_stats_json(history::compute_history_stats({}, std::nullopt, at(kNow))));

  history::HistoryStats s;
  s.current = 2;
  s.best = 5;
  s.attended = 7;
  s.finished = 9;
  s.recent = {"a", "m", "s"};
  s.badges = {{"streak_3", "flame", 2, 3, false}, {"perfect_week", "star", 1, 1, true}};
  s.from_server = true;
  EXPECT_EQ(history_stats_json(s).dump(),
            R"({"attended":7,"badges":[{"earned":false,"goal":3,"icon":"flame","id":"streak_3","progress":2},)"
            R"({"earned":true,"goal":1,"icon":"star","id":"perfect_week","progress":1}],"best":5,"current":2,)"
            R"("finished":9,"fromServer":true,"recent":["a","m","s"]})");
}

TEST(StateInsights, BuiltFromTheStateWithTheCorrectedClockAndTheRole) {
  AppState state("/nonexistent", nullptr);
  // The PC clock says Sunday 23:30 in Karachi; the server's clock is an hour ahead.
  time::FakeClock clock(at("2024-05-05T18:30:00Z"), zone("Asia/Karachi"));
  state.feed_cache.with([](FeedCache& c) { c.offset_ms = 3'600'000; });
  // Started 40 minutes ago on the PC's clock, 100 minutes ago on the server's: over only there.
  state.history.set({item("x", "Late class", "2024-05-05T17:50:00Z")});

  nlohmann::json j = build_insights(state, clock);
  EXPECT_EQ(j["role"], "");  // no cached feed
  ASSERT_EQ(j["week"].size(), 1u);  // the week is the PC's local week, Monday 2024-04-29
  EXPECT_EQ(j["week"][0]["finished"], 1);
  EXPECT_EQ(j["week"][0]["upcoming"], 0);

  state.feed_cache.with([](FeedCache& c) {
    c.feed = feed::Feed{};
    c.feed->user.role = "student";
  });
  EXPECT_EQ(build_insights(state, clock)["role"], "student");
}

}  // namespace
}  // namespace ql::state
