/*
 * Checks how a stored history takes in a feed: sessions become items, items with a known key are
 * replaced, attendance marks are applied, and the list is sorted and pruned. The small builders
 * make sessions, items and marks with just the fields a test needs, and the merge functions change
 * the given vector in place. The feed merge also returns whether the list ended up different,
 * which the tests use to show that repeating a merge does nothing. Copying and comparing lists is
 * covered at the end.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/feed/feed.h"
#include "core/history/history.h"
#include "core/time/rfc3339.h"

namespace ql::history {
namespace {

// Dereferences the parse result without a check, so the text has to be a valid time.
Instant at(const char* rfc3339) { return *time::parse_rfc3339(rfc3339); }

const Instant kNow = at("2025-03-01T12:00:00Z");

// Leaves the end, teacher, child and action unset; tests that need them fill them in.
feed::Session session(std::string key, const char* start, std::string title = "Maths") {
  feed::Session s;
  s.key = std::move(key);
  s.class_id = 5;
  s.session_id = 77;
  s.title = std::move(title);
  s.starts_at = at(start);
  s.status = "scheduled";
  return s;
}

Item item(std::string key, const char* start) {
  Item i;
  i.key = std::move(key);
  i.starts_at = at(start);
  i.status = "ended";
  return i;
}

// class_id stays unset, so a new item made from such a mark can get its class only from the key.
feed::AttendanceMark mark(std::string key, std::string status, std::optional<std::uint64_t> child = std::nullopt,
                          std::optional<Instant> start = std::nullopt) {
  feed::AttendanceMark m;
  m.key = std::move(key);
  m.status = std::move(status);
  m.child_id = child;
  m.starts_at = start;
  return m;
}

std::vector<std::string> keys(const std::vector<Item>& items) {
  std::vector<std::string> out;
  for (const Item& i : items) out.push_back(i.key);
  return out;
}

TEST(HistoryItemTest, CopiesEverySessionField) {
  feed::Session s = session("c5-20250301T1000Z-s9", "2025-03-01T10:00:00Z");
  s.ends_at = at("2025-03-01T11:00:00Z");
  s.teacher = "Ms. Noor";
  s.child = feed::Child{9, "Ali"};
  s.action = "join";
  // ring and open_path have no counterpart in an item, so the expected item below doesn't mention
  // them.
  s.ring = true;
  s.open_path = "/x";
  const Item i = history_item_from_session(s);
  // Starts from a default item and is compared as a whole, so a join time or server mark filled in
  // by mistake would show up as well.
  Item expected;
  expected.key = "c5-20250301T1000Z-s9";
  expected.class_id = 5;
  expected.session_id = 77;
  expected.title = "Maths";
  expected.teacher = "Ms. Noor";
  expected.child_id = 9;
  expected.child_name = "Ali";
  expected.starts_at = at("2025-03-01T10:00:00Z");
  expected.ends_at = at("2025-03-01T11:00:00Z");
  expected.status = "scheduled";
  expected.action = "join";
  EXPECT_EQ(i, expected);

  // Without a child both child fields stay empty.
  s.child.reset();
  EXPECT_FALSE(history_item_from_session(s).child_id.has_value());
  EXPECT_FALSE(history_item_from_session(s).child_name.has_value());
}

TEST(HistoryMergeTest, ReplacesKeepingJoinAndMarkAndReportsChangeOnce) {
  std::vector<Item> items = {item("c5-a", "2025-02-28T10:00:00Z"), item("c5-b", "2025-02-27T10:00:00Z")};
  items[0].joined_at = at("2025-02-28T10:01:00Z");
  items[0].server_status = "late";
  items[0].title = "Old title";

  feed::Feed f;
  // The three sessions cover the three paths: a known key that replaces, an empty key that is
  // skipped, and a new key that is added.
  f.sessions = {session("c5-a", "2025-02-28T10:00:00Z", "New title"), session("", "2025-02-28T11:00:00Z"),
                session("c5-c", "2025-03-02T10:00:00Z")};
  EXPECT_TRUE(merge_feed_into_history(items, f, kNow));
  // Sorted by start; the empty-key session never enters.
  EXPECT_EQ(keys(items), (std::vector<std::string>{"c5-b", "c5-a", "c5-c"}));
  EXPECT_EQ(items[1].title, "New title");
  EXPECT_EQ(items[1].status, "scheduled");
  // A session carries neither a join time nor a mark, so the replacement has to take both over
  // from the old item. Losing them would turn an attended class into a missed one in the
  // statistics.
  EXPECT_EQ(items[1].joined_at, at("2025-02-28T10:01:00Z"));
  EXPECT_EQ(items[1].server_status, std::optional<std::string>("late"));

  const std::vector<Item> once = items;
  // The same feed again leads to the same list, so no change is reported.
  EXPECT_FALSE(merge_feed_into_history(items, f, kNow));
  EXPECT_EQ(items, once);
}

TEST(HistoryMergeTest, OnlyTheFirstItemOfAKeyIsReplaced) {
  std::vector<Item> items = {item("dup", "2025-02-20T10:00:00Z"), item("dup", "2025-02-21T10:00:00Z")};
  feed::Feed f;
  f.sessions = {session("dup", "2025-02-22T10:00:00Z", "Fresh")};
  EXPECT_TRUE(merge_feed_into_history(items, f, kNow));
  ASSERT_EQ(items.size(), 2u);
  // The first "dup" moves from the 20th to the 22nd, so after sorting the untouched second one, on
  // the 21st, comes first.
  EXPECT_EQ(items[0].starts_at, at("2025-02-21T10:00:00Z"));
  EXPECT_EQ(items[1].title, "Fresh");
}

TEST(HistoryMergeTest, ReportsAChangeMadeOnlyByPruningOrSorting) {
  std::vector<Item> items = {item("late", "2025-02-28T10:00:00Z"), item("early", "2025-02-27T10:00:00Z")};
  // The feed is empty, so the swap of the two items by the sort is the only change. The next call
  // finds them in order and reports none.
  EXPECT_TRUE(merge_feed_into_history(items, feed::Feed{}, kNow));
  EXPECT_FALSE(merge_feed_into_history(items, feed::Feed{}, kNow));
  // Far older than the 120 days that are kept, so pruning removes it again and that alone counts
  // as a change.
  items.push_back(item("old", "2024-01-01T00:00:00Z"));
  EXPECT_TRUE(merge_feed_into_history(items, feed::Feed{}, kNow));
  EXPECT_EQ(keys(items), (std::vector<std::string>{"early", "late"}));
}

TEST(HistoryMergeTest, AppliesTheFeedsAttendanceMarks) {
  std::vector<Item> items;
  feed::Feed f;
  f.sessions = {session("c5-20250228T1000Z", "2025-02-28T10:00:00Z")};
  f.attendance = feed::AttendanceBlock{7, {mark("c5-20250228T1000Z", "present")}};
  EXPECT_TRUE(merge_feed_into_history(items, f, kNow));
  // One item, not two: the session and its mark meet under the same key.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].server_status, std::optional<std::string>("present"));
}

TEST(AttendanceMarksTest, ChildMarkFindsThePerChildItem) {
  std::vector<Item> items = {item("c5-20250101T0900Z-s7", "2025-01-01T09:00:00Z"),
                             item("c5-20250101T0900Z-s8", "2025-01-01T09:00:00Z")};
  // The mark names the class without a child suffix and gives the child apart. Key and child 8
  // together lead to the item ending in "-s8", and the one for child 7 stays unmarked.
  merge_attendance_marks(items, {mark("c5-20250101T0900Z", "absent", 8)});
  EXPECT_FALSE(items[0].server_status.has_value());
  EXPECT_EQ(items[1].server_status, std::optional<std::string>("absent"));
  EXPECT_EQ(items.size(), 2u);
}

TEST(AttendanceMarksTest, ChildMarkFindsAPlainKeyOfThatChild) {
  std::vector<Item> items = {item("c5-k", "2025-01-01T09:00:00Z"), item("c5-k", "2025-01-01T09:00:00Z")};
  items[0].child_id = 3;
  items[1].child_id = 7;
  // Both items share the key, so the child number decides; taking the first match would mark child
  // 3.
  merge_attendance_marks(items, {mark("c5-k", "excused", 7)});
  EXPECT_FALSE(items[0].server_status.has_value());
  EXPECT_EQ(items[1].server_status, std::optional<std::string>("excused"));

  // The same key without a child is not that child's class; a new item would need a start, and
  // "c5-k" gives none, so the mark is dropped.
  std::vector<Item> none = {item("c5-k", "2025-01-01T09:00:00Z")};
  merge_attendance_marks(none, {mark("c5-k", "present", 7)});
  ASSERT_EQ(none.size(), 1u);
  EXPECT_FALSE(none[0].server_status.has_value());
}

TEST(AttendanceMarksTest, MarkWithoutChildMatchesByKeyOnly) {
  std::vector<Item> items = {item("c5-k", "2025-01-01T09:00:00Z")};
  items[0].child_id = 4;
  // The item belongs to child 4, but a mark that names no child doesn't look at that.
  merge_attendance_marks(items, {mark("c5-k", "late")});
  EXPECT_EQ(items[0].server_status, std::optional<std::string>("late"));
}

TEST(AttendanceMarksTest, UnmatchedMarkAddsAnEndedItem) {
  std::vector<Item> items;
  merge_attendance_marks(items, {mark("c5-20250101T0900Z", "present", 7)});
  ASSERT_EQ(items.size(), 1u);
  Item expected;
  // The child number is appended to the key as "-s7", while class 5 and the start are read out of
  // the key. The title stays empty because a mark has none.
  expected.key = "c5-20250101T0900Z-s7";
  expected.class_id = 5;
  expected.child_id = 7;
  expected.starts_at = at("2025-01-01T09:00:00Z");
  expected.status = "ended";
  expected.server_status = "present";
  EXPECT_EQ(items[0], expected);

  // A second mark for the same class and child now finds that item.
  merge_attendance_marks(items, {mark("c5-20250101T0900Z", "absent", 7)});
  // The plain key with child 7 leads to the stored "-s7" key, so the later status replaces the
  // earlier one instead of adding a second item.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].server_status, std::optional<std::string>("absent"));
}

TEST(AttendanceMarksTest, StartAndClassOfANewItem) {
  // The mark's own start and class win over the key's.
  feed::AttendanceMark m = mark("c5-20250101T0900Z-s2", "late", 2, at("2025-01-02T10:00:00Z"));
  // The key says class 5 on 1 January, the mark says class 99 on 2 January, so each source can be
  // told apart in the result.
  m.class_id = 99;
  std::vector<Item> items;
  merge_attendance_marks(items, {m});
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].key, "c5-20250101T0900Z-s2");  // already per child: no second suffix
  EXPECT_EQ(items[0].class_id, std::optional<std::uint64_t>(99));
  EXPECT_EQ(items[0].starts_at, at("2025-01-02T10:00:00Z"));

  // A key that does not parse, with a start: kept, without a class.
  items.clear();
  merge_attendance_marks(items, {mark("odd-key", "absent", std::nullopt, at("2025-01-03T08:00:00Z"))});
  ASSERT_EQ(items.size(), 1u);
  // No child is given, so the key is kept without a suffix.
  EXPECT_EQ(items[0].key, "odd-key");
  EXPECT_FALSE(items[0].class_id.has_value());
  EXPECT_EQ(items[0].title, "");
  EXPECT_FALSE(items[0].child_id.has_value());
}

TEST(AttendanceMarksTest, SkippedMarks) {
  // The first three have a key that matches the item below, so only their status can be the reason
  // they are skipped. Status words are matched exactly, which is why "Present" with a capital
  // fails.
  const feed::AttendanceMark skipped[] = {
      mark("c5-20250101T0900Z", "Present"), mark("c5-20250101T0900Z", "unknown"), mark("c5-20250101T0900Z", ""),
      mark("not-a-key", "present"),  // no start to place it
  };
  for (const auto& m : skipped) {
    std::vector<Item> items = {item("c5-20250101T0900Z", "2025-01-01T09:00:00Z")};
    const std::vector<Item> before = items;
    merge_attendance_marks(items, {m});
    EXPECT_EQ(items, before) << m.key << " " << m.status;
  }
}

TEST(PruneTest, CutOffIsExclusiveAndStartIsRequired) {
  // "edge" lies exactly on the cut-off and goes; one second later is enough to stay.
  std::vector<Item> items = {item("edge", "2024-11-01T12:00:00Z"), item("inside", "2024-11-01T12:00:01Z")};
  // now − 120 days = 2024-11-01T12:00:00Z.
  ASSERT_EQ(time::add_seconds(kNow, -10'368'000), at("2024-11-01T12:00:00Z"));
  Item no_start;
  no_start.key = "no-start";
  // An end time doesn't stand in for the missing start, even when the end is now.
  no_start.ends_at = kNow;
  items.push_back(no_start);
  prune_history(items, kNow);
  EXPECT_EQ(keys(items), (std::vector<std::string>{"inside"}));
}

TEST(PruneTest, StableSortAndCapKeepTheLatest) {
  std::vector<Item> items;
  // 601 items in range, given newest first; two share a start.
  for (int i = 0; i < 601; ++i) {
    Item x;
    x.key = "k" + std::to_string(i);
    // One minute apart, so k600 starts ten hours before now and the age limit plays no part here.
    x.starts_at = time::add_seconds(kNow, -60 * i);
    items.push_back(x);
  }
  // With the twin there are 602 items, two over the cap of 600. The list is given newest first, so
  // keeping the latest means dropping from the early end after sorting, not from the end of the
  // input.
  Item twin = items[5];
  twin.key = "twin";
  items.push_back(twin);  // same start as k5, later in the list
  prune_history(items, kNow);
  ASSERT_EQ(items.size(), 600u);
  EXPECT_EQ(items.front().key, "k598");  // k600 and k599, the earliest, are gone
  EXPECT_EQ(items.back().key, "k0");
  const auto k5 = std::find_if(items.begin(), items.end(), [](const Item& x) { return x.key == "k5"; });
  ASSERT_NE(k5, items.end());
  // Equal starts keep their order in the input. An unstable sort could swap the two, and a
  // repeated merge could then report changes that aren't there.
  EXPECT_EQ((k5 + 1)->key, "twin");
  EXPECT_TRUE(std::is_sorted(items.begin(), items.end(),
                             [](const Item& a, const Item& b) { return *a.starts_at < *b.starts_at; }));
}

TEST(HistoryListTest, EqualityAndCloneCoverEveryField) {
  Item base = item("k", "2025-01-01T09:00:00Z");
  const std::vector<Item> list = {base};
  std::vector<Item> copy = clone_history_items(list);
  EXPECT_TRUE(history_items_equal(list, copy));
  copy[0].title = "changed";
  EXPECT_FALSE(history_items_equal(list, copy));
  EXPECT_EQ(list[0].title, "");  // an independent copy

  // One edit for each of the 13 fields. A field added to Item needs its own edit here, or a
  // comparison that forgets it would go unnoticed. Setting child_name to an empty string and
  // ends_at to a zero Instant also shows that a present value differs from an absent one.
  void (*edits[])(Item&) = {
      [](Item& i) { i.key += "x"; },           [](Item& i) { i.class_id = 1; },
      [](Item& i) { i.session_id = 1; },       [](Item& i) { i.title = "t"; },
      [](Item& i) { i.teacher = "t"; },        [](Item& i) { i.child_id = 1; },
      [](Item& i) { i.child_name = ""; },      [](Item& i) { i.starts_at->nanoseconds = 1; },
      [](Item& i) { i.ends_at = Instant{}; },  [](Item& i) { i.status = "live"; },
      [](Item& i) { i.action = "join"; },      [](Item& i) { i.joined_at = Instant{}; },
      [](Item& i) { i.server_status = "late"; },
  };
  for (auto edit : edits) {
    std::vector<Item> other = list;
    edit(other[0]);
    EXPECT_FALSE(history_items_equal(list, other));
  }
  // Lists of different length are unequal, even when the shared part matches.
  EXPECT_FALSE(history_items_equal(list, {}));
  EXPECT_FALSE(history_items_equal(list, {base, base}));
}

}  // namespace
}  // namespace ql::history
