/*
 * Converts in-memory trees and cache text into feed records by handing each to the JSON layer or
 * the feed's own reader, so no member rules are repeated here. Failures travel back as Result
 * errors, and only the two functions that take a reader advance a position in text.
 */
#include "src/state/feed_records.h"

#include <utility>

#include "core/json/record.h"

namespace ql::state {

Result<feed::Feed> feed_from_value(json::Value tree) {
  json::Value owned = std::move(tree);
  return json::from_value<feed::Feed>(owned);
}

Result<feed::Academy> academy_from_value(const json::Value& v) { return json::from_value<feed::Academy>(v); }
Result<feed::User> user_from_value(const json::Value& v) { return json::from_value<feed::User>(v); }
Result<std::optional<feed::Call>> call_from_value(const json::Value& v) {
  return json::from_value<std::optional<feed::Call>>(v);
}
Result<std::optional<feed::FeeStatus>> fee_status_from_value(const json::Value& v) {
  return json::from_value<std::optional<feed::FeeStatus>>(v);
}
Result<std::optional<feed::Child>> child_from_value(const json::Value& v) {
  return json::from_value<std::optional<feed::Child>>(v);
}
Result<std::vector<feed::Session>> session_from_value(const json::Value& v) {
  return json::from_value<std::vector<feed::Session>>(v);
}
Result<std::vector<feed::Alert>> alert_from_value(const json::Value& v) {
  return json::from_value<std::vector<feed::Alert>>(v);
}

Result<feed::ScheduleRows> read_schedule_rows(json::Reader& r) { return json::read<feed::ScheduleRows>(r); }

Result<std::optional<feed::Feed>> read_cache_feed(json::Reader& r) {
  // Among JSON values only null starts with n, so one character settles the choice. A misspelt
  // literal such as "nul" also comes this way and fails in read_null.
  if (r.peek() == 'n') {
    if (!r.read_null()) return err(r.error());
    return std::optional<feed::Feed>{};
  }
  auto f = feed::read_feed(r);
  if (!f.ok()) return std::move(f).take_error();
  return std::optional<feed::Feed>(std::move(*f));
}

}  // namespace ql::state
