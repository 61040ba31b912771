#pragma once
// The install record: this installation's identity towards the academy server and the
// credential store, its pairing and the server-reported status. The secrets of a paired
// installation never go into install.json; they live in the credential store.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/time/instant.h"
#include "core/time/time_json.h"

namespace ql::state {

class AppState;

inline constexpr std::string_view kInstallFileName = "install.json";
// New identifiers name the platform: "lin-" and 28 random token characters.
inline constexpr std::string_view kInstallIdPrefix = "lin-";
inline constexpr std::size_t kInstallIdRandomChars = 28;
inline constexpr std::size_t kMinInstallIdBytes = 8;
inline constexpr std::size_t kMaxInstallIdBytes = 64;

struct Install {
  std::string install_id;
  bool paired = false;
  std::string device_name;
  std::string device_id;
  std::string academy_name;
  std::optional<time::Instant> paired_at;
  // "ok", "signed_out", "academy_unavailable", "not_enabled", "update_required"; empty before the
  // first report.
  std::string status;
  std::optional<std::string> min_version;
  std::optional<time::Instant> disabled_until;

  friend bool operator==(const Install&, const Install&) = default;
};
inline auto describe(json::Tag<Install>) {
  using json::field;
  return json::record<Install>(
      "Install", field("installId", &Install::install_id), field("paired", &Install::paired),
      field("deviceName", &Install::device_name), field("deviceId", &Install::device_id),
      field("academyName", &Install::academy_name), field("pairedAt", &Install::paired_at),
      field("status", &Install::status), field("minVersion", &Install::min_version),
      field("disabledUntil", &Install::disabled_until));
}

// 8 to 64 bytes, each an ASCII letter, digit, "-" or "_".
bool is_valid_install_id(std::string_view id);
// "lin-" followed by 28 characters of the random token alphabet. Stops the program when the
// OS random source fails.
std::string new_install_id();

std::string install_to_text(const Install& install);

struct LoadedInstall {
  Install install;
  bool renewed_id = false;  // the identifier was made here and the record already written
};

// Reads <data_dir>/install.json (a missing or faulty file is the default record) and applies
// the identifier rule: an invalid identifier is replaced by a new one and the record, with
// every other member as read, is written at once.
LoadedInstall load_install(const std::filesystem::path& data_dir);

// Serialises, writes <target stem>.tmp and renames it over the target; failures are dropped
// and leave the old file as it was.
void write_install_json(const std::filesystem::path& target, const Install& install);

// Writes the install member of the state while holding its lock.
void save_install(AppState& state);

}  // namespace ql::state
