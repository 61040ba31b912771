/*
 * Checks the made-up history that is built from a feed's sessions. Twenty past classes, one per
 * day, take their details from the sessions in rotation, and then the feed itself is merged in
 * with its sessions and attendance marks. The main test rebuilds the expected item for each day
 * from its number, then runs the statistics over the whole list to show that the pattern gives the
 * intended streaks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/feed/feed.h"
#include "core/history/history.h"
#include "core/time/rfc3339.h"

namespace ql::history {
namespace {

Instant at(const char* rfc3339) { return *time::parse_rfc3339(rfc3339); }

// The quarter second shows that the derived starts keep the fraction of now.
const Instant kNow = at("2025-03-01T12:00:00.250Z");

feed::Session session(const char* key, std::uint64_t id, Instant start) {
  feed::Session s;
  s.key = key;
  s.class_id = id;
  // Ten times the class number, so the two numbers can't be mistaken for each other in a check.
  s.session_id = id * 10;
  s.title = std::string("Class ") + key;
  s.teacher = "Teacher";
  s.starts_at = start;
  s.status = "scheduled";
  s.action = "join";
  return s;
}

// The result points into the given vector, so it holds only while that vector is alive and
// unchanged. A key that isn't there gives null.
const Item* find(const std::vector<Item>& items, const std::string& key) {
  auto it = std::find_if(items.begin(), items.end(), [&](const Item& i) { return i.key == key; });
  return it == items.end() ? nullptr : &*it;
}

TEST(DemoHistoryTest, EmptyWithoutSessions) { EXPECT_TRUE(demo_history(feed::Feed{}, kNow).empty()); }

TEST(DemoHistoryTest, TwentyDaysFromTheFeedsSessionsPlusTheFeed) {
  feed::Feed f;
  f.sessions = {session("A", 1, time::add_seconds(kNow, 3600)), session("B", 2, time::add_seconds(kNow, 86400)),
                session("C", 3, time::add_seconds(kNow, -600))};
  f.sessions[1].child = feed::Child{9, "Sara"};
  // Day 3 uses session A, since 3 % 3 is 0, so this mark has to find a generated item by its key.
  f.attendance = feed::AttendanceBlock{7, {feed::AttendanceMark{"demo-3-A", std::nullopt, std::nullopt,
                                                                std::nullopt, "excused"}}};
  const std::vector<Item> items = demo_history(f, kNow);
  // Twenty generated items plus the three sessions of the feed.
  ASSERT_EQ(items.size(), 23u);
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end(),
                             [](const Item& a, const Item& b) { return *a.starts_at < *b.starts_at; }));

  const char* keys = "ABC";
  for (int n = 1; n <= 20; ++n) {
    const char session_key = keys[n % 3];  // item 1 uses the second session
    const std::string key = "demo-" + std::to_string(n) + "-" + session_key;
    const Item* i = find(items, key);
    ASSERT_NE(i, nullptr) << key;
    // Day 1 starts 25 hours before now, and each further day 24 hours earlier. With 45 minutes of
    // length they are all over by now.
    const Instant start = time::add_seconds(kNow, -n * 86400 - 3600);
    EXPECT_EQ(i->starts_at, start) << key;
    EXPECT_EQ(i->ends_at, time::add_seconds(start, 2700)) << key;
    EXPECT_EQ(i->status, n == 12 ? "cancelled" : "ended") << key;
    // The join is one minute before the start; day 13 has none and so counts as missed.
    EXPECT_EQ(i->joined_at, n == 13 ? std::nullopt : std::optional<Instant>(time::add_seconds(start, -60))) << key;
    EXPECT_FALSE(i->session_id.has_value()) << key;
    EXPECT_EQ(i->title, std::string("Class ") + session_key) << key;
    EXPECT_EQ(i->class_id, std::optional<std::uint64_t>(static_cast<std::uint64_t>(session_key - 'A' + 1)));
    EXPECT_EQ(i->child_id, session_key == 'B' ? std::optional<std::uint64_t>(9) : std::nullopt) << key;
    EXPECT_EQ(i->action, std::optional<std::string>("join"));
    EXPECT_EQ(i->server_status, n == 3 ? std::optional<std::string>("excused") : std::nullopt) << key;
  }
  // The feed's own sessions are merged in with their keys and session numbers.
  for (const char* key : {"A", "B", "C"}) {
    const Item* i = find(items, key);
    ASSERT_NE(i, nullptr) << key;
    EXPECT_TRUE(i->session_id.has_value());
    EXPECT_FALSE(i->joined_at.has_value());
  }

  // Oldest first: n = 20..14 attended, 13 missed, 12 neutral, 11..1 attended but for 3 (excused).
  const HistoryStats s = compute_history_stats(items, std::nullopt, kNow);
  // Days 20 to 14 give a run of 7. After the miss on day 13, days 11 to 1 without the excused day
  // 3 give 10, which is also the current run.
  EXPECT_EQ(s.best, 10u);
  EXPECT_EQ(s.current, 10u);
  EXPECT_EQ(s.finished, 18u);  // n = 3 excused and n = 12 cancelled are neutral; A, B, C are not over
  EXPECT_EQ(s.attended, 17u);
}

TEST(DemoHistoryTest, OneSessionFeedsEveryItem) {
  feed::Feed f;
  f.sessions = {session("", 1, kNow)};  // an empty key: demo items still made, the session itself not merged
  const std::vector<Item> items = demo_history(f, kNow);
  ASSERT_EQ(items.size(), 20u);
  // With one session the rotation stays on it, and its empty key leaves nothing after the last
  // dash.
  EXPECT_EQ(items.front().key, "demo-20-");
  EXPECT_EQ(items.back().key, "demo-1-");
}

}  // namespace
}  // namespace ql::history
