/*
 * Gives the feed's readers, converters and writers their plain function signatures on top of the
 * json templates. Strict conversions hand back the error, while lenient ones always produce a
 * value, and both take their field rules from the describe tables in the header. Feed text goes
 * through a json::Reader, already parsed sections through a json::Value.
 */
#include "core/feed/feed.h"

#include <utility>

namespace ql::feed {

namespace {

template <class T>
Result<T> convert_strict(const json::Value& v) {
  return json::from_value<T>(v);
}

template <class M>
M convert_lenient(const json::Value& v) {
  M out{};
  std::string ignored;
  // The error text is dropped and the outcome not examined, because out ends up holding either the
  // section or its fallback.
  lenient_section<M>().convert(v, out, ignored);
  return out;
}

template <class M>
bool read_lenient_section(json::Reader& r, M& out) {
  // Clears what the caller's object held before, so no values from an earlier read linger.
  out = M{};
  return lenient_section<M>().read(r, out);
}

}  // namespace

Result<Feed> read_feed(json::Reader& r) { return json::read<Feed>(r); }

Result<Feed> parse_feed(std::string_view bytes) {
  json::Reader r(bytes);
  Feed feed;
  // finish() runs only after a successful read and refuses anything but whitespace after the
  // value.
  if (!json::read_into(r, feed) || !r.finish()) return err("feed parse: " + r.error());
  return feed;
}

Result<Features> features_from_value(const json::Value& v) { return convert_strict<Features>(v); }
Result<ScheduleRows> schedule_rows_from_value(const json::Value& v) { return convert_strict<ScheduleRows>(v); }
Result<DoubtCounts> doubt_counts_from_value(const json::Value& v) { return convert_strict<DoubtCounts>(v); }
Result<AttendanceBlock> attendance_from_value(const json::Value& v) { return convert_strict<AttendanceBlock>(v); }

Features lenient_features(const json::Value& v) { return convert_lenient<Features>(v); }
std::optional<AttendanceBlock> lenient_attendance(const json::Value& v) {
  // Here M is the optional itself, so the fallback M{} is an empty optional, distinct from a block
  // with no marks.
  return convert_lenient<std::optional<AttendanceBlock>>(v);
}
std::optional<ScheduleRows> lenient_schedule(const json::Value& v) {
  return convert_lenient<std::optional<ScheduleRows>>(v);
}
std::optional<DoubtCounts> lenient_doubts(const json::Value& v) {
  return convert_lenient<std::optional<DoubtCounts>>(v);
}

bool read_lenient(json::Reader& r, Features& out) { return read_lenient_section(r, out); }
bool read_lenient(json::Reader& r, std::optional<AttendanceBlock>& out) { return read_lenient_section(r, out); }
bool read_lenient(json::Reader& r, std::optional<ScheduleRows>& out) { return read_lenient_section(r, out); }
bool read_lenient(json::Reader& r, std::optional<DoubtCounts>& out) { return read_lenient_section(r, out); }

json::Ordered to_ordered_json(const Feed& feed) { return json::to_ordered_json(feed); }

std::string to_json(const Feed& feed, int indent) { return json::to_json(feed, indent); }

}  // namespace ql::feed
