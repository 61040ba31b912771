#pragma once
// The per-user results of the pre-class device check, kept inside the settings. The local
// interface builds and replaces the records; this side only reads, repairs, caps and writes them.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/value.h"
#include "core/result.h"

namespace ql::state {

struct DeviceCheckRecord {
  std::uint64_t user_id = 0;
  std::optional<std::string> checked_at;
  std::uint8_t skip_count = 0;
  std::string prompted_for;
  bool done = false;
  std::string camera;
  std::string mic;
  std::string speaker;
  bool camera_ok = false;
  bool mic_ok = false;
  bool speaker_ok = false;
  bool net_ok = false;
  std::string sys_quality;
  std::uint32_t sys_cores = 0;
  std::uint64_t sys_ram_mb = 0;
  std::string sys_cpu;
  std::string sys_os;
  std::uint64_t sys_disk_free_mb = 0;
  std::optional<bool> sys_hw_accel;
  bool low_perf = false;

  friend bool operator==(const DeviceCheckRecord&, const DeviceCheckRecord&) = default;
};
inline auto describe(json::Tag<DeviceCheckRecord>) {
  using json::field;
  using R = DeviceCheckRecord;
  return json::record<R>(
      "DeviceCheckRecord", field("userId", &R::user_id), field("checkedAt", &R::checked_at),
      field("skipCount", &R::skip_count), field("promptedFor", &R::prompted_for), field("done", &R::done),
      field("camera", &R::camera), field("mic", &R::mic), field("speaker", &R::speaker),
      field("cameraOk", &R::camera_ok), field("micOk", &R::mic_ok), field("speakerOk", &R::speaker_ok),
      field("netOk", &R::net_ok), field("sysQuality", &R::sys_quality), field("sysCores", &R::sys_cores),
      field("sysRamMb", &R::sys_ram_mb), field("sysCpu", &R::sys_cpu), field("sysOs", &R::sys_os),
      field("sysDiskFreeMb", &R::sys_disk_free_mb), field("sysHwAccel", &R::sys_hw_accel),
      field("lowPerf", &R::low_perf));
}

using DeviceChecks = std::vector<DeviceCheckRecord>;

inline constexpr std::size_t kMaxDeviceChecks = 8;
inline constexpr std::uint8_t kMaxSkipCount = 2;
inline constexpr std::size_t kCheckedAtBytes = 40;
inline constexpr std::size_t kShortTextBytes = 80;   // promptedFor, sysCpu, sysOs
inline constexpr std::size_t kDeviceIdBytes = 200;   // camera, mic, speaker

// The system-quality classes the system check reports.
enum class NetQuality : std::uint8_t { Good, Ok, Weak };

// "good", "ok" and "weak" exactly; anything else (another case, spaces) has no quality.
std::optional<NetQuality> parse_net_quality(std::string_view text);
std::string_view net_quality_word(NetQuality q);

// Position 0–19 of a member key, or nothing for a key the record does not have.
std::optional<std::size_t> device_check_field_index(std::string_view key);

// The list from a reader positioned at its value (settings.json); the error stays in the reader.
bool read_device_checks(json::Reader& r, DeviceChecks& out);
// The list from a parsed value (the save_settings argument); the error text without position.
Result<DeviceChecks> device_checks_from_value(const json::Value& v);

// Counts above 2 become 2, texts are cut to their byte limits on a character boundary and a
// quality that is no quality word becomes empty.
DeviceCheckRecord normalize_device_check(DeviceCheckRecord record);
// Every record normalised, then only the last 8 kept, in their order.
DeviceChecks normalize_device_checks(DeviceChecks list);

}  // namespace ql::state
