#pragma once
// The user's local preferences and settings.json. The file and the save_settings argument are
// read by the same record description; a faulty file gives the defaults for every member,
// while a faulty argument is refused and changes nothing.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/record.h"
#include "core/result.h"
#include "src/state/device_check.h"

namespace ql::state {

class AppState;

inline constexpr std::string_view kSettingsFileName = "settings.json";

struct Quiet {
  bool enabled = true;
  std::string start = "22:00";
  std::string end = "07:00";
  friend bool operator==(const Quiet&, const Quiet&) = default;
};
inline auto describe(json::Tag<Quiet>) {
  using json::field;
  return json::record<Quiet>("Quiet", field("enabled", &Quiet::enabled), field("start", &Quiet::start),
                             field("end", &Quiet::end));
}

// The five notification switches.
struct Notify_ {
  bool class_call = true;
  bool reminder = true;
  bool calls = true;
  bool announcements = true;
  bool alerts = true;
  friend bool operator==(const Notify_&, const Notify_&) = default;
};
inline auto describe(json::Tag<Notify_>) {
  using json::field;
  return json::record<Notify_>("Notify_", field("classCall", &Notify_::class_call),
                               field("reminder", &Notify_::reminder), field("calls", &Notify_::calls),
                               field("announcements", &Notify_::announcements), field("alerts", &Notify_::alerts));
}

// Preferred devices by the identifiers the local interface knows them by; empty = none chosen.
struct Devices {
  std::string camera;
  std::string mic;
  std::string speaker;
  friend bool operator==(const Devices&, const Devices&) = default;
};
inline auto describe(json::Tag<Devices>) {
  using json::field;
  return json::record<Devices>("Devices", field("camera", &Devices::camera), field("mic", &Devices::mic),
                               field("speaker", &Devices::speaker));
}

struct Settings {
  std::string lang = "en";
  std::string theme = "system";
  std::string style = "soft";
  std::string soft_palette = "sand";
  bool reduce_motion = false;
  Quiet quiet;
  Notify_ notify;
  std::string ringtone = "ringtone";
  std::uint8_t ring_volume = 85;
  bool ring_again_live = true;
  bool join_camera_off = false;
  bool join_mic_muted = false;
  std::string low_bandwidth = "auto";
  bool keep_in_tray = true;
  bool onboarding_done = false;
  Devices devices;
  std::uint64_t child_id = 0;  // 0: no child chosen
  std::optional<bool> capture_protection;  // none: the automatic rule decides
  bool preview_features = false;
  DeviceChecks device_check;
  bool low_perf = false;

  friend bool operator==(const Settings&, const Settings&) = default;
};
inline auto describe(json::Tag<Settings>) {
  using json::field;
  using S = Settings;
  return json::record<S>(
      "Settings", field("lang", &S::lang), field("theme", &S::theme), field("style", &S::style),
      field("softPalette", &S::soft_palette), field("reduceMotion", &S::reduce_motion), field("quiet", &S::quiet),
      field("notify", &S::notify), field("ringtone", &S::ringtone), field("ringVolume", &S::ring_volume),
      field("ringAgainLive", &S::ring_again_live), field("joinCameraOff", &S::join_camera_off),
      field("joinMicMuted", &S::join_mic_muted), field("lowBandwidth", &S::low_bandwidth),
      field("keepInTray", &S::keep_in_tray), field("onboardingDone", &S::onboarding_done),
      field("devices", &S::devices), field("childId", &S::child_id),
      field("captureProtection", &S::capture_protection), field("previewFeatures", &S::preview_features),
      field("deviceCheck", &S::device_check), field("lowPerf", &S::low_perf));
}

inline constexpr std::uint8_t kMaxRingVolume = 100;

Settings default_settings();

// Position 0–20 of a member key, or nothing for a key the record does not have.
std::optional<std::size_t> settings_field_index(std::string_view key);

// settings.json's text as a record; any fault (bad UTF-8 or JSON, a repeated key, a wrong
// type, trailing text) is the reader's error.
Result<Settings> settings_from_text(std::string_view bytes);
// The file's pretty text: members in declared order, no line break after the final brace.
std::string settings_to_text(const Settings& settings);

// Reads <data_dir>/settings.json; never fails: a missing or faulty file gives the defaults.
// Not normalised (the caller does that).
Settings load_settings_file(const std::filesystem::path& data_dir);

// Reads the `settings` member of the save_settings arguments. Absent members take the
// defaults, not the current settings: the page always sends the whole record.
// Errors: "command save_settings missing required key settings", or
// "invalid argument `settings` of command `save_settings`: <reader's description>".
Result<Settings> read_settings_arg(const nlohmann::json& args);

Settings normalize_settings(Settings settings);

// Writes the settings member of the state to <data_dir>/settings.json through settings.tmp,
// holding the settings lock throughout. Failures are dropped. Nothing is written while demo
// mode is on: the example's choices (its user's device check among them) stay in memory.
void save_settings_file(AppState& state);

// The save_settings command's record: becomes the settings and is written as above, unless the
// page made it while the example ran (`made_in_demo`) and the example has ended since; then
// nothing changes and the answer is false.
bool save_page_settings(AppState& state, Settings settings, bool made_in_demo);

// Entering demo mode: the person's own settings are kept aside, once, however often the role
// changes. Leaving it: they come back in place of whatever the example changed; returns
// whether there was anything to put back.
void keep_settings_outside_demo(AppState& state);
bool restore_settings_after_demo(AppState& state);

}  // namespace ql::state
