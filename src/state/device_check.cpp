/*
 * Reads, bounds and names the values of device-check records. Both readers go through the one
 * record description and apply no limits themselves, so a list just read can still hold overlong
 * texts or too many records until normalize_device_checks has run over it. Everything works on the
 * caller's data, with no shared state.
 */
#include "src/state/device_check.h"

#include <utility>

#include "core/text/utf8.h"

namespace ql::state {

namespace {

void cut_to(std::string& text, std::size_t bytes) {
  if (text.size() > bytes) text = std::string(text::cut_bytes(text, bytes));
}

}  // namespace

std::optional<NetQuality> parse_net_quality(std::string_view text) {
  if (text == "good") return NetQuality::Good;
  if (text == "ok") return NetQuality::Ok;
  if (text == "weak") return NetQuality::Weak;
  return std::nullopt;
}

std::string_view net_quality_word(NetQuality q) {
  switch (q) {
    case NetQuality::Good: return "good";
    case NetQuality::Ok: return "ok";
    case NetQuality::Weak: return "weak";
  }
  return "";
}

std::optional<std::size_t> device_check_field_index(std::string_view key) {
  const auto& d = json::description<DeviceCheckRecord>();
  // index_of answers an unknown key with the member count, one past the last valid index.
  std::size_t i = d.index_of(key);
  if (i == d.size) return std::nullopt;
  return i;
}

bool read_device_checks(json::Reader& r, DeviceChecks& out) { return json::read_into(r, out); }

Result<DeviceChecks> device_checks_from_value(const json::Value& v) { return json::from_value<DeviceChecks>(v); }

DeviceCheckRecord normalize_device_check(DeviceCheckRecord record) {
  if (record.skip_count > kMaxSkipCount) record.skip_count = kMaxSkipCount;
  if (record.checked_at) cut_to(*record.checked_at, kCheckedAtBytes);
  cut_to(record.prompted_for, kShortTextBytes);
  cut_to(record.camera, kDeviceIdBytes);
  cut_to(record.mic, kDeviceIdBytes);
  cut_to(record.speaker, kDeviceIdBytes);
  cut_to(record.sys_cpu, kShortTextBytes);
  cut_to(record.sys_os, kShortTextBytes);
  // The match is exact, so "Good" is cleared just as an unknown word is.
  if (!record.sys_quality.empty() && !parse_net_quality(record.sys_quality)) record.sys_quality.clear();
  return record;
}

DeviceChecks normalize_device_checks(DeviceChecks list) {
  for (auto& r : list) r = normalize_device_check(std::move(r));
  // With 11 records the first 3 go and the fourth to eleventh stay. The size check is needed
  // because a shorter list would put the end of the erased range before its beginning.
  if (list.size() > kMaxDeviceChecks) {
    list.erase(list.begin(), list.end() - static_cast<std::ptrdiff_t>(kMaxDeviceChecks));
  }
  return list;
}

}  // namespace ql::state
