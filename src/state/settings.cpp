/*
 * Reads settings from text or command arguments, forces values into their allowed sets, and writes
 * the record held in AppState to disk. Both readers fill a record that starts as the defaults and
 * return either that record or an error; normalising is a separate step that neither calls. Both
 * save functions go through one helper while holding the settings lock, and it leaves the file
 * alone while a demo role is set. The last two functions move the person's record aside and back
 * around the demo.
 */
#include "src/state/settings.h"

#include <array>
#include <utility>

#include "core/ids/ids.h"
#include "core/text/utf8.h"
#include "src/state/app_state.h"
#include "src/state/json_tree.h"
#include "src/state/state_files.h"

namespace ql::state {

namespace {

// A text outside its allowed words takes the fallback; comparisons are exact, case included.
template <std::size_t N>
void keep_one_of(std::string& text, const std::array<std::string_view, N>& allowed) {
  for (auto word : allowed) {
    if (text == word) return;
  }
  // The first word of each list is the fallback, so the order of the arrays in normalize_settings
  // matters: a theme of "Dark" matches nothing and becomes "system".
  text = std::string(allowed[0]);
}

void cut_to(std::string& text, std::size_t bytes) {
  if (text.size() > bytes) text = std::string(text::cut_bytes(text, bytes));
}

}  // namespace

Settings default_settings() { return Settings{}; }

std::optional<std::size_t> settings_field_index(std::string_view key) {
  const auto& d = json::description<Settings>();
  std::size_t i = d.index_of(key);
  // index_of answers the record's size for an unknown key, so with 21 members 0 to 20 are
  // positions and 21 means none.
  if (i == d.size) return std::nullopt;
  return i;
}

Result<Settings> settings_from_text(std::string_view bytes) {
  json::Reader r(bytes);
  Settings out = default_settings();
  // finish is asked only after the record was read, so text after a complete record is still an
  // error and the filled record is dropped.
  if (!json::read_into(r, out) || !r.finish()) return err(r.error());
  return out;
}

std::string settings_to_text(const Settings& settings) { return json::to_json(settings); }

Settings load_settings_file(const std::filesystem::path& data_dir) {
  auto bytes = read_small_file(data_dir / kSettingsFileName);
  if (!bytes) return default_settings();
  auto parsed = settings_from_text(*bytes);
  if (!parsed) return default_settings();
  return std::move(parsed).value();
}

Result<Settings> read_settings_arg(const nlohmann::json& args) {
  const nlohmann::json* value = nullptr;
  if (args.is_object()) {
    auto it = args.find("settings");
    // A "settings" member that is null still counts as present: it goes on to the converter
    // instead of giving the missing-key error.
    if (it != args.end()) value = &*it;
  }
  if (!value) return err("command save_settings missing required key settings");
  auto invalid = [](const std::string& why) {
    return err("invalid argument `settings` of command `save_settings`: " + why);
  };
  auto tree = tree_from_json(*value);
  if (!tree) return invalid(tree.error());
  Settings out = default_settings();
  std::string e;
  if (!json::Codec<Settings>{}.convert(*tree, out, e)) return invalid(e);
  return out;
}

Settings normalize_settings(Settings s) {
  keep_one_of(s.lang, std::array<std::string_view, 2>{"en", "ur"});
  keep_one_of(s.theme, std::array<std::string_view, 3>{"system", "light", "dark"});
  keep_one_of(s.style, std::array<std::string_view, 2>{"soft", "classic"});
  keep_one_of(s.soft_palette, std::array<std::string_view, 1>{"sand"});
  keep_one_of(s.ringtone, std::array<std::string_view, 3>{"ringtone", "ring-soft", "ring-calm"});
  keep_one_of(s.low_bandwidth, std::array<std::string_view, 3>{"auto", "always", "off"});
  // The type is unsigned, so only the top needs a check: 200 becomes 100.
  if (s.ring_volume > kMaxRingVolume) s.ring_volume = kMaxRingVolume;
  // Each end of the quiet time is judged alone: an unreadable start becomes "22:00" while a valid
  // end of "06:30" stays.
  const Quiet defaults;
  if (!ids::parse_clock_time(s.quiet.start)) s.quiet.start = defaults.start;
  if (!ids::parse_clock_time(s.quiet.end)) s.quiet.end = defaults.end;
  cut_to(s.devices.camera, kDeviceIdBytes);
  cut_to(s.devices.mic, kDeviceIdBytes);
  cut_to(s.devices.speaker, kDeviceIdBytes);
  s.device_check = normalize_device_checks(std::move(s.device_check));
  return s;
}

namespace {

// Under the settings' lock: demo mode keeps the real record aside before its role is set, and
// leaving puts it back before the role goes, so an example's record never lands.
void write_unless_demo(AppState& state, const Settings& settings) {
  if (state.demo_role.copy()) return;
  (void)json::write_file_atomic(state.data_dir() / kSettingsFileName, settings_to_text(settings));
}

}  // namespace

void save_settings_file(AppState& state) {
  auto settings = state.settings.lock();
  write_unless_demo(state, *settings);
}

bool save_page_settings(AppState& state, Settings settings, bool made_in_demo) {
  auto current = state.settings.lock();
  // Asked in the same lock period as the write: a record the example made that arrives after
  // the example ended is the example's, not the person's.
  if (made_in_demo && !state.demo_role.copy()) return false;
  *current = std::move(settings);
  // True means the record was taken into memory; a failed or skipped write does not change the
  // answer.
  write_unless_demo(state, *current);
  return true;
}

void keep_settings_outside_demo(AppState& state) {
  const Settings own = state.settings.copy();
  state.settings_outside_demo.with([&](std::optional<Settings>& kept) {
    // Only the first call stores. On a later role change the current settings may already be the
    // example's, and storing them would lose the person's own.
    if (!kept) kept = own;
  });
}

bool restore_settings_after_demo(AppState& state) {
  // Taking the record out and emptying the slot is one step, so a second call finds nothing and
  // leaves the settings alone. Only memory is restored here; no file is written.
  std::optional<Settings> kept = state.settings_outside_demo.exchange(std::nullopt);
  if (!kept) return false;
  state.settings.set(std::move(*kept));
  return true;
}

}  // namespace ql::state
