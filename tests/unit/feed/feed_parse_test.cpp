/*
 * Reads JSON feeds and compares them with records built by hand, covering the text reader, the
 * tree reader and the writer. A wrong type in an ordinary member fails the whole feed. The
 * features, attendance, schedule and doubts sections are lenient: they fall back to their empty
 * form unless the JSON text is broken or nested too deep. kFull and full_feed() are one feed in
 * two shapes, shared by the parse, write and tree tests. The accept and refuse tables run through
 * parameterized fixtures, and several limits have their last good value in one and the next value
 * up in the other.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/feed/feed.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/time/rfc3339.h"

namespace ql::feed {
namespace {

// Meant for literals known to parse, since the result is unwrapped without a check.
time::Instant at(const char* text) { return time::parse_rfc3339(text).value(); }

// nested_arrays(3) gives "[[[]]]", so depth is the number of arrays open at once in the middle.
// The nesting-limit cases rely on that count.
std::string nested_arrays(int depth) { return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']'); }

// A feed with every record and every kind of member filled in.
const char* kFull = R"({
  "v": 2,
  "server_time": "2026-11-10T10:42:00Z",
  "academy": {"id": 12, "name": "Nur Academy", "tz": "Asia/Karachi"},
  "user": {"id": 501, "role": "parent", "display_name": "Sana Iqbal"},
  "next_poll_seconds": 45,
  "rotate": true,
  "min_version": "0.1.5",
  "sessions": [
    {"key": "c77-20261110T1100Z-s9", "class_id": 77, "session_id": 9001, "title": "Tajweed \u00e9 \ud83d\ude00",
     "starts_at": "2026-11-10T11:00:00Z", "ends_at": "2026-11-10T11:45:00.250Z", "status": "scheduled",
     "teacher": "Ustadha Amina", "child": {"id": 9, "first_name": "Zara"}, "action": "watch", "ring": true,
     "open_path": "/parent/classes/77", "join_path": "/parent/live-class?child=9"},
    ["c78-20261110T1200Z", null, null, "Fiqh", null, null, "live"]
  ],
  "alerts": [{"id": "a-1", "type": "emergency", "severity": "high", "title": "Closed", "body": "Line\nbreak",
              "created_at": "2026-11-10T10:40:00+05:00", "open_path": "/alerts/1", "emergency_id": 3}],
  "call": {"id": 7, "status": "ringing", "media": "audio", "from": "Front desk",
           "expires_at": "2026-11-10T10:42:48Z", "accept_path": "/calls/7/accept"},
  "fee_status": {"state": "due", "pay_on_web_path": "/fees"},
  "cursor": "eyJ0IjoxfQ",
  "features": {"in_app_calls": false, "doubts": true, "devices_api": true, "emergency": true,
               "attendance_marks": true, "schedule_days_max": 14},
  "attendance": {"days": 30, "marks": [{"key": "c77-20261103T1100Z", "class_id": 77, "child_id": 9,
                                        "starts_at": "2026-11-03T11:00:00Z", "status": "late"}]},
  "schedule": [{"key": "c77-20261117T1100Z", "class_id": 77, "title": "Tajweed",
                "starts_at": "2026-11-17T11:00:00Z", "ends_at": "2026-11-17T11:45:00Z", "status": "scheduled"}],
  "doubts": {"open": 2, "answered_unseen": 1, "latest_at": "2026-11-09T08:00:00Z"}
})";

// Hand-built twin of kFull: a change to one needs the same change in the other, or the parse,
// write and tree tests that compare against it fail.
Feed full_feed() {
  Feed f;
  f.v = 2;
  f.server_time = at("2026-11-10T10:42:00Z");
  f.academy = {12, "Nur Academy", "Asia/Karachi"};
  f.user = {501, "parent", "Sana Iqbal"};
  f.next_poll_seconds = 45;
  f.rotate = true;
  f.min_version = "0.1.5";
  Session a;
  a.key = "c77-20261110T1100Z-s9";
  a.class_id = 77;
  a.session_id = 9001;
  a.title = "Tajweed \xC3\xA9 \xF0\x9F\x98\x80";
  a.starts_at = at("2026-11-10T11:00:00Z");
  // The fraction is given as 250,000,000 nanoseconds instead of being parsed from ".250Z", so it
  // is checked against a number and not against the time parser's own answer.
  a.ends_at = time::Instant{at("2026-11-10T11:45:00Z").seconds, 250'000'000};
  a.status = "scheduled";
  a.teacher = "Ustadha Amina";
  a.child = Child{9, "Zara"};
  a.action = "watch";
  a.ring = true;
  a.open_path = "/parent/classes/77";
  a.join_path = "/parent/live-class?child=9";
  // Comes from the array row in kFull, whose items fill the members in declared order: key,
  // class_id, session_id, title, starts_at, ends_at, status. The nulls, and the members after the
  // seventh, keep their defaults.
  Session b;
  b.key = "c78-20261110T1200Z";
  b.title = "Fiqh";
  b.status = "live";
  f.sessions = {a, b};
  // 10:40 at +05:00 is 05:40 UTC. The offset is applied on reading and not kept, so the writer
  // later gives the UTC form.
  f.alerts = {Alert{"a-1", "emergency", "high", "Closed", "Line\nbreak", at("2026-11-10T05:40:00Z"), "/alerts/1", 3}};
  f.call = Call{7, "ringing", "audio", "Front desk", at("2026-11-10T10:42:48Z"), "/calls/7/accept"};
  f.fee_status = FeeStatus{"due", "/fees"};
  f.cursor = "eyJ0IjoxfQ";
  // The first item, in_app_calls, is optional, so this false is a real value and differs from the
  // absent one in Features{}.
  f.features = Features{false, true, true, true, true, 14};
  f.attendance = AttendanceBlock{30, {AttendanceMark{"c77-20261103T1100Z", 77, 9, at("2026-11-03T11:00:00Z"), "late"}}};
  f.schedule = ScheduleRows{
      ScheduleRow{"c77-20261117T1100Z", 77, "Tajweed", at("2026-11-17T11:00:00Z"), at("2026-11-17T11:45:00Z"), "scheduled"}};
  f.doubts = DoubtCounts{2, 1, at("2026-11-09T08:00:00Z")};
  return f;
}

TEST(FeedParse, FullFeedReadsEveryMember) {
  auto f = parse_feed(kFull);
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(*f, full_feed());
}

// Absent and null are different things. User, academy, sessions, alerts and rotate may be left
// out, as here, but the refuse table rejects a null for them.
TEST(FeedParse, EmptyObjectGivesDefaults) {
  auto f = parse_feed("{}");
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->v, 0u);
  EXPECT_EQ(f->academy, Academy{});
  EXPECT_EQ(f->user, User{});
  EXPECT_TRUE(f->sessions.empty());
  EXPECT_TRUE(f->alerts.empty());
  EXPECT_FALSE(f->call);
  EXPECT_FALSE(f->fee_status);
  EXPECT_EQ(f->features, Features{});
  // Tests presence, not value: in_app_calls is an optional, so a stored false would fail this
  // line.
  EXPECT_FALSE(f->features.in_app_calls);
  EXPECT_FALSE(f->attendance);
  EXPECT_FALSE(f->schedule);
  EXPECT_FALSE(f->doubts);
  EXPECT_EQ(*f, Feed{});
}

struct Accepted {
  // Becomes the suffix of the test name, so GoogleTest needs it unique in the suite and made of
  // letters, digits and underscores.
  const char* name;
  std::string body;
  // Runs after the fixture has made sure that parsing worked, so it can look straight at the
  // members.
  std::function<void(const Feed&)> check;
};

class FeedAccepts : public ::testing::TestWithParam<Accepted> {};

TEST_P(FeedAccepts, Parses) {
  const auto& c = GetParam();
  auto f = parse_feed(c.body);
  // ASSERT leaves the test on failure, which matters because the next line dereferences the
  // result.
  ASSERT_TRUE(f.ok()) << f.error();
  c.check(*f);
}

// This is what a dropped features section reads as. The plain flags are false, while in_app_calls
// and schedule_days_max are absent, not false or zero.
const Features kAllFlagsOff{};

// A repeated key inside a lenient section takes the later value, while one in the feed itself or
// in a session is refused. The value of an unknown key is passed over without the nesting limit,
// so 5000 arrays are fine there, whereas under features 126 is the most that still falls back
// quietly.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeedAccepts,
    ::testing::Values(
        Accepted{"trailing_whitespace", "{\"v\": 3} \t\r\n\n  ", [](const Feed& f) { EXPECT_EQ(f.v, 3u); }},
        Accepted{"repeated_key_inside_lenient_section_later_wins", R"({"features": {"doubts": true, "doubts": false}})",
                 [](const Feed& f) { EXPECT_FALSE(f.features.doubts); }},
        Accepted{"nulls_of_optional_members",
                 R"({"call": null, "fee_status": null, "cursor": null, "min_version": null, "server_time": null,
                     "next_poll_seconds": null})",
                 [](const Feed& f) {
                   EXPECT_FALSE(f.call);
                   EXPECT_FALSE(f.fee_status);
                   EXPECT_FALSE(f.cursor);
                   EXPECT_FALSE(f.min_version);
                   EXPECT_FALSE(f.server_time);
                   EXPECT_FALSE(f.next_poll_seconds);
                 }},
        Accepted{"session_null_teacher_and_child", R"({"sessions": [{"key": "k", "teacher": null, "child": null}]})",
                 [](const Feed& f) {
                   // The size is asserted first because indexing an empty list would be undefined
                   // behaviour.
                   ASSERT_EQ(f.sessions.size(), 1u);
                   EXPECT_EQ(f.sessions[0].key, "k");
                   EXPECT_FALSE(f.sessions[0].teacher);
                   EXPECT_FALSE(f.sessions[0].child);
                 }},
        // One bad flag drops the whole section, good flags included.
        Accepted{"features_with_a_wrong_type_falls_back_whole", R"({"features": {"devices_api": true, "doubts": "yes"}})",
                 [](const Feed& f) { EXPECT_EQ(f.features, kAllFlagsOff); }},
        Accepted{"features_null_in_app_calls_keeps_section", R"({"features": {"in_app_calls": null, "emergency": true}})",
                 [](const Feed& f) {
                   EXPECT_FALSE(f.features.in_app_calls);
                   // Null is a legal value for the optional in_app_calls, so the section survives
                   // and the flag beside it is still read.
                   EXPECT_TRUE(f.features.emergency);
                 }},
        Accepted{"features_null", R"({"features": null})", [](const Feed& f) { EXPECT_EQ(f.features, kAllFlagsOff); }},
        Accepted{"features_empty_array", R"({"features": []})", [](const Feed& f) { EXPECT_EQ(f.features, kAllFlagsOff); }},
        Accepted{"features_string", R"({"features": "all"})", [](const Feed& f) { EXPECT_EQ(f.features, kAllFlagsOff); }},
        Accepted{"schedule_one_bad_row_drops_all_rows",
                 R"({"schedule": [{"key": "good", "title": "A"}, {"key": 5}], "v": 1})",
                 [](const Feed& f) {
                   // The good first row is lost together with the bad second one. v stands after
                   // the section, so reading it as 1 shows that the reader moved past the whole
                   // bad value.
                   EXPECT_FALSE(f.schedule);
                   EXPECT_EQ(f.v, 1u);
                 }},
        Accepted{"attendance_null_marks_drops_section", R"({"attendance": {"days": 7, "marks": null}})",
                 [](const Feed& f) { EXPECT_FALSE(f.attendance); }},
        Accepted{"attendance_without_marks", R"({"attendance": {"days": 7}})",
                 [](const Feed& f) {
                   // Absent marks read as an empty list, unlike the null marks in the case before,
                   // which drop the section.
                   ASSERT_TRUE(f.attendance);
                   EXPECT_EQ(f.attendance->days, 7u);
                   EXPECT_TRUE(f.attendance->marks.empty());
                 }},
        Accepted{"attendance_bad_mark_time_drops_section",
                 R"({"attendance": {"days": 7, "marks": [{"key": "k", "starts_at": "yesterday"}]}})",
                 [](const Feed& f) { EXPECT_FALSE(f.attendance); }},
        Accepted{"doubts_only_open", R"({"doubts": {"open": 1}})",
                 [](const Feed& f) {
                   ASSERT_TRUE(f.doubts);
                   // The count that was not sent reads as 0 and the time stays empty; neither
                   // spoils the section.
                   EXPECT_EQ(*f.doubts, (DoubtCounts{1, 0, std::nullopt}));
                 }},
        Accepted{"doubts_negative_count_drops_section", R"({"doubts": {"open": -1}})",
                 [](const Feed& f) { EXPECT_FALSE(f.doubts); }},
        // 127 containers open at once, counting the Feed object itself.
        Accepted{"features_at_the_nesting_limit_falls_back", "{\"features\": " + nested_arrays(126) + "}",
                 [](const Feed& f) { EXPECT_EQ(f.features, kAllFlagsOff); }},
        Accepted{"unknown_key_is_skipped_whatever_its_depth", "{\"extra\": " + nested_arrays(5000) + ", \"v\": 4}",
                 [](const Feed& f) { EXPECT_EQ(f.v, 4u); }},
        Accepted{"positional_feed", "[1]",
                 [](const Feed& f) {
                   Feed expected;
                   // Array items go to the members in declared order and v is the first, so "[1]"
                   // means the same as {"v": 1}. Members past the end of the array take their
                   // defaults.
                   expected.v = 1;
                   EXPECT_EQ(f, expected);
                 }},
        Accepted{"positional_call", R"({"call": [7, "ringing", "audio", "Mr Khan"]})",
                 [](const Feed& f) {
                   ASSERT_TRUE(f.call);
                   // The four items fill id, status, media and from; the two optionals after them
                   // stay empty.
                   EXPECT_EQ(*f.call, (Call{7, "ringing", "audio", "Mr Khan", std::nullopt, std::nullopt}));
                 }},
        Accepted{"keys_differing_in_case_are_unknown",
                 R"({"V": "x", "Rotate": null, "USER": 5, "sessions": [{"Key": 1, "RING": null}]})",
                 [](const Feed& f) {
                   // The values are ones the real members would refuse, such as text for v or null
                   // for rotate. A match that ignored case would therefore fail the whole feed
                   // instead of slipping by.
                   EXPECT_EQ(f.v, 0u);
                   ASSERT_EQ(f.sessions.size(), 1u);
                   EXPECT_EQ(f.sessions[0], Session{});
                 }},
        Accepted{"status_texts_carried_as_sent", R"({"user": {"role": "STUDENT "}, "call": {"status": "Ringing"}})",
                 [](const Feed& f) {
                   // The trailing blank and the capitals survive: nothing is trimmed or folded on
                   // reading, so code that compares roles or statuses has to allow for that.
                   EXPECT_EQ(f.user.role, "STUDENT ");
                   EXPECT_EQ(f.call->status, "Ringing");
                 }},
        Accepted{"largest_u64_and_u32", R"({"v": 4294967295, "academy": {"id": 18446744073709551615}})",
                 [](const Feed& f) {
                   // These are 2^32 - 1 and 2^64 - 1. One more of either is refused in the other
                   // table.
                   EXPECT_EQ(f.v, 4294967295u);
                   EXPECT_EQ(f.academy.id, 18446744073709551615u);
                 }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FeedParse, TimeFormsOfOneInstantAgree) {
  const time::Instant expected = at("2026-03-01T09:30:15.5Z");
  // With offsets, 14:30 less 5:00 and 04:00 plus 5:30 both give 09:30 UTC. Small letters, a space
  // for the T, and an offset without a colon make no difference.
  for (const char* text : {"2026-03-01T09:30:15.5Z", "2026-03-01t09:30:15.500z", "2026-03-01 09:30:15.5 UTC",
                           "2026-03-01 09:30:15.5utc", "2026-03-01T14:30:15.5+05:00", "2026-03-01T04:00:15.5-0530"}) {
    auto f = parse_feed(std::string(R"({"server_time": ")") + text + "\"}");
    ASSERT_TRUE(f.ok()) << text << ": " << f.error();
    EXPECT_EQ(f->server_time, expected) << text;
  }
  // Without this, a parser that dropped the fraction would still pass the loop, as both sides
  // would lose it alike.
  EXPECT_EQ(expected.nanoseconds, 500'000'000);
}

struct Refused {
  const char* name;
  std::string body;
  std::string error;  // the whole text when it ends in a position, else a part of it
};

class FeedRefuses : public ::testing::TestWithParam<Refused> {};

// A row passes when three things hold: the error starts with the parse_feed prefix, contains the
// expected cause, and names a position somewhere.
TEST_P(FeedRefuses, FailsWholeFeed) {
  const auto& c = GetParam();
  auto f = parse_feed(c.body);
  ASSERT_FALSE(f.ok()) << c.name;
  // With a start position of 0, rfind can match nowhere but at the front, so this is a starts-with
  // test.
  EXPECT_EQ(f.error().rfind("feed parse: ", 0), 0u) << f.error();
  EXPECT_NE(f.error().find(c.error), std::string::npos) << f.error();
  EXPECT_NE(f.error().find(" at line "), std::string::npos) << f.error();
}

// The rows on lenient sections show where leniency ends: bad syntax, a number out of range such as
// 1e400, or too much nesting still fails the feed. doubts reaches 128 with just 126 arrays because
// the Feed object and its own object take a level each. The over-long positional feed has 17 items
// for 16 members. In time_as_number the column is that of the number's last digit, the 26th
// character.
INSTANTIATE_TEST_SUITE_P(
    Cases, FeedRefuses,
    ::testing::Values(
        Refused{"empty_body", "", "feed parse: EOF while parsing a value at line 1 column 0"},
        Refused{"byte_order_mark", "\xEF\xBB\xBF{}", "expected value"},
        Refused{"null_document", "null", "feed parse: invalid type: null, expected struct Feed at line 1 column 4"},
        Refused{"string_document", "\"feed\"", "invalid type: string \"feed\", expected struct Feed"},
        Refused{"number_document", " 5", "invalid type: integer `5`, expected struct Feed"},
        Refused{"text_after_feed", "{} x", "feed parse: trailing characters at line 1 column 4"},
        Refused{"second_feed_object", "{}\n{}", "feed parse: trailing characters at line 2 column 1"},
        Refused{"repeated_v", R"({"v": 1, "v": 1})", "duplicate field `v`"},
        Refused{"repeated_lenient_key", R"({"features": {}, "features": {}})", "duplicate field `features`"},
        Refused{"repeated_key_in_a_session", R"({"sessions": [{"key": "a", "key": "b"}]})", "duplicate field `key`"},
        Refused{"v_negative", R"({"v": -1})", "invalid value: integer `-1`, expected u32"},
        Refused{"v_too_large", R"({"v": 4294967296})", "invalid value: integer `4294967296`, expected u32"},
        Refused{"v_with_fraction", R"({"v": 1.0})", "invalid type: floating point `1.0`, expected u32"},
        Refused{"v_with_exponent", R"({"v": 1e0})", "expected u32"},
        Refused{"v_as_string", R"({"v": "1"})", "invalid type: string \"1\", expected u32"},
        Refused{"id_beyond_u64", R"({"academy": {"id": 18446744073709551616}})", "expected u64"},
        Refused{"null_user", R"({"user": null})", "invalid type: null, expected struct User"},
        Refused{"null_academy", R"({"academy": null})", "invalid type: null, expected struct Academy"},
        Refused{"null_sessions", R"({"sessions": null})", "invalid type: null, expected a sequence"},
        Refused{"null_alerts", R"({"alerts": null})", "invalid type: null, expected a sequence"},
        Refused{"null_rotate", R"({"rotate": null})", "invalid type: null, expected a boolean"},
        Refused{"rotate_as_number", R"({"rotate": 1})", "invalid type: integer `1`, expected a boolean"},
        Refused{"session_null_ring", R"({"sessions": [{"ring": null}]})", "expected a boolean"},
        Refused{"session_null_title", R"({"sessions": [{"title": null}]})", "invalid type: null, expected a string"},
        Refused{"session_null_status", R"({"sessions": [{}, {"status": null}]})", "expected a string"},
        Refused{"session_not_a_record", R"({"sessions": ["c1"]})", "expected struct Session"},
        Refused{"alert_numeric_id", R"({"alerts": [{"id": 5}]})", "invalid type: integer `5`, expected a string"},
        Refused{"call_string_id", R"({"call": {"id": "7"}})", "invalid type: string \"7\", expected u64"},
        Refused{"time_as_number", R"({"server_time": 1794312000})",
                "feed parse: invalid type: integer `1794312000`, expected an RFC 3339 formatted date and time string at "
                "line 1 column 26"},
        Refused{"time_without_zone", R"({"server_time": "2026-11-10T10:42:00"})", "premature end of input"},
        Refused{"date_alone", R"({"call": {"expires_at": "2026-11-10"}})", "premature end of input"},
        Refused{"empty_time", R"({"sessions": [{"starts_at": ""}]})", "premature end of input"},
        Refused{"time_offset_of_a_day", R"({"server_time": "2026-11-10T10:42:00+24:00"})", "out of range"},
        Refused{"time_with_trailing_text", R"({"server_time": "2026-11-10T10:42:00Z x"})", "trailing input"},
        Refused{"positional_child_too_long", R"({"sessions": [{"child": [1, "Zara", 3]}]})", "trailing characters"},
        Refused{"positional_feed_too_long", "[0,null,{},{},null,false,null,[],[],null,null,null,null,null,null,null,0]",
                "trailing characters"},
        Refused{"unclosed_string_in_lenient_section", R"({"schedule": [{"key": "a}]})", "EOF while parsing a string"},
        Refused{"trailing_comma_in_lenient_section", R"({"features": {"doubts": true,}})", "trailing comma"},
        Refused{"huge_number_in_lenient_section", R"({"doubts": {"open": 1e400}})", "number out of range"},
        Refused{"trailing_comma", R"({"v": 1,})", "trailing comma"},
        Refused{"control_character_in_string", "{\"cursor\": \"a\tb\"}", "control character"},
        Refused{"invalid_escape", R"({"cursor": "a\qb"})", "invalid escape"},
        Refused{"invalid_utf8_in_string", "{\"cursor\": \"\xC3\x28\"}", "invalid unicode code point"},
        Refused{"invalid_utf8_in_skipped_value", "{\"x\": \"\xFF\"}", "invalid unicode code point"},
        Refused{"lone_surrogate_escape", R"({"cursor": "\ud800"})", "lone leading surrogate"},
        Refused{"end_inside_document", R"({"sessions": [)", "EOF while parsing a list"},
        // 128 containers open at once: the Feed object and 127 arrays.
        Refused{"features_past_the_nesting_limit", "{\"features\": " + nested_arrays(127) + "}",
                "recursion limit exceeded"},
        Refused{"doubts_past_the_nesting_limit", "{\"doubts\": {\"x\": " + nested_arrays(126) + "}}",
                "recursion limit exceeded"}),
    [](const auto& p) { return std::string(p.param.name); });

// Here the feed is one member of a larger document, so read_feed must start at a reader already
// standing on the value and leave it usable for what follows.
TEST(FeedParse, ReadFeedStopsAfterTheValueAndKeepsThePosition) {
  const char* doc = "{\"etag\": \"x\",\n \"feed\": {\"v\": 9, \"rotate\": true} , \"after\": 1}";
  json::Reader r(doc);
  ASSERT_TRUE(r.begin_object());
  bool more = false;
  std::string_view key;
  ASSERT_TRUE(r.next_key(more, key));
  // Passes over the etag value so that the next key found is "feed".
  ASSERT_TRUE(r.skip_value());
  ASSERT_TRUE(r.next_key(more, key));
  ASSERT_EQ(key, "feed");
  auto f = read_feed(r);
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(f->v, 9u);
  EXPECT_TRUE(f->rotate);
  // Finding "after" shows that read_feed consumed its own closing brace but left the rest of the
  // outer object alone.
  ASSERT_TRUE(r.next_key(more, key));
  EXPECT_EQ(key, "after");

  json::Reader bad("{\"feed\":\n  {\"rotate\": 0}}");
  ASSERT_TRUE(bad.begin_object());
  ASSERT_TRUE(bad.next_key(more, key));
  auto e = read_feed(bad);
  ASSERT_FALSE(e.ok());
  // The position is counted in the outer text: on its second line, two blanks, the brace, the
  // quoted key, the colon and a blank put the 0 in column 14. Unlike the errors of parse_feed,
  // this one carries no "feed parse: " prefix.
  EXPECT_EQ(e.error(), "invalid type: integer `0`, expected a boolean at line 2 column 14");
}

// An indent of -1 writes a single line, while the default used further down indents by two spaces.
// Absent optionals are written as null and not left out, so adding a member to a record changes
// this expected text too.
TEST(FeedWrite, DeclaredOrderWithEveryMember) {
  EXPECT_EQ(to_json(Feed{}, -1),
            R"({"v":0,"server_time":null,"academy":{"id":0,"name":"","tz":null},)"
            R"("user":{"id":0,"role":"","display_name":""},"next_poll_seconds":null,"rotate":false,)"
            R"("min_version":null,"sessions":[],"alerts":[],"call":null,"fee_status":null,"cursor":null,)"
            R"("features":{"in_app_calls":null,"doubts":false,"devices_api":false,"emergency":false,)"
            R"("attendance_marks":false,"schedule_days_max":null},"attendance":null,"schedule":null,"doubts":null})");

  Feed f = full_feed();
  const std::string text = to_json(f);
  // Member order inside sub-records, times in UTC with a fraction only when there is one.
  EXPECT_NE(text.find(R"("key": "c78-20261110T1200Z",
      "class_id": null,
      "session_id": null,
      "title": "Fiqh",
      "starts_at": null,)"),
            std::string::npos)
      << text;
  // The stored 250,000,000 nanoseconds come out as three digits, not nine.
  EXPECT_NE(text.find(R"("ends_at": "2026-11-10T11:45:00.250Z")"), std::string::npos);
  // kFull gave this time as 10:40 at +05:00; the writer has just the instant and prints it in UTC.
  EXPECT_NE(text.find(R"("created_at": "2026-11-10T05:40:00Z")"), std::string::npos);
  EXPECT_NE(text.find(R"("marks": [
      {
        "key": "c77-20261103T1100Z",
        "class_id": 77,
        "child_id": 9,
        "starts_at": "2026-11-03T11:00:00Z",
        "status": "late"
      }
    ])"),
            std::string::npos)
      << text;

  auto back = parse_feed(text);
  // The round trip depends on the reader taking null for the optionals that the writer spells out,
  // such as the class_id of the second session.
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, f);
}

// A caller's name the academy could not give (null, or not text at all) is no name: the call
// and the classes beside it are read, not the whole feed thrown away with them. A name given
// as text is carried as sent, blanks included (the card cleans it).
TEST(FeedParse, CallerNameThatIsNoTextIsNoName) {
  const struct {
    const char* label;
    const char* from;  // the member's JSON
    std::string want;
  } cases[] = {
      {"null", "null", ""},
      {"number", "42", ""},
      {"object", R"({"name": "Front desk"})", ""},
      {"array", R"(["Front desk"])", ""},
      {"false", "false", ""},
      {"blank text", R"("   ")", "   "},
      {"line break and tab", R"("\n\t")", "\n\t"},
      {"a name", R"("Front desk")", "Front desk"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The session stands before the call and v after it, so the checks below can see that reading
    // went well on both sides of the odd name.
    const std::string body = std::string(R"({"sessions": [{"key": "c7", "title": "Algebra", "ring": true,
        "starts_at": "2026-11-10T11:00:00Z", "action": "join", "open_path": "/classroom/7"}],
        "call": {"id": 7, "status": "ringing", "media": "audio", "from": )") + c.from +
                             R"(, "accept_path": "/calls/7/accept"}, "v": 2})";
    auto text = parse_feed(body);
    ASSERT_TRUE(text.ok()) << text.error();
    // The same body goes the second way, from text to a generic tree and from there to a Feed,
    // because the rule for names must hold on both routes.
    auto tree = json::parse_value(body);
    ASSERT_TRUE(tree.ok()) << tree.error();
    auto from_tree = json::from_value<Feed>(*tree);
    ASSERT_TRUE(from_tree.ok()) << from_tree.error();
    EXPECT_EQ(*from_tree, *text) << "the tree reader agrees";
    ASSERT_TRUE(text->call);
    // An unusable name leaves the other members of the call intact, accept_path after it included.
    EXPECT_EQ(*text->call, (Call{7, "ringing", "audio", c.want, std::nullopt, "/calls/7/accept"}));
    ASSERT_EQ(text->sessions.size(), 1u);
    EXPECT_TRUE(text->sessions[0].ring);
    EXPECT_EQ(text->sessions[0].open_path, "/classroom/7");
    EXPECT_EQ(text->v, 2u) << "what follows the call is read too";
  }
  // The positional form of a call takes the same rule; a repeated name is still refused.
  auto positional = parse_feed(R"({"call": [7, "ringing", "audio", null, null, "/calls/7/accept"]})");
  ASSERT_TRUE(positional.ok()) << positional.error();
  // The fourth item is the name; its null reads as empty text, just as in the object form.
  EXPECT_EQ(positional->call->from, "");
  // The leniency covers the value of the name, not its key: a second "from" is a duplicate
  // whatever it holds, and the feed fails.
  EXPECT_FALSE(parse_feed(R"({"call": {"from": "A", "from": null}})").ok());
  // Other texts of a call keep their rules: null is refused where nothing else is optional.
  EXPECT_FALSE(parse_feed(R"({"call": {"status": null}})").ok());
}

// Holds the tree route to the same full_feed() record as the text route, so the two cannot drift
// apart unnoticed on the members kFull fills in.
TEST(FeedTree, TreeAndTextReadTheSameFeed) {
  auto tree = json::parse_value(kFull);
  ASSERT_TRUE(tree.ok()) << tree.error();
  auto f = json::from_value<Feed>(*tree);
  ASSERT_TRUE(f.ok()) << f.error();
  EXPECT_EQ(*f, full_feed());
}

// The conversions come in pairs. The *_from_value functions report why a value is refused; the
// lenient_* ones turn the same refusal into a fallback, Features{} for features and no value for
// the other sections.
TEST(FeedTree, SectionConversionsGiveRecordOrError) {
  // LaterWins lets the texts below repeat a key, which the doubts case with two "open" members
  // needs.
  auto value = [](const char* text) { return json::parse_value(text, json::Duplicates::LaterWins).value(); };

  auto features = features_from_value(value(R"({"doubts": true, "schedule_days_max": 7})"));
  ASSERT_TRUE(features.ok()) << features.error();
  // The flag that was not sent is nullopt, not false; the plain flags that were not sent are
  // false.
  EXPECT_EQ(*features, (Features{std::nullopt, true, false, false, false, 7}));
  auto bad_features = features_from_value(value(R"({"devices_api": true, "doubts": "yes"})"));
  ASSERT_FALSE(bad_features.ok());
  // Compared as a whole: an error from the tree route has no line and column, unlike one from the
  // text readers.
  EXPECT_EQ(bad_features.error(), "invalid type: string \"yes\", expected a boolean");
  // devices_api was good and true, but it falls back along with the bad flag beside it.
  EXPECT_EQ(lenient_features(value(R"({"devices_api": true, "doubts": "yes"})")), Features{});
  EXPECT_EQ(lenient_features(value("null")), Features{});

  auto rows = schedule_rows_from_value(value(R"([{"key": "a"}, ["b", 3]])"));
  ASSERT_TRUE(rows.ok()) << rows.error();
  ASSERT_EQ(rows->size(), 2u);
  // The second row is in array form, "b" for key and 3 for class_id; object and array rows may be
  // mixed in one list.
  EXPECT_EQ((*rows)[1].class_id, 3u);
  auto bad_rows = schedule_rows_from_value(value(R"([{"key": "a"}, {"class_id": "3"}])"));
  ASSERT_FALSE(bad_rows.ok());
  EXPECT_EQ(bad_rows.error(), "invalid type: string \"3\", expected u64");
  // One bad row means no schedule at all, not a shorter list.
  EXPECT_FALSE(lenient_schedule(value(R"([{"key": "a"}, {"class_id": "3"}])")));
  EXPECT_FALSE(lenient_schedule(value("null")));
  auto long_row = schedule_rows_from_value(value(R"([["k", 1, "t", null, null, "s", 7]])"));
  ASSERT_FALSE(long_row.ok());
  // A row has six members, so the seventh item is too many. The tree route reports the count,
  // where the text reader says "trailing characters" for an over-long array.
  EXPECT_EQ(long_row.error(), "invalid length 7, expected fewer elements in array");

  auto doubts = doubt_counts_from_value(value(R"({"open": 1, "open": 4})"));
  ASSERT_TRUE(doubts.ok());
  EXPECT_EQ(doubts->open, 4u);
  auto bad_doubts = doubt_counts_from_value(value(R"({"latest_at": 5})"));
  ASSERT_FALSE(bad_doubts.ok());
  EXPECT_EQ(bad_doubts.error(), "invalid type: integer `5`, expected an RFC 3339 formatted date and time string");
  EXPECT_FALSE(lenient_doubts(value(R"({"latest_at": "soon"})")));

  auto attendance = attendance_from_value(value(R"({"days": 7})"));
  ASSERT_TRUE(attendance.ok());
  EXPECT_EQ(*attendance, (AttendanceBlock{7, {}}));
  // Null is refused for marks although leaving them out, as just above, gives an empty list.
  EXPECT_FALSE(attendance_from_value(value(R"({"days": 7, "marks": null})")).ok());
  EXPECT_FALSE(lenient_attendance(value(R"({"days": 7, "marks": null})")));
  EXPECT_EQ(lenient_attendance(value(R"({"days": 7})")), (AttendanceBlock{7, {}}));
}

TEST(FeedTree, LenientReadFailsOnlyOnBrokenText) {
  // Starts with non-default values throughout, so ending equal to Features{} proves that the
  // fallback overwrites what was there before.
  Features features{true, true, true, true, true, 3};
  json::Reader ok(R"({"doubts": 1})");
  // True means that the text was well formed and the reader can go on, not that the section was
  // usable: the 1 is no boolean and the flags were reset.
  ASSERT_TRUE(read_lenient(ok, features));
  EXPECT_EQ(features, Features{});

  std::optional<ScheduleRows> rows;
  json::Reader good(R"([{"key": "k", "key": "later"}])");
  ASSERT_TRUE(read_lenient(good, rows));
  ASSERT_TRUE(rows);
  // The repeated key is no error here; the later value replaces the first, as it does for the
  // lenient sections of a whole feed.
  EXPECT_EQ(rows->at(0).key, "later");

  std::optional<DoubtCounts> doubts;
  json::Reader broken(R"({"open": 1)");
  // The closing brace is absent, so there is no complete value to pass over and no fallback is
  // possible. The call returns false and the reader keeps the reason, with column 10 being the
  // last character of the text.
  EXPECT_FALSE(read_lenient(broken, doubts));
  EXPECT_EQ(broken.error(), "EOF while parsing an object at line 1 column 10");
}

}  // namespace
}  // namespace ql::feed
