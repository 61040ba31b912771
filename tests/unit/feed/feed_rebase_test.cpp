/*
 * Checks the step that moves the times in a parsed feed tree so that server_time lands on a given
 * now and the other times keep their distance from it. A test parses JSON text, changes that tree
 * in place and compares it with a second parsed tree. The shift is taken from server_time on the
 * root object before fields are moved; without a readable one the tree stays as it was.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/feed/feed_rebase.h"
#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/time/rfc3339.h"

namespace ql::feed {
namespace {

json::Value tree(const char* text) { return json::parse_value(text).value(); }
time::Instant at(const char* text) { return time::parse_rfc3339(text).value(); }

// A field moves when its name is server_time or ends in lowercase "_at" and its value is a
// readable time string. So a bare "_at" moves, while "Created_AT", "title" and "open_path" stay
// although they hold times. Numbers, null, true and "soon" stay too, and an object under a time
// name is still searched.
const char* kExample = R"({
  "server_time": "2026-11-10T10:42:00Z",
  "_at": "2026-11-10T10:00:00Z",
  "Created_AT": "2026-11-10T10:00:00Z",
  "sessions": [
    {"key": "c1", "title": "2026-11-10T11:00:00Z", "open_path": "2026-11-10T11:00:00Z",
     "starts_at": "2026-11-10T11:00:00Z", "ends_at": "2026-11-10T11:45:00Z"},
    {"starts_at": "2026-11-10 16:00:00+05:00", "ends_at": "soon"}
  ],
  "call": {"expires_at": "2026-11-10T10:42:48Z", "accept_path": "/calls/1"},
  "alerts": [{"created_at": "2026-11-10T10:40:00.750Z", "nested": {"server_time": "2026-11-10T10:42:00Z"}}],
  "doubts": {"latest_at": "2026-11-09T08:00:00Z", "open": 1},
  "extra": {"expires_at": 1794312000, "ends_at": null, "starts_at": true, "created_at": {"deeper_at": "2026-11-10T10:00:00Z"}}
})";

TEST(FeedRebase, EveryTimeMovesByNowMinusServerTime) {
  json::Value t = tree(kExample);
  // Delta: one day, 21 h 18 min 30.9 s; written times drop the fraction.
  rebase_feed_times(t, time::Instant{at("2026-11-12T08:00:30Z").seconds, 900'000'000});
  // "16:00:00+05:00" is 11:00 UTC, so it ends at 08:18:30Z like its neighbour and is written back
  // in UTC. For created_at, 10:40:00.750 plus the delta gives 07:58:31.65, cut to 07:58:31.
  const json::Value expected = tree(R"({
  "server_time": "2026-11-12T08:00:30Z",
  "_at": "2026-11-12T07:18:30Z",
  "Created_AT": "2026-11-10T10:00:00Z",
  "sessions": [
    {"key": "c1", "title": "2026-11-10T11:00:00Z", "open_path": "2026-11-10T11:00:00Z",
     "starts_at": "2026-11-12T08:18:30Z", "ends_at": "2026-11-12T09:03:30Z"},
    {"starts_at": "2026-11-12T08:18:30Z", "ends_at": "soon"}
  ],
  "call": {"expires_at": "2026-11-12T08:01:18Z", "accept_path": "/calls/1"},
  "alerts": [{"created_at": "2026-11-12T07:58:31Z", "nested": {"server_time": "2026-11-12T08:00:30Z"}}],
  "doubts": {"latest_at": "2026-11-11T05:18:30Z", "open": 1},
  "extra": {"expires_at": 1794312000, "ends_at": null, "starts_at": true, "created_at": {"deeper_at": "2026-11-12T07:18:30Z"}}
})");
  EXPECT_EQ(t, expected) << json::dump(t, 2);
}

TEST(FeedRebase, NowBeforeServerTimeMovesTimesBack) {
  json::Value t = tree(R"({"server_time": "2026-11-10T10:42:00Z", "sessions": [{"starts_at": "2026-11-10T11:00:00.5Z"}]})");
  // The delta is exactly minus one day, yet 11:00:00.5 still loses its half second, because a
  // moved time is written in whole seconds.
  rebase_feed_times(t, at("2026-11-09T10:42:00Z"));
  EXPECT_EQ(t, tree(R"({"server_time": "2026-11-09T10:42:00Z", "sessions": [{"starts_at": "2026-11-09T11:00:00Z"}]})"));
}

TEST(FeedRebase, FractionsAddUpBeforeTheCut) {
  // 0.6 s + 0.6 s crosses a second: the cut comes after the sum, not before.
  json::Value t = tree(R"({"server_time": "2026-01-01T00:00:00Z", "x_at": "2026-01-01T00:00:10.6Z"})");
  // The delta is one day and 0.6 s, so 10.6 becomes 11.2 and is written as 11. Cutting either part
  // first would give 10.
  rebase_feed_times(t, time::Instant{at("2026-01-02T00:00:00Z").seconds, 600'000'000});
  EXPECT_EQ(t, tree(R"({"server_time": "2026-01-02T00:00:00Z", "x_at": "2026-01-02T00:00:11Z"})"));
}

TEST(FeedRebase, TreesWithoutAUsableServerTimeStayUnchanged) {
  const time::Instant now = at("2026-11-12T08:00:30Z");
  // The cases in turn: no server_time, a number, a word, a date without a time, one nested below
  // the root, an array as root, and a bare string as root.
  for (const char* text : {R"({"starts_at": "2026-11-10T11:00:00Z"})",
                           R"({"server_time": 1794312000, "starts_at": "2026-11-10T11:00:00Z"})",
                           R"({"server_time": "yesterday", "starts_at": "2026-11-10T11:00:00Z"})",
                           R"({"server_time": "2026-11-10", "starts_at": "2026-11-10T11:00:00Z"})",
                           R"({"nested": {"server_time": "2026-11-10T10:42:00Z"}, "starts_at": "2026-11-10T11:00:00Z"})",
                           R"([{"server_time": "2026-11-10T10:42:00Z", "starts_at": "2026-11-10T11:00:00Z"}])",
                           R"("2026-11-10T10:42:00Z")"}) {
    json::Value t = tree(text);
    rebase_feed_times(t, now);
    EXPECT_EQ(t, tree(text)) << text;
  }
}

TEST(FeedRebase, ResultsStopAtTheEndsOfTheRange) {
  json::Value t = tree(R"({"server_time": "2026-01-01T00:00:00Z", "a_at": "9999-06-01T00:00:00Z", "b_at": "0001-01-01T00:00:00Z"})");
  rebase_feed_times(t, at("9000-01-01T00:00:00Z"));
  EXPECT_EQ(t.find("a_at")->as_string(), "9999-12-31T23:59:59Z");
  // The first argument is the new now and the second the old one, so this shift is almost 9999
  // years back. The rebase above left b_at near the year 6975, so it would pass year 0 and stops
  // there.
  shift_time_fields(t, time_shift(at("0000-01-01T00:00:00Z"), at("9999-12-31T00:00:00Z")));
  EXPECT_EQ(t.find("b_at")->as_string(), "0000-01-01T00:00:00Z");
}

}  // namespace
}  // namespace ql::feed
