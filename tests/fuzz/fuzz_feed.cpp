// Arbitrary bytes as a feed answer. Nothing may crash; every text of a parsed feed and every
// error text must be valid UTF-8; a parsed feed written back must read back to the same feed;
// and where the bytes also read as a tree, the tree conversion must agree with the text reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/feed/feed.h"
#include "core/feed/feed_rebase.h"
#include "core/json/reader.h"
#include "core/text/utf8.h"

namespace {

void check(bool ok) {
  if (!ok) std::abort();
}

void text(const std::string& s) { check(ql::text::is_valid_utf8(s)); }
void text(const std::optional<std::string>& s) {
  if (s) text(*s);
}

void check_texts(const ql::feed::Feed& f) {
  text(f.academy.name);
  text(f.academy.tz);
  text(f.user.role);
  text(f.user.display_name);
  text(f.min_version);
  text(f.cursor);
  for (const auto& s : f.sessions) {
    for (const auto* t : {&s.key, &s.title, &s.status}) text(*t);
    for (const auto* t : {&s.teacher, &s.action, &s.open_path, &s.join_path}) text(*t);
    if (s.child) text(s.child->first_name);
  }
  for (const auto& a : f.alerts) {
    for (const auto* t : {&a.id, &a.type, &a.severity, &a.title, &a.body}) text(*t);
    text(a.open_path);
  }
  if (f.call) {
    for (const auto* t : {&f.call->status, &f.call->media, &f.call->from}) text(*t);
    text(f.call->accept_path);
  }
  if (f.fee_status) {
    text(f.fee_status->state);
    text(f.fee_status->pay_on_web_path);
  }
  if (f.attendance) {
    for (const auto& m : f.attendance->marks) {
      text(m.key);
      text(m.status);
    }
  }
  if (f.schedule) {
    for (const auto& r : *f.schedule) {
      for (const auto* t : {&r.key, &r.title, &r.status}) text(*t);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  auto feed = ql::feed::parse_feed(bytes);
  if (!feed.ok()) {
    text(feed.error());
  } else {
    check_texts(*feed);
    const std::string written = ql::feed::to_json(*feed);
    text(written);
    auto again = ql::feed::parse_feed(written);
    check(again.ok() && *again == *feed);
  }

  auto tree = ql::json::parse_value(bytes);
  if (tree.ok()) {
    auto converted = ql::json::from_value<ql::feed::Feed>(*tree);
    if (converted.ok()) check_texts(*converted);
    else text(converted.error());
    // No duplicate keys and within the budget everywhere: both readers must reach one verdict.
    if (feed.ok()) check(converted.ok() && *converted == *feed);
    if (converted.ok() && !feed.ok()) check(false);
    ql::feed::rebase_feed_times(*tree, ql::time::Instant{1794312000, 123456789});
  }
  return 0;
}
