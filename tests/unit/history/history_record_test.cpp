/*
 * Checks the JSON form in which a history is stored and read back. Writing is compared character
 * by character, so member names, their order, the indentation and the form of times are all fixed
 * here; a change to any of them changes the stored format. Reading is more forgiving about what is
 * absent or extra, but strict about types, as the table of texts shows.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/history/history.h"
#include "core/json/record.h"
#include "core/time/rfc3339.h"

namespace ql::history {
namespace {

Instant at(const char* rfc3339) { return *time::parse_rfc3339(rfc3339); }

TEST(HistoryRecordTest, EmptyHistoryText) { EXPECT_EQ(json::to_json(History{}), "{\n  \"items\": []\n}"); }

TEST(HistoryRecordTest, WritesMembersInDeclaredOrderWithNulls) {
  Item full;
  full.key = "c5-20250101T0900Z-s7";
  full.class_id = 5;
  // The largest 64-bit value. It would lose digits if it went through a double on the way out or
  // back.
  full.session_id = 18446744073709551615ull;
  full.title = "Maths \"A\"";
  full.teacher = "Noor";
  full.child_id = 7;
  full.child_name = "Ali";
  full.starts_at = at("2025-01-01T09:00:00Z");
  // A fraction is written with three digits, so .5 becomes .500, while whole seconds get none. The
  // +00:00 offset of the join below becomes Z.
  full.ends_at = at("2025-01-01T09:45:00.5Z");
  full.status = "ended";
  full.action = "join";
  full.joined_at = at("2025-01-01T08:59:00+00:00");
  full.server_status = "present";
  // Shows the two kinds of empty member: key, title and status are plain strings and become "",
  // the others are optional and become null.
  Item bare;
  const std::string text = json::to_json(History{{full, bare}});
  EXPECT_EQ(text,
            "{\n"
            "  \"items\": [\n"
            "    {\n"
            "      \"key\": \"c5-20250101T0900Z-s7\",\n"
            "      \"classId\": 5,\n"
            "      \"sessionId\": 18446744073709551615,\n"
            "      \"title\": \"Maths \\\"A\\\"\",\n"
            "      \"teacher\": \"Noor\",\n"
            "      \"childId\": 7,\n"
            "      \"childName\": \"Ali\",\n"
            "      \"startsAt\": \"2025-01-01T09:00:00Z\",\n"
            "      \"endsAt\": \"2025-01-01T09:45:00.500Z\",\n"
            "      \"status\": \"ended\",\n"
            "      \"action\": \"join\",\n"
            "      \"joinedAt\": \"2025-01-01T08:59:00Z\",\n"
            "      \"serverStatus\": \"present\"\n"
            "    },\n"
            "    {\n"
            "      \"key\": \"\",\n"
            "      \"classId\": null,\n"
            "      \"sessionId\": null,\n"
            "      \"title\": \"\",\n"
            "      \"teacher\": null,\n"
            "      \"childId\": null,\n"
            "      \"childName\": null,\n"
            "      \"startsAt\": null,\n"
            "      \"endsAt\": null,\n"
            "      \"status\": \"\",\n"
            "      \"action\": null,\n"
            "      \"joinedAt\": null,\n"
            "      \"serverStatus\": null\n"
            "    }\n"
            "  ]\n"
            "}");
  Result<History> back = json::parse<History>(text);
  ASSERT_TRUE(back.ok()) << back.error();
  // Reading the text back gives equal items, so absent members and the full 64-bit number survive
  // the round trip.
  EXPECT_EQ(*back, (History{{full, bare}}));
}

TEST(HistoryRecordTest, ReadingRules) {
  // Absent members take their defaults and unknown ones are ignored, but a name given twice is
  // refused. Null is accepted for an optional member such as classId, not for title, status or
  // items. Numbers for ids must be whole and not negative, so even 1.0 fails. A time must be a
  // string with both date and time, and nothing may follow the closing brace.
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"{}", true},
      {"{\"items\": []}", true},
      {"{\"items\": [{\"key\": \"k\"}], \"other\": {\"x\": [1]}}", true},
      {"{\"items\": [{\"key\": \"k\", \"unknown\": 1, \"classId\": null}]}", true},
      {"{\"items\": [{\"startsAt\": \"2025-01-01 09:00:00 utc\"}]}", true},
      {"{\"items\": [{\"classId\": -1}]}", false},
      {"{\"items\": [{\"classId\": 1.0}]}", false},
      {"{\"items\": [{\"title\": 5}]}", false},
      {"{\"items\": [{\"title\": null}]}", false},
      {"{\"items\": [{\"status\": null}]}", false},
      {"{\"items\": [{\"key\": \"a\", \"key\": \"b\"}]}", false},
      {"{\"items\": [], \"items\": []}", false},
      {"{\"items\": null}", false},
      {"{\"items\": {}}", false},
      {"{\"items\": [{\"startsAt\": \"2025-01-01\"}]}", false},
      {"{\"items\": [{\"joinedAt\": 1735722000}]}", false},
      {"{} x", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(json::parse<History>(c.text).ok(), c.ok) << c.text;

  Result<History> h = json::parse<History>("{\"items\": [{\"key\": \"k\", \"startsAt\": \"2025-01-01T10:00:00+01:00\"}]}");
  ASSERT_TRUE(h.ok());
  ASSERT_EQ(h->items.size(), 1u);
  EXPECT_EQ(h->items[0].title, "");
  // 10:00 at +01:00 is 09:00 UTC, so the offset is resolved on reading.
  EXPECT_EQ(h->items[0].starts_at, at("2025-01-01T09:00:00Z"));
}

}  // namespace
}  // namespace ql::history
