#pragma once
// The academy server's desktop feed in memory, and its one JSON form.
//
// Each record is described once (core/json/record.h); that description drives the text reader
// (parse_feed, read_feed), the tree conversions and the declared-order writer, so the feed
// answer, the feed cache and the example feeds are read by the same rules.
//
// Reading forgives what is missing and refuses what is wrong: every key may be absent and
// takes its default, unknown keys are skipped, but a wrong type, a null where nothing is
// optional, a repeated key or bad JSON fails the whole feed. The four sections the server adds
// later (features, attendance, schedule, doubts) are lenient: a section that does not convert
// falls back whole instead of failing the feed, so an older program survives a newer server.
// A call's caller name is lenient too: a `from` that is null or not text is no name (the card
// names the academy instead), never the loss of the feed and of the classes in it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/value.h"
#include "core/result.h"
#include "core/time/instant.h"
#include "core/time/time_json.h"

namespace ql::feed {

using time::Instant;

struct Academy {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> tz;
  bool operator==(const Academy&) const = default;
};
inline auto describe(json::Tag<Academy>) {
  using json::field;
  return json::record<Academy>("Academy", field("id", &Academy::id), field("name", &Academy::name),
                               field("tz", &Academy::tz));
}

struct User {
  std::uint64_t id = 0;
  std::string role;
  std::string display_name;
  bool operator==(const User&) const = default;
};
inline auto describe(json::Tag<User>) {
  using json::field;
  return json::record<User>("User", field("id", &User::id), field("role", &User::role),
                            field("display_name", &User::display_name));
}

struct Child {
  std::uint64_t id = 0;
  std::string first_name;
  bool operator==(const Child&) const = default;
};
inline auto describe(json::Tag<Child>) {
  using json::field;
  return json::record<Child>("Child", field("id", &Child::id), field("first_name", &Child::first_name));
}

// One occurrence of a class.
struct Session {
  std::string key;
  std::optional<std::uint64_t> class_id;
  std::optional<std::uint64_t> session_id;
  std::string title;
  std::optional<Instant> starts_at;
  std::optional<Instant> ends_at;
  std::string status;
  std::optional<std::string> teacher;
  std::optional<Child> child;
  std::optional<std::string> action;
  bool ring = false;
  std::optional<std::string> open_path;
  std::optional<std::string> join_path;
  bool operator==(const Session&) const = default;
};
inline auto describe(json::Tag<Session>) {
  using json::field;
  return json::record<Session>(
      "Session", field("key", &Session::key), field("class_id", &Session::class_id),
      field("session_id", &Session::session_id), field("title", &Session::title),
      field("starts_at", &Session::starts_at), field("ends_at", &Session::ends_at), field("status", &Session::status),
      field("teacher", &Session::teacher), field("child", &Session::child), field("action", &Session::action),
      field("ring", &Session::ring), field("open_path", &Session::open_path), field("join_path", &Session::join_path));
}

struct Alert {
  std::string id;  // text, unlike the numeric identifiers elsewhere
  std::string type;
  std::string severity;
  std::string title;
  std::string body;
  std::optional<Instant> created_at;
  std::optional<std::string> open_path;
  std::optional<std::uint64_t> emergency_id;
  bool operator==(const Alert&) const = default;
};
inline auto describe(json::Tag<Alert>) {
  using json::field;
  return json::record<Alert>("Alert", field("id", &Alert::id), field("type", &Alert::type),
                             field("severity", &Alert::severity), field("title", &Alert::title),
                             field("body", &Alert::body), field("created_at", &Alert::created_at),
                             field("open_path", &Alert::open_path), field("emergency_id", &Alert::emergency_id));
}

// An incoming call from the academy.
struct Call {
  std::uint64_t id = 0;
  std::string status;
  std::string media;
  std::string from;
  std::optional<Instant> expires_at;
  std::optional<std::string> accept_path;
  bool operator==(const Call&) const = default;
};
inline auto describe(json::Tag<Call>) {
  using json::field;
  return json::record<Call>("Call", field("id", &Call::id), field("status", &Call::status),
                            field("media", &Call::media), field("from", &Call::from).lenient(),
                            field("expires_at", &Call::expires_at), field("accept_path", &Call::accept_path));
}

struct FeeStatus {
  std::string state;
  std::optional<std::string> pay_on_web_path;
  bool operator==(const FeeStatus&) const = default;
};
inline auto describe(json::Tag<FeeStatus>) {
  using json::field;
  return json::record<FeeStatus>("FeeStatus", field("state", &FeeStatus::state),
                                 field("pay_on_web_path", &FeeStatus::pay_on_web_path));
}

struct Features {
  std::optional<bool> in_app_calls;  // true, false, or not stated
  bool doubts = false;
  bool devices_api = false;
  bool emergency = false;
  bool attendance_marks = false;
  std::optional<std::uint32_t> schedule_days_max;
  bool operator==(const Features&) const = default;
};
inline auto describe(json::Tag<Features>) {
  using json::field;
  return json::record<Features>("Features", field("in_app_calls", &Features::in_app_calls),
                                field("doubts", &Features::doubts), field("devices_api", &Features::devices_api),
                                field("emergency", &Features::emergency),
                                field("attendance_marks", &Features::attendance_marks),
                                field("schedule_days_max", &Features::schedule_days_max));
}

struct AttendanceMark {
  std::string key;
  std::optional<std::uint64_t> class_id;
  std::optional<std::uint64_t> child_id;
  std::optional<Instant> starts_at;
  std::string status;
  bool operator==(const AttendanceMark&) const = default;
};
inline auto describe(json::Tag<AttendanceMark>) {
  using json::field;
  return json::record<AttendanceMark>("AttendanceMark", field("key", &AttendanceMark::key),
                                      field("class_id", &AttendanceMark::class_id),
                                      field("child_id", &AttendanceMark::child_id),
                                      field("starts_at", &AttendanceMark::starts_at),
                                      field("status", &AttendanceMark::status));
}

struct AttendanceBlock {
  std::uint32_t days = 0;
  std::vector<AttendanceMark> marks;
  bool operator==(const AttendanceBlock&) const = default;
};
inline auto describe(json::Tag<AttendanceBlock>) {
  using json::field;
  return json::record<AttendanceBlock>("AttendanceBlock", field("days", &AttendanceBlock::days),
                                       field("marks", &AttendanceBlock::marks));
}

struct ScheduleRow {
  std::string key;
  std::optional<std::uint64_t> class_id;
  std::string title;
  std::optional<Instant> starts_at;
  std::optional<Instant> ends_at;
  std::string status;
  bool operator==(const ScheduleRow&) const = default;
};
inline auto describe(json::Tag<ScheduleRow>) {
  using json::field;
  return json::record<ScheduleRow>("ScheduleRow", field("key", &ScheduleRow::key),
                                   field("class_id", &ScheduleRow::class_id), field("title", &ScheduleRow::title),
                                   field("starts_at", &ScheduleRow::starts_at),
                                   field("ends_at", &ScheduleRow::ends_at), field("status", &ScheduleRow::status));
}

struct DoubtCounts {
  std::uint32_t open = 0;
  std::uint32_t answered_unseen = 0;
  std::optional<Instant> latest_at;
  bool operator==(const DoubtCounts&) const = default;
};
inline auto describe(json::Tag<DoubtCounts>) {
  using json::field;
  return json::record<DoubtCounts>("DoubtCounts", field("open", &DoubtCounts::open),
                                   field("answered_unseen", &DoubtCounts::answered_unseen),
                                   field("latest_at", &DoubtCounts::latest_at));
}

using ScheduleRows = std::vector<ScheduleRow>;

// The lenient sections' kind: read as a plain tree (a repeated key keeps its later value),
// converted by the section's table, the fallback when that conversion fails anywhere.
// Features falls back to its defaults, the other three to none.
template <class M>
using LenientSection = json::LenientCodec<M, json::Codec<M>>;
template <class M>
LenientSection<M> lenient_section() {
  return {json::Codec<M>{}, M{}};
}

struct Feed {
  std::uint32_t v = 0;
  std::optional<Instant> server_time;
  Academy academy;
  User user;
  std::optional<std::uint64_t> next_poll_seconds;
  bool rotate = false;
  std::optional<std::string> min_version;
  std::vector<Session> sessions;
  std::vector<Alert> alerts;
  std::optional<Call> call;
  std::optional<FeeStatus> fee_status;
  std::optional<std::string> cursor;
  Features features;
  std::optional<AttendanceBlock> attendance;
  std::optional<ScheduleRows> schedule;
  std::optional<DoubtCounts> doubts;
  bool operator==(const Feed&) const = default;
};
inline auto describe(json::Tag<Feed>) {
  using json::field;
  return json::record<Feed>(
      "Feed", field("v", &Feed::v), field("server_time", &Feed::server_time), field("academy", &Feed::academy),
      field("user", &Feed::user), field("next_poll_seconds", &Feed::next_poll_seconds),
      field("rotate", &Feed::rotate), field("min_version", &Feed::min_version), field("sessions", &Feed::sessions),
      field("alerts", &Feed::alerts), field("call", &Feed::call), field("fee_status", &Feed::fee_status),
      field("cursor", &Feed::cursor), field("features", &Feed::features, lenient_section<Features>()),
      field("attendance", &Feed::attendance, lenient_section<std::optional<AttendanceBlock>>()),
      field("schedule", &Feed::schedule, lenient_section<std::optional<ScheduleRows>>()),
      field("doubts", &Feed::doubts, lenient_section<std::optional<DoubtCounts>>()));
}

// ---- text ------------------------------------------------------------------------------

// A whole feed answer: the Feed value, then only whitespace. On failure the text is
// "feed parse: <reader's description> at line L column C".
Result<Feed> parse_feed(std::string_view bytes);

// One Feed value from a reader positioned at it (no end-of-input rule), for a feed stored
// inside another document. The error is the reader's, with its position.
Result<Feed> read_feed(json::Reader& r);

// ---- trees -----------------------------------------------------------------------------

// The lenient sections from an already parsed value, by the same tables; the record or the
// conversion error (no position: a tree has none).
Result<Features> features_from_value(const json::Value& v);
Result<ScheduleRows> schedule_rows_from_value(const json::Value& v);
Result<DoubtCounts> doubt_counts_from_value(const json::Value& v);
Result<AttendanceBlock> attendance_from_value(const json::Value& v);

// The lenient rule on a tree: the converted section, or its fallback (null included).
Features lenient_features(const json::Value& v);
std::optional<AttendanceBlock> lenient_attendance(const json::Value& v);
std::optional<ScheduleRows> lenient_schedule(const json::Value& v);
std::optional<DoubtCounts> lenient_doubts(const json::Value& v);

// The lenient rule on text: reads one value (false only when the text itself fails: syntax,
// nesting budget; the error stays in the reader), then converts it or gives the fallback.
bool read_lenient(json::Reader& r, Features& out);
bool read_lenient(json::Reader& r, std::optional<AttendanceBlock>& out);
bool read_lenient(json::Reader& r, std::optional<ScheduleRows>& out);
bool read_lenient(json::Reader& r, std::optional<DoubtCounts>& out);

// ---- writing ---------------------------------------------------------------------------

// Every member in declared order with the server's keys, absent optionals as null, times in
// UTC RFC 3339; what parse_feed reads back to the same Feed.
json::Ordered to_ordered_json(const Feed& feed);
std::string to_json(const Feed& feed, int indent = 2);

}  // namespace ql::feed
