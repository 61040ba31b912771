// feed-cache.json: exact bytes of the default and a full cache, round trips, the fault rules
// (a file that does not read gives the default record) and the saver; the feed records built
// from trees and the cache's two feed-shaped members read from text.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/time/rfc3339.h"
#include "src/state/app_state.h"
#include "src/state/feed_cache_file.h"
#include "src/state/feed_records.h"
#include "unit/state/state_test_support.h"

namespace ql::state {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// The parse result is dereferenced unchecked, so pass only well-formed RFC 3339 literals.
time::Instant at(std::string_view text) { return *time::parse_rfc3339(text); }

// Compared byte for byte with what the saver writes: two-space indents, members in this order,
// unset values written as null instead of being left out, and no newline after the last brace.
constexpr std::string_view kDefaultText = R"({
  "feed": null,
  "etag": null,
  "lastSync": null,
  "offsetMs": 0,
  "extEtag": null,
  "extInclude": "",
  "extAt": null,
  "schedule": []
})";

// Every kind of value the file holds: escapes, non-ASCII text, the largest count, 3/6/9
// fraction digits, a negative offset, nulls and a lenient section that is absent.
constexpr std::string_view kFullText = R"({
  "feed": {
    "v": 3,
    "server_time": "2024-05-01T09:30:00.250Z",
    "academy": {
      "id": 7,
      "name": "Crescent \"Prep\"",
      "tz": "Asia/Karachi"
    },
    "user": {
      "id": 42,
      "role": "parent",
      "display_name": "Amna\tK\\"
    },
    "next_poll_seconds": 60,
    "rotate": true,
    "min_version": "0.1.5",
    "sessions": [
      {
        "key": "c12-20240501T1000Z-s901",
        "class_id": 12,
        "session_id": 18446744073709551615,
        "title": "Urdu ادب",
        "starts_at": "2024-05-01T10:00:00Z",
        "ends_at": null,
        "status": "scheduled",
        "teacher": null,
        "child": {
          "id": 901,
          "first_name": "Zara"
        },
        "action": "join",
        "ring": true,
        "open_path": "/parent/classes/12",
        "join_path": null
      }
    ],
    "alerts": [
      {
        "id": "a1",
        "type": "emergency",
        "severity": "high",
        "title": "Closed",
        "body": "line\nnext\u0001\b\f\r",
        "created_at": "2024-05-01T08:00:00.000001Z",
        "open_path": null,
        "emergency_id": 5
      }
    ],
    "call": {
      "id": 77,
      "status": "ringing",
      "media": "video",
      "from": "Office",
      "expires_at": null,
      "accept_path": "/calls/77"
    },
    "fee_status": {
      "state": "due",
      "pay_on_web_path": null
    },
    "cursor": "cur-1",
    "features": {
      "in_app_calls": null,
      "doubts": true,
      "devices_api": false,
      "emergency": true,
      "attendance_marks": true,
      "schedule_days_max": 14
    },
    "attendance": {
      "days": 30,
      "marks": [
        {
          "key": "c12-20240424T1000Z",
          "class_id": 12,
          "child_id": null,
          "starts_at": "2024-04-24T10:00:00Z",
          "status": "present"
        }
      ]
    },
    "schedule": null,
    "doubts": {
      "open": 2,
      "answered_unseen": 1,
      "latest_at": null
    }
  },
  "etag": "W/\"abc\"",
  "lastSync": "2024-05-01T09:30:01Z",
  "offsetMs": -1250,
  "extEtag": "e2",
  "extInclude": "attendance,schedule",
  "extAt": "2024-05-01T09:00:00Z",
  "schedule": [
    {
      "key": "c12-20240508T1000Z",
      "class_id": null,
      "title": "Urdu",
      "starts_at": "2024-05-08T10:00:00Z",
      "ends_at": "2024-05-08T11:00:00.123456789Z",
      "status": "scheduled"
    }
  ]
})";

// Builds in memory the record that kFullText spells out. The two are compared in both directions,
// so a change to one needs the same change in the other. Members not set here, such as the
// session's teacher and the feed's schedule, are the nulls of the text.
FeedCache full_cache() {
  feed::Feed f;
  f.v = 3;
  // Fractions are written in groups of three digits: a quarter second as .250, one microsecond as
  // .000001, and a whole second with no fraction at all.
  f.server_time = at("2024-05-01T09:30:00.250Z");
  f.academy = {7, "Crescent \"Prep\"", "Asia/Karachi"};
  f.user = {42, "parent", "Amna\tK\\"};
  f.next_poll_seconds = 60;
  f.rotate = true;
  f.min_version = "0.1.5";
  feed::Session s;
  s.key = "c12-20240501T1000Z-s901";
  s.class_id = 12;
  // The largest unsigned 64-bit value, which a reader or writer going through a signed integer or
  // a double could not carry exactly.
  s.session_id = 18446744073709551615ull;
  s.title = "Urdu \xD8\xA7\xD8\xAF\xD8\xA8";
  s.starts_at = at("2024-05-01T10:00:00Z");
  s.status = "scheduled";
  s.child = feed::Child{901, "Zara"};
  s.action = "join";
  s.ring = true;
  s.open_path = "/parent/classes/12";
  f.sessions.push_back(s);
  feed::Alert a;
  a.id = "a1";
  a.type = "emergency";
  a.severity = "high";
  a.title = "Closed";
  a.body = "line\nnext\x01\b\f\r";
  a.created_at = at("2024-05-01T08:00:00.000001Z");
  a.emergency_id = 5;
  f.alerts.push_back(a);
  f.call = feed::Call{77, "ringing", "video", "Office", std::nullopt, "/calls/77"};
  f.fee_status = feed::FeeStatus{"due", std::nullopt};
  f.cursor = "cur-1";
  // An unset flag and a false one are different values: the first is written as null and the third
  // as false.
  f.features = {std::nullopt, true, false, true, true, 14};
  f.attendance = feed::AttendanceBlock{30, {{"c12-20240424T1000Z", 12, std::nullopt, at("2024-04-24T10:00:00Z"), "present"}}};
  f.doubts = feed::DoubtCounts{2, 1, std::nullopt};

  FeedCache c;
  c.feed = f;
  c.etag = "W/\"abc\"";
  c.last_sync = at("2024-05-01T09:30:01Z");
  // The offset is signed, so a minus sign must survive writing and reading.
  c.offset_ms = -1250;
  c.ext_etag = "e2";
  c.ext_include = "attendance,schedule";
  c.ext_at = at("2024-05-01T09:00:00Z");
  // These rows belong to the cache itself. The feed inside it has a schedule member of its own,
  // left unset here, so a mix-up of the two would show in the text.
  c.schedule = {{"c12-20240508T1000Z", std::nullopt, "Urdu", at("2024-05-08T10:00:00Z"),
                 at("2024-05-08T11:00:00.123456789Z"), "scheduled"}};
  return c;
}

// ---- the file's text

TEST(StateFeedCacheFile, DefaultAndFullFormsAreExactAndRoundTrip) {
  // Writing is checked against fixed text before reading is checked against the records. A round
  // trip alone would not notice the writer and reader changing together.
  EXPECT_EQ(feed_cache_to_text(FeedCache{}), kDefaultText);
  EXPECT_EQ(feed_cache_to_text(full_cache()), kFullText);

  auto def = read_feed_cache(kDefaultText);
  ASSERT_TRUE(def.ok()) << def.error();
  EXPECT_EQ(*def, FeedCache{});
  auto full = read_feed_cache(kFullText);
  ASSERT_TRUE(full.ok()) << full.error();
  EXPECT_EQ(*full, full_cache());
}

// An array is read by position: feed, etag, lastSync, offsetMs. Members after the fourth may be
// missing and take their defaults.
TEST(StateFeedCacheFile, ReadsTheArrayFormWithItsFirstFourMembers) {
  auto four = read_feed_cache(R"([null, "t", "2024-05-01T09:30:00Z", 7])");
  ASSERT_TRUE(four.ok()) << four.error();
  EXPECT_EQ(four->etag, "t");
  EXPECT_EQ(four->offset_ms, 7);
  EXPECT_TRUE(four->schedule.empty());
  auto three = read_feed_cache(R"([null, "t", null])");
  ASSERT_FALSE(three.ok());
  // With three elements the array stops just before the offset, which is required in the object
  // form too and is named in the error.
  EXPECT_NE(three.error().find("missing field `offsetMs`"), std::string::npos) << three.error();
}

TEST(StateFeedCacheFile, AcceptedFilesKeepWhatTheyHold) {
  auto only_offset = read_feed_cache(R"({"offsetMs": 5})");
  ASSERT_TRUE(only_offset.ok());
  FeedCache expected;
  expected.offset_ms = 5;
  // offsetMs is the one member the file cannot do without. Everything else equals a default cache.
  EXPECT_EQ(*only_offset, expected);

  // A malformed lenient section inside the cached feed is treated as the feed reader treats
  // it; unknown keys are skipped.
  auto lenient = read_feed_cache(
      R"({"other": [1, {"x": 2}], "offsetMs": -9223372036854775808, "feed": {"features": "yes", "user": {"role": "student"}}})");
  ASSERT_TRUE(lenient.ok()) << lenient.error();
  ASSERT_TRUE(lenient->feed.has_value());
  // The features section holds a string where an object belongs, so it falls back to defaults
  // while the feed around it, with the user's role, is kept.
  EXPECT_EQ(lenient->feed->features, feed::Features{});
  EXPECT_EQ(lenient->feed->user.role, "student");
  // The lowest signed 64-bit value. Its digits without the minus sign do not fit the type, so
  // reading them as a positive number and negating afterwards would overflow.
  EXPECT_EQ(lenient->offset_ms, INT64_MIN);

  auto empty_rows = read_feed_cache(R"({"offsetMs": 0, "schedule": []})");
  ASSERT_TRUE(empty_rows.ok());
  EXPECT_TRUE(empty_rows->schedule.empty());
}

// Shared by two tests that use error_part differently: the file test looks for it inside the
// error, while the tree test requires the whole error to equal it.
struct FaultCase {
  const char* name;
  const char* text;
  const char* error_part;  // a piece of the reader's error
};

TEST(StateFeedCacheFile, FaultsFailTheWholeFileAndLoadAsTheDefault) {
  // The faults range from the outer text to single values: missing and repeated members, wrong
  // kinds, numbers out of range and broken encoding. The offset 9223372036854775808 is one above
  // the largest signed 64-bit value. The cache's own schedule is strict, unlike the lenient
  // schedule section inside a feed, so one bad row fails the file.
  const FaultCase cases[] = {
      {"empty object", "{}", "missing field `offsetMs`"},
      {"offset twice", R"({"offsetMs": 1, "offsetMs": 2})", "duplicate field `offsetMs`"},
      {"text after the object", R"({"offsetMs": 1} x)", "trailing characters"},
      {"fractional offset", R"({"offsetMs": 1.5})", "i64"},
      {"offset beyond 64 bits", R"({"offsetMs": 9223372036854775808})", "i64"},
      {"string at the top", R"("cache")", "struct FeedCache"},
      {"bad row in the top-level schedule", R"({"offsetMs": 1, "schedule": [{"key": "a"}, {"class_id": "x"}]})",
       "u64"},
      {"null schedule", R"({"offsetMs": 1, "schedule": null})", "a sequence"},
      {"row with key twice", "{\"offsetMs\": 1,\n \"schedule\": [{\"key\": \"a\", \"key\": \"b\"}]}",
       "duplicate field `key` at line 2"},
      {"row with a seventh element", R"({"offsetMs": 1, "schedule": [["k", null, "t", null, null, "s", "x"]]})",
       "trailing characters"},
      {"row that is a number", R"({"offsetMs": 1, "schedule": [5]})", "struct ScheduleRow"},
      {"null where the feed needs a flag", R"({"offsetMs": 1, "feed": {"rotate": null}})", "a boolean"},
      {"feed that is a string", R"({"offsetMs": 1, "feed": "x"})", "struct Feed"},
      {"time that is no time", R"({"offsetMs": 1, "lastSync": "yesterday"})", ""},
      {"byte-order mark", "\xEF\xBB\xBF{\"offsetMs\": 1}", ""},
      {"invalid UTF-8 in a text", "{\"offsetMs\": 1, \"etag\": \"\xC3\"}", ""},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_feed_cache(c.text);
    // ASSERT ends the whole test, not just this case, because the next line needs a result that
    // holds an error.
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    // The same folder serves all cases, and each one overwrites the file left by the case before
    // it.
    write_file(dir.path() / "feed-cache.json", c.text);
    EXPECT_EQ(load_feed_cache(dir.path()), FeedCache{});
    // A file that does not read is left for the next save to replace.
    EXPECT_EQ(read_file(dir.path() / "feed-cache.json"), c.text);
  }
}

TEST(StateFeedCacheFile, LoadsAMissingFileAsTheDefault) {
  TempDir dir;
  // Loading returns a plain cache with no error, so a caller cannot tell a missing file from one
  // that did not read.
  EXPECT_EQ(load_feed_cache(dir.path()), FeedCache{});
  write_file(dir.path() / "feed-cache.json", kFullText);
  EXPECT_EQ(load_feed_cache(dir.path()), full_cache());
}

TEST(StateFeedCacheFile, SaveReplacesTheFileAndAFailedWriteKeepsTheOld) {
  TempDir dir;
  AppState state(dir.path(), nullptr);
  state.feed_cache.set(full_cache());
  // The saver takes both the cache and the folder from the state, so what is written is whatever
  // the state holds at the time of the call.
  save_feed_cache(state);
  EXPECT_EQ(read_file(dir.path() / "feed-cache.json"), kFullText);
  // The text goes through feed-cache.tmp first, and a finished save must not leave that file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "feed-cache.tmp"));

  // A folder in the temporary file's place makes the write fail (whoever runs the test).
  std::filesystem::create_directory(dir.path() / "feed-cache.tmp");
  // Memory is made to differ from the file, so that the old text found below proves the write did
  // not happen.
  state.feed_cache.set(FeedCache{});
  save_feed_cache(state);
  // The failure came before the real file was touched, so the last good copy can still be read in
  // full.
  EXPECT_EQ(read_file(dir.path() / "feed-cache.json"), kFullText);
  EXPECT_EQ(state.feed_cache.copy(), FeedCache{});  // memory stays authoritative

  std::filesystem::remove(dir.path() / "feed-cache.tmp");
  // A failed save leaves nothing to reset: once the obstacle is gone, the same call writes what
  // memory holds, with no new set in between.
  save_feed_cache(state);
  EXPECT_EQ(read_file(dir.path() / "feed-cache.json"), kDefaultText);
}

// Demo mode's example feed lives in memory only: whichever caller saves while a demo role is
// set (a poll that was already out, the update's save before its restart), the file keeps the
// real account's cache.
TEST(StateFeedCacheFile, NothingIsSavedWhileADemoRoleIsSet) {
  TempDir dir;
  AppState state(dir.path(), nullptr);
  state.feed_cache.set(full_cache());
  save_feed_cache(state);
  // An ASSERT, since the later checks compare with this text and would mean nothing if the first
  // save had failed.
  ASSERT_EQ(read_file(dir.path() / "feed-cache.json"), kFullText);

  state.demo_role.set(std::string("teacher"));
  // The cache now differs from the file, so a save that went through in spite of the role would be
  // seen as changed text.
  state.feed_cache.set(FeedCache{});
  save_feed_cache(state);
  EXPECT_EQ(read_file(dir.path() / "feed-cache.json"), kFullText);
  // The role is looked at before any writing starts, so not even the temporary file appears.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "feed-cache.tmp"));

  state.demo_role.set(std::nullopt);
  save_feed_cache(state);
  // Only the role at the time of the call counts. The cache set while the role was active is
  // written as soon as the role is gone, so the real account's cache must be back in memory before
  // a save follows the end of demo mode.
  EXPECT_EQ(read_file(dir.path() / "feed-cache.json"), kDefaultText);
}

// ---- feed records from trees

json::Value tree(std::string_view text) {
  auto v = json::parse_value(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? *v : json::Value{};
}

TEST(StateFeedRecords, TreeFaultsNameTheOffendingKind) {
  // A value of the wrong kind gives "invalid type", while a number of the right kind outside its
  // range gives "invalid value": -1 for an unsigned count, or 4294967296, which is two to the
  // power 32, for a 32-bit version. These messages carry no line or column, since a tree no longer
  // knows where its values stood.
  const FaultCase cases[] = {
      {"null academy", R"({"academy": null})", "invalid type: null, expected struct Academy"},
      {"null user", R"({"user": null})", "invalid type: null, expected struct User"},
      {"null rotate", R"({"rotate": null})", "invalid type: null, expected a boolean"},
      {"float count", R"({"next_poll_seconds": 30.0})", "invalid type: floating point `30.0`, expected u64"},
      {"string count", R"({"next_poll_seconds": "30"})", "invalid type: string \"30\", expected u64"},
      {"negative count", R"({"academy": {"id": -1}})", "invalid value: integer `-1`, expected u64"},
      {"version past 32 bits", R"({"v": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
      {"null ring in the second session", R"({"sessions": [{"ring": true}, {"ring": null}]})",
       "invalid type: null, expected a boolean"},
      {"sessions not a list", R"({"sessions": {}})", "invalid type: map, expected a sequence"},
      {"alert that is a number", R"({"alerts": [1]})", "invalid type: integer `1`, expected struct Alert"},
      {"time of the wrong kind", R"({"server_time": 5})", "invalid type: integer `5`, expected an RFC 3339 formatted date and time string"},
      {"null text", R"({"cursor": "c", "user": {"role": null}})", "invalid type: null, expected a string"},
      {"string feed", R"("feed")", "invalid type: string \"feed\", expected struct Feed"},
      {"number feed", "12", "invalid type: integer `12`, expected struct Feed"},
      {"seventeen elements",
       "[0, null, {}, {}, null, false, null, [], [], null, null, null, {}, null, null, null, 1]",
       "invalid length 17, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = feed_from_value(tree(c.text));
    ASSERT_FALSE(r.ok());
    // Full equality, so a change of wording in the tree reader fails here even when the same
    // inputs are still refused.
    EXPECT_EQ(r.error(), c.error_part);
  }
  // A time text that does not read fails the feed with the time reader's message.
  auto bad_time = feed_from_value(tree(R"({"server_time": "2024-13-01T00:00:00Z"})"));
  ASSERT_FALSE(bad_time.ok());
  // Only the presence of a message is checked, as its wording belongs to the time reader.
  EXPECT_FALSE(bad_time.error().empty());
}

// Separates the two kinds of member. A fault in a lenient section costs that section alone, so
// this feed converts although features, schedule and attendance all hold bad values.
TEST(StateFeedRecords, TreesConvertWithDefaultsAndLenientSections) {
  auto f = feed_from_value(tree(R"({
    "_example": {"ignored": [1, 2]},
    "server_time": "2024-05-01T11:00:00+05:00",
    "call": null, "fee_status": null,
    "sessions": [{"key": "k", "child": null}],
    "features": {"doubts": "yes", "emergency": true},
    "schedule": [{"key": "good"}, {"class_id": "bad"}],
    "doubts": {"open": 2},
    "attendance": "none"
  })"));
  ASSERT_TRUE(f.ok()) << f.error();
  // The offset is taken off to reach UTC: 11:00 at +05:00 is 06:00Z.
  EXPECT_EQ(f->server_time, at("2024-05-01T06:00:00Z"));
  EXPECT_EQ(f->academy, feed::Academy{});
  EXPECT_EQ(f->user, feed::User{});
  EXPECT_FALSE(f->rotate);
  EXPECT_FALSE(f->call.has_value());
  // For an optional member, null means the same as absent. For academy or user it is a fault, as
  // the table above shows.
  EXPECT_FALSE(f->fee_status.has_value());
  ASSERT_EQ(f->sessions.size(), 1u);
  EXPECT_FALSE(f->sessions[0].child.has_value());
  // A missing flag reads as false, whereas an explicit null for the same flag is refused.
  EXPECT_FALSE(f->sessions[0].ring);
  EXPECT_EQ(f->features, feed::Features{});  // one bad flag drops the whole section
  EXPECT_FALSE(f->schedule.has_value());      // one bad row drops the whole section
  // A lenient optional section of the wrong kind ends up unset, not present with default values.
  EXPECT_FALSE(f->attendance.has_value());
  // A member missing from a lenient section is not a fault: the open count of 2 is kept and the
  // unseen count defaults to 0.
  EXPECT_EQ(f->doubts, (feed::DoubtCounts{2, 0, std::nullopt}));

  auto plain_features = feed_from_value(tree(R"({"features": "on"})"));
  ASSERT_TRUE(plain_features.ok());
  EXPECT_EQ(plain_features->features, feed::Features{});
}

TEST(StateFeedRecords, ArrayFormMatchesTheObjectForm) {
  // Nested records may use either form whatever the outer one does: here the user and the session
  // are arrays inside an object.
  const char* object_form = R"({"v": 2, "server_time": "2024-05-01T09:00:00Z", "academy": {"id": 1, "name": "A"},
    "user": [5, "teacher", "T"], "next_poll_seconds": 45, "rotate": true, "min_version": "0.1.0",
    "sessions": [["k1", 3, 4, "Maths"]], "alerts": [], "call": null, "fee_status": {"state": "ok"},
    "cursor": "c", "features": {"doubts": true}, "attendance": null, "schedule": [], "doubts": null})";
  // The same feed by position. No member can be left out before the last one given, so unset
  // members hold their place with null.
  const char* array_form = R"([2, "2024-05-01T09:00:00Z", {"id": 1, "name": "A"}, [5, "teacher", "T"], 45, true,
    "0.1.0", [["k1", 3, 4, "Maths"]], [], null, {"state": "ok"}, "c", {"doubts": true}, null, [], null])";
  auto a = feed_from_value(tree(object_form));
  auto b = feed_from_value(tree(array_form));
  ASSERT_TRUE(a.ok()) << a.error();
  ASSERT_TRUE(b.ok()) << b.error();
  // The whole records are compared, so a value landing in the wrong position would show even when
  // its type fits.
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(a->user.role, "teacher");
  ASSERT_EQ(a->sessions.size(), 1u);
  // The session's array stops after four elements: its third is the session id, and the members
  // after the title keep their defaults.
  EXPECT_EQ(a->sessions[0].session_id, 4u);
  // An empty list stays a present schedule with no rows, which differs from null, where the
  // schedule is unset.
  EXPECT_EQ(a->schedule, feed::ScheduleRows{});
  // The same answer as text reads to the same record.
  auto text = feed::parse_feed(object_form);
  ASSERT_TRUE(text.ok());
  // Ties the tree reader to the text reader: a feed built from a tree and one parsed straight from
  // text must not differ.
  EXPECT_EQ(*text, *a);
}

// Null separates the required parts from the optional ones. Academy, user and the alert list
// refuse it, while a call accepts it and comes back as a success that holds nothing.
TEST(StateFeedRecords, MemberReaders) {
  EXPECT_FALSE(academy_from_value(nullptr).ok());
  EXPECT_FALSE(user_from_value(nullptr).ok());
  auto no_call = call_from_value(nullptr);
  ASSERT_TRUE(no_call.ok());
  EXPECT_FALSE(no_call->has_value());
  auto fee = fee_status_from_value(tree(R"({"state": "due"})"));
  ASSERT_TRUE(fee.ok());
  // Two layers have to be opened: the result, which may be an error, and the optional inside it,
  // which may be empty.
  EXPECT_EQ((*fee)->state, "due");
  auto child = child_from_value(tree(R"([9, "Ali"])"));
  ASSERT_TRUE(child.ok());
  EXPECT_EQ(**child, (feed::Child{9, "Ali"}));
  // Takes the complete list of sessions and returns all of them, although its name is in the
  // singular.
  auto sessions = session_from_value(tree(R"([{"key": "a"}, {"key": "b"}])"));
  ASSERT_TRUE(sessions.ok());
  EXPECT_EQ(sessions->size(), 2u);
  EXPECT_FALSE(alert_from_value(nullptr).ok());
}

TEST(StateFeedRecords, ScheduleRowsAndCacheFeedFromText) {
  {
    // Blanks before the list are skipped by the reader.
    json::Reader r("  []");
    auto rows = read_schedule_rows(r);
    ASSERT_TRUE(rows.ok());
    EXPECT_TRUE(rows->empty());
  }
  {
    // A null is not taken as an empty list: the rows must be a sequence, even if one without
    // elements.
    json::Reader r("null");
    auto rows = read_schedule_rows(r);
    ASSERT_FALSE(rows.ok());
    EXPECT_NE(rows.error().find("a sequence"), std::string::npos) << rows.error();
  }
  {
    json::Reader r("[\n  {\"key\": \"a\",\n   \"key\": \"b\"}]");
    auto rows = read_schedule_rows(r);
    ASSERT_FALSE(rows.ok());
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the error begins with these words, and leaves the column open.
    EXPECT_EQ(rows.error().rfind("duplicate field `key` at line 3 column", 0), 0u) << rows.error();
  }
  {
    json::Reader r(R"([["k", 1, "t", "2024-05-01T10:00:00Z"]])");
    auto rows = read_schedule_rows(r);
    ASSERT_TRUE(rows.ok()) << rows.error();
    // A row in array form may stop early: four elements are given, and the end time and status
    // take their defaults.
    EXPECT_EQ(*rows, (feed::ScheduleRows{{"k", 1, "t", at("2024-05-01T10:00:00Z"), std::nullopt, ""}}));
  }
  {
    // Unlike the schedule rows, the cached feed may be null. That is a successful read with no
    // feed in it, which is how a default cache is stored.
    json::Reader r("null");
    auto f = read_cache_feed(r);
    ASSERT_TRUE(f.ok());
    EXPECT_FALSE(f->has_value());
  }
  {
    json::Reader r(R"({"user": {"role": "hr"}})");
    auto f = read_cache_feed(r);
    ASSERT_TRUE(f.ok());
    // The outer result and the optional feed are separate, so a feed that is present needs both
    // opened before its members can be used.
    EXPECT_EQ((*f)->user.role, "hr");
  }
  {
    // The feed reader's own error, position included.
    json::Reader r(R"({"v": "3"})");
    auto f = read_cache_feed(r);
    ASSERT_FALSE(f.ok());
    // The tree reader words this kind of fault without a position. From text the line and column
    // are added, and they must survive the step through read_cache_feed.
    EXPECT_NE(f.error().find("expected u32 at line 1 column"), std::string::npos) << f.error();
  }
}

}  // namespace
}  // namespace ql::state
