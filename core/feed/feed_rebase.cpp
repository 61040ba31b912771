/*
 * Rewrites time strings inside a JSON tree in place by parsing the anchor at the root, deriving
 * one shift from it, and handing that to a recursive walk that picks members by name.
 */
#include "core/feed/feed_rebase.h"

#include <string_view>

#include "core/time/rfc3339.h"

namespace ql::feed {

namespace {

bool is_time_member(std::string_view name) { return name == "server_time" || name.ends_with("_at"); }

}  // namespace

TimeShift time_shift(time::Instant a, time::Instant b) {
  // The parts are subtracted without a borrow, so their signs may differ: 5.2 s − 3.7 s gives 2 s
  // and −500,000,000 ns.
  return {a.seconds - b.seconds, std::int64_t{a.nanoseconds} - b.nanoseconds};
}

void shift_time_fields(json::Value& value, TimeShift delta) {
  if (value.is_array()) {
    for (json::Value& element : value.as_array()) shift_time_fields(element, delta);
    return;
  }
  if (!value.is_object()) return;
  for (auto& [name, member] : value.as_object()) {
    if (is_time_member(name) && member.is_string()) {
      auto t = time::parse_rfc3339(member.as_string());
      if (t.ok()) {
        // Both parts stay within a few times the representable span, far from overflow;
        // from_unix normalises the nanoseconds and saturates at the ends of the range.
        const time::Instant moved = time::Instant::from_unix(t->seconds + delta.seconds, t->nanoseconds + delta.nanoseconds);
        member.as_string() = time::format_rfc3339(moved.whole_seconds());
        continue;
      }
    }
    // A string that failed to parse returns from this call at once, while an object or array under
    // a time name is still searched.
    shift_time_fields(member, delta);
  }
}

void rebase_feed_times(json::Value& tree, time::Instant now) {
  const json::Value* server_time = tree.find("server_time");
  if (server_time == nullptr || !server_time->is_string()) return;
  auto base = time::parse_rfc3339(server_time->as_string());
  if (!base.ok()) return;
  shift_time_fields(tree, time_shift(now, *base));
}

}  // namespace ql::feed
