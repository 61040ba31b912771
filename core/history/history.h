#pragma once
// The class history: the sessions the user (or each child of a parent) had, kept after they
// drop out of the server's feed so attendance, streaks and badges survive. Built from feed
// sessions, enriched by the server's attendance marks and by the moment the user joined a
// class from the program; 120 days and at most 600 items are kept.
//
// Pure rules over lists of items: no state, no I/O, any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/feed/feed.h"
#include "core/json/record.h"
#include "core/time/instant.h"
#include "core/time/time_json.h"

namespace ql::history {

using time::Instant;

// Decimal digits, optionally after one "+", that fit 64 bits (identifiers in keys and addresses).
std::optional<std::uint64_t> parse_u64(std::string_view s);

// One class session of the history. Member order and keys are those of history.json.
struct Item {
  std::string key;  // the feed session's key, or a key made for an attendance mark
  std::optional<std::uint64_t> class_id;
  std::optional<std::uint64_t> session_id;
  std::string title;
  std::optional<std::string> teacher;
  std::optional<std::uint64_t> child_id;
  std::optional<std::string> child_name;
  std::optional<Instant> starts_at;
  std::optional<Instant> ends_at;
  std::string status;  // the feed's session status; "ended" for an item made from a mark
  std::optional<std::string> action;
  std::optional<Instant> joined_at;  // set when the user opened the class in the program, never by the feed
  std::optional<std::string> server_status;  // "present", "late", "absent" or "excused"

  friend bool operator==(const Item&, const Item&) = default;
};
inline auto describe(json::Tag<Item>) {
  using json::field;
  return json::record<Item>("Item", field("key", &Item::key), field("classId", &Item::class_id),
                            field("sessionId", &Item::session_id), field("title", &Item::title),
                            field("teacher", &Item::teacher), field("childId", &Item::child_id),
                            field("childName", &Item::child_name), field("startsAt", &Item::starts_at),
                            field("endsAt", &Item::ends_at), field("status", &Item::status),
                            field("action", &Item::action), field("joinedAt", &Item::joined_at),
                            field("serverStatus", &Item::server_status));
}

// The content of history.json.
struct History {
  std::vector<Item> items;
  friend bool operator==(const History&, const History&) = default;
};
inline auto describe(json::Tag<History>) {
  return json::record<History>("History", json::field("items", &History::items));
}

inline constexpr std::int64_t kKeepSeconds = 10'368'000;  // 120 days
inline constexpr std::size_t kMaxItems = 600;
// A session without an end counts as one hour long.
inline constexpr std::int64_t kAssumedLengthSeconds = 3600;
inline constexpr std::int64_t kOnTimeGraceSeconds = 120;
inline constexpr std::size_t kRecentOutcomes = 14;

// ---- session keys ------------------------------------------------------------------------
// "c" + class id + "-" + start written yyyymmddTHHMMZ, optionally "-s" + the child's id on a
// parent's per-child session: c123-20261110T1100Z-s901.

struct SessionKey {
  std::uint64_t class_id = 0;
  Instant start;
  std::optional<std::uint64_t> student_id;
  friend bool operator==(const SessionKey&, const SessionKey&) = default;
};

// The parts of a key, or nothing when the text is not of the form.
std::optional<SessionKey> parse_session_key(std::string_view text);
// Exactly "%Y%m%dT%H%MZ" (seconds 0), or nothing.
std::optional<Instant> parse_compact_time(std::string_view text);
// "%Y%m%dT%H%MZ" of the instant; seconds and their fraction are dropped.
std::string format_compact_time(Instant t);
// The key text of the parts.
std::string format_session_key(const SessionKey& key);
// The key before its first "-s" (one class seen for several children), or the whole key.
std::string_view key_base(std::string_view key);

// ---- the list ----------------------------------------------------------------------------

// The session as an item; joined_at and server_status empty.
Item history_item_from_session(const feed::Session& session);

// Each session with a non-empty key replaces the first item of that key (keeping its
// joined_at and server_status) or is appended; then the feed's attendance marks are applied
// and the list pruned. Gives whether the list changed.
bool merge_feed_into_history(std::vector<Item>& items, const feed::Feed& feed, Instant now);

// Sets the server_status of the item each mark belongs to, or adds an "ended" item for a
// mark whose start is known. Marks other than present/late/absent/excused are skipped.
void merge_attendance_marks(std::vector<Item>& items, const std::vector<feed::AttendanceMark>& marks);

// Drops items without a start or that started 120 days ago or earlier, sorts by start
// (stable) and keeps the 600 latest.
void prune_history(std::vector<Item>& items, Instant now);

bool history_items_equal(const std::vector<Item>& a, const std::vector<Item>& b);
std::vector<Item> clone_history_items(const std::vector<Item>& items);

// ---- attendance and statistics -----------------------------------------------------------

enum class Outcome : std::uint8_t { Attended, Missed, Neutral };

Outcome attendance_outcome(const Item& item);

// The end (or start + 1 hour without one) lies strictly before now; an item with neither
// time is never over.
bool item_is_over(Instant now, const Item& item);

struct Badge {
  std::string id;
  std::string icon;
  std::uint32_t progress = 0;
  std::uint32_t goal = 0;
  bool earned = false;
  friend bool operator==(const Badge&, const Badge&) = default;
};

struct HistoryStats {
  std::vector<std::string> recent;  // the last 14 outcomes, oldest first: "a", "m" or "s"
  std::vector<Badge> badges;        // always the seven badges, in their fixed order
  std::uint32_t current = 0;
  std::uint32_t best = 0;
  std::uint32_t attended = 0;
  std::uint32_t finished = 0;
  bool from_server = false;
  friend bool operator==(const HistoryStats&, const HistoryStats&) = default;
};

// Statistics over the items that are over; with a child id only that child's items count.
HistoryStats compute_history_stats(const std::vector<Item>& items, std::optional<std::uint64_t> child_id,
                                   Instant now);

// ---- demo mode ---------------------------------------------------------------------------

// Twenty example items over the last twenty days built from the feed's sessions (one
// cancelled, one missed), with the feed itself merged in; empty for a feed without sessions.
std::vector<Item> demo_history(const feed::Feed& feed, Instant now);

}  // namespace ql::history
