// settings.json: exact bytes of the default and a full record, the fault rules of the file
// (everything falls back to the defaults), the save_settings argument reader, normalisation
// and the saver's replace-by-rename.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/state/app_state.h"
#include "src/state/settings.h"
#include "unit/state/state_test_support.h"

namespace ql::state {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Checks the settings record along its whole path: to and from text, through settings.json, in
// from a save_settings argument, and through normalisation. This text and kFullText pin the exact
// bytes, while default_settings() and full_settings() are the matching records in memory. The two
// readers differ on a fault: loading the file falls back to the defaults, whereas the argument
// reader returns an error that says what was wrong. Normalisation is a separate step after
// reading, so a loaded record may still hold values out of range. The save tests set the record in
// an AppState first, because save_settings_file takes it from there.
constexpr std::string_view kDefaultText = R"({
  "lang": "en",
  "theme": "system",
  "style": "soft",
  "softPalette": "sand",
  "reduceMotion": false,
  "quiet": {
    "enabled": true,
    "start": "22:00",
    "end": "07:00"
  },
  "notify": {
    "classCall": true,
    "reminder": true,
    "calls": true,
    "announcements": true,
    "alerts": true
  },
  "ringtone": "ringtone",
  "ringVolume": 85,
  "ringAgainLive": true,
  "joinCameraOff": false,
  "joinMicMuted": false,
  "lowBandwidth": "auto",
  "keepInTray": true,
  "onboardingDone": false,
  "devices": {
    "camera": "",
    "mic": "",
    "speaker": ""
  },
  "childId": 0,
  "captureProtection": null,
  "previewFeatures": false,
  "deviceCheck": [],
  "lowPerf": false
})";

// Moves each member away from its default except soft_palette, which stays "sand", so a member
// dropped on the way to text or back makes the comparison fail. The device names hold a quote, a
// backslash and a two-byte character to exercise escaping, and child_id is the largest 64-bit
// unsigned value, which a signed or floating-point step would spoil.
Settings full_settings() {
  Settings s;
  s.lang = "ur";
  s.theme = "dark";
  s.style = "classic";
  s.reduce_motion = true;
  s.quiet = {false, "21:30", "06:15"};
  s.notify = {false, true, false, true, false};
  s.ringtone = "ring-calm";
  s.ring_volume = 40;
  s.ring_again_live = false;
  s.join_camera_off = true;
  s.join_mic_muted = true;
  s.low_bandwidth = "always";
  s.keep_in_tray = false;
  s.onboarding_done = true;
  s.devices = {"cam \"front\"", "mic\\1", "Lautsprecher \xC3\xBC"};
  s.child_id = 18446744073709551615ull;
  s.capture_protection = false;
  s.preview_features = true;
  DeviceCheckRecord r;
  r.user_id = 42;
  r.checked_at = "2026-03-01T10:00:00Z";
  r.skip_count = 1;
  r.prompted_for = "42:2026-02-01";
  r.done = true;
  r.camera = "c";
  r.mic = "m";
  r.speaker = "s";
  r.camera_ok = true;
  r.mic_ok = true;
  r.speaker_ok = false;
  r.net_ok = true;
  r.sys_quality = "weak";
  r.sys_cores = 4;
  r.sys_ram_mb = 8192;
  r.sys_cpu = "Intel\tCore";
  r.sys_os = "Debian GNU/Linux 12";
  r.sys_disk_free_mb = 1024;
  r.sys_hw_accel = true;
  r.low_perf = true;
  // The second, untouched record pins the written form of an empty one: checkedAt and sysHwAccel
  // become null, while the remaining members become zero, false or an empty string.
  s.device_check = {r, DeviceCheckRecord{}};
  s.low_perf = true;
  return s;
}

// The literal is split around the speaker name because "\xC3\xBC" is not turned into bytes inside
// a raw string. For the same reason "Intel\tCore" here is a backslash and a t, the JSON escape for
// the real tab that full_settings() puts in sys_cpu.
constexpr std::string_view kFullText = R"({
  "lang": "ur",
  "theme": "dark",
  "style": "classic",
  "softPalette": "sand",
  "reduceMotion": true,
  "quiet": {
    "enabled": false,
    "start": "21:30",
    "end": "06:15"
  },
  "notify": {
    "classCall": false,
    "reminder": true,
    "calls": false,
    "announcements": true,
    "alerts": false
  },
  "ringtone": "ring-calm",
  "ringVolume": 40,
  "ringAgainLive": false,
  "joinCameraOff": true,
  "joinMicMuted": true,
  "lowBandwidth": "always",
  "keepInTray": false,
  "onboardingDone": true,
  "devices": {
    "camera": "cam \"front\"",
    "mic": "mic\\1",
    "speaker": "Lautsprecher )" "\xC3\xBC" R"("
  },
  "childId": 18446744073709551615,
  "captureProtection": false,
  "previewFeatures": true,
  "deviceCheck": [
    {
      "userId": 42,
      "checkedAt": "2026-03-01T10:00:00Z",
      "skipCount": 1,
      "promptedFor": "42:2026-02-01",
      "done": true,
      "camera": "c",
      "mic": "m",
      "speaker": "s",
      "cameraOk": true,
      "micOk": true,
      "speakerOk": false,
      "netOk": true,
      "sysQuality": "weak",
      "sysCores": 4,
      "sysRamMb": 8192,
      "sysCpu": "Intel\tCore",
      "sysOs": "Debian GNU/Linux 12",
      "sysDiskFreeMb": 1024,
      "sysHwAccel": true,
      "lowPerf": true
    },
    {
      "userId": 0,
      "checkedAt": null,
      "skipCount": 0,
      "promptedFor": "",
      "done": false,
      "camera": "",
      "mic": "",
      "speaker": "",
      "cameraOk": false,
      "micOk": false,
      "speakerOk": false,
      "netOk": false,
      "sysQuality": "",
      "sysCores": 0,
      "sysRamMb": 0,
      "sysCpu": "",
      "sysOs": "",
      "sysDiskFreeMb": 0,
      "sysHwAccel": null,
      "lowPerf": false
    }
  ],
  "lowPerf": true
})";

// Both directions are compared, since a writer and a reader that shared the same mistake would
// still agree with each other. The fixed text catches that.
TEST(StateSettings, DefaultAndFullFormsAreTheExactFileBytes) {
  EXPECT_EQ(settings_to_text(default_settings()), kDefaultText);
  EXPECT_EQ(settings_to_text(full_settings()), kFullText);
  auto back = settings_from_text(kFullText);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full_settings());
  auto defaults = settings_from_text(kDefaultText);
  ASSERT_TRUE(defaults) << defaults.error();
  EXPECT_EQ(*defaults, default_settings());
}

// Positions count from 0 in the order of the file's members, so the 21 names run from "lang" at 0
// to "lowPerf" at 20. The positional array form uses this same order, and moving a member would
// shift the meaning of such arrays. Names match exactly, so neither other capitals nor the C++
// spelling is found.
TEST(StateSettings, FieldIndexFollowsTheTableOrder) {
  EXPECT_EQ(settings_field_index("lang"), 0u);
  EXPECT_EQ(settings_field_index("quiet"), 5u);
  EXPECT_EQ(settings_field_index("deviceCheck"), 19u);
  EXPECT_EQ(settings_field_index("lowPerf"), 20u);
  EXPECT_EQ(settings_field_index("LowPerf"), std::nullopt);
  EXPECT_EQ(settings_field_index("low_perf"), std::nullopt);
}

// Every one of these files loads as the defaults, whatever else it holds.
TEST(StateSettings, FaultyFilesGiveTheDefaultsForEveryMember) {
  // Most of these texts carry "lang": "ur", which differs from the default "en", so a reader that
  // kept the good members would be caught. Whole values such as 85.0 and 8.5e1 still fail, because
  // an integer member takes no fraction or exponent. Others sit one step past a limit: 256 for
  // skipCount, 4294967296 for sysCores, 18446744073709551616 for childId. The arrays hold one
  // value too many, 22 for the settings and 21 for a device check record of 20 members.
  const std::vector<std::string> faulty = {
      "",
      R"({"lang": "ur", "lang": "en"})",
      R"({"lang": "ur",})",
      "{\"lang\": \"ur\" // comment\n}",
      "\xEF\xBB\xBF{\"lang\": \"ur\"}",
      R"({"lang": "ur"} x)",
      R"({"lang": "ur"}{})",
      R"({"lang": "ur", "ringVolume": 300})",
      R"({"lang": "ur", "ringVolume": 85.0})",
      R"({"lang": "ur", "ringVolume": 8.5e1})",
      R"({"lang": "ur", "ringVolume": -1})",
      R"({"lang": "ur", "previewFeatures": null})",
      R"({"lang": "ur", "lang2": 1, "theme": null})",
      R"({"lang": "ur", "deviceCheck": null})",
      R"({"lang": "ur", "deviceCheck": {}})",
      R"({"lang": "ur", "deviceCheck": [{"skipCount": 256}]})",
      R"({"lang": "ur", "deviceCheck": [[0,null,0,"",false,"","","",false,false,false,false,"",0,0,"","",0,null,false,1]]})",
      R"({"lang": "ur", "deviceCheck": [{"userId": 1, "userId": 2}]})",
      R"({"lang": "ur", "deviceCheck": [{"sysCores": 4294967296}]})",
      R"({"lang": "ur", "childId": 18446744073709551616})",
      R"({"lang": "ur", "childId": -1})",
      R"({"lang": "ur", "quiet": {"enabled": null}})",
      R"({"lang": "ur", "quiet": [true, "22:00", "07:00", 1]})",
      R"({"lang": "ur", "notify": "on"})",
      R"({"lang": "ur", "devices": {"camera": 5}})",
      R"({"lang": "ur", "captureProtection": "yes"})",
      "{\"lang\": \"ur\", \"theme\": \"\xC3\x28\"}",
      R"({"lang": "\ud800"})",
      R"("settings")",
      R"(null)",
      R"(["ur","dark","soft","sand",false,{},{},"ringtone",85,true,false,false,"auto",true,false,{},0,null,false,[],false,1])",
  };
  TempDir dir;
  for (const auto& text : faulty) {
    SCOPED_TRACE(text);
    // The same text goes through both readers: parsing alone must report the fault, and loading
    // from disk must hide it behind the defaults.
    EXPECT_FALSE(settings_from_text(text));
    write_file(dir.path() / "settings.json", text);
    EXPECT_EQ(load_settings_file(dir.path()), default_settings());
    // The faulty file stays until the next save.
    EXPECT_EQ(read_file(dir.path() / "settings.json"), text);
  }
}

TEST(StateSettings, AcceptedFilesKeepWhatTheyHoldAndDefaultTheRest) {
  // The expect function edits a copy of the defaults, so each case names just the members its text
  // changes and the comparison covers all the others.
  struct Case {
    std::string text;
    std::function<void(Settings&)> expect;
  };
  // Unknown keys are skipped whatever they hold, and since names are case-sensitive "LANG": 5
  // counts as unknown and its number does no harm. An array may stop early: ["ur", "light"] sets
  // the first two members and leaves the other 19 at their defaults. Nested records follow the
  // same rules, so [false] for notify changes class_call alone.
  const std::vector<Case> cases = {
      {R"({"lang": "ur"})", [](Settings& s) { s.lang = "ur"; }},
      {" \t\r\n{\"lang\": \"ur\"}\n\r\t ", [](Settings& s) { s.lang = "ur"; }},
      // Read as it stands; normalisation happens afterwards.
      {R"({"ringVolume": 150})", [](Settings& s) { s.ring_volume = 150; }},
      {R"({"ringVolume": 255})", [](Settings& s) { s.ring_volume = 255; }},
      {R"({"captureProtection": null})", [](Settings&) {}},
      {R"({"captureProtection": true})", [](Settings& s) { s.capture_protection = true; }},
      {R"({"unknown": {"a": [1, {"b": null}, [[]]]}, "LANG": 5, "theme": "dark"})",
       [](Settings& s) { s.theme = "dark"; }},
      {R"(["ur", "light"])", [](Settings& s) {
         s.lang = "ur";
         s.theme = "light";
       }},
      {R"({"quiet": {"start": "21:00"}, "notify": [false], "devices": ["c1"]})", [](Settings& s) {
         s.quiet.start = "21:00";
         s.notify.class_call = false;
         s.devices.camera = "c1";
       }},
      {R"({"deviceCheck": [{"userId": 7}]})", [](Settings& s) {
         s.device_check.emplace_back().user_id = 7;
       }},
      {R"({"childId": 18446744073709551615})", [](Settings& s) { s.child_id = 18446744073709551615ull; }},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Settings want = default_settings();
    c.expect(want);
    // Loading does not clamp, so 150 comes back as 150. The upper bound at this stage is 255; the
    // limit of 100 is applied by normalize_settings.
    write_file(dir.path() / "settings.json", c.text);
    EXPECT_EQ(load_settings_file(dir.path()), want);
  }
}

TEST(StateSettings, PositionalFormOfAllMembersIsAccepted) {
  // All 21 values stand in table order, with the nested records in positional form too. For
  // example, the sixth value [false,"20:00","05:00"] fills quiet as enabled, start and end.
  std::string text = R"(["ur","dark","classic","sand",true,[false,"20:00","05:00"],[true,true,true,true,false],
    "ring-soft",10,false,true,true,"off",false,true,["a","b","c"],9,true,true,[],true])";
  auto s = settings_from_text(text);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->style, "classic");
  EXPECT_EQ(s->quiet.start, "20:00");
  EXPECT_FALSE(s->notify.alerts);
  EXPECT_EQ(s->devices.speaker, "c");
  EXPECT_EQ(s->child_id, 9u);
  // Comparing with true tells a stored true from a stored false and from null. EXPECT_TRUE on the
  // optional would also pass for a stored false.
  EXPECT_EQ(s->capture_protection, true);
  EXPECT_TRUE(s->low_perf);
}

TEST(StateSettings, MissingFileGivesDefaults) {
  TempDir dir;
  EXPECT_EQ(load_settings_file(dir.path()), default_settings());
  // A data folder that is missing altogether is treated like a missing file, so a first start
  // needs no preparation.
  EXPECT_EQ(load_settings_file(dir.path() / "does-not-exist"), default_settings());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.json"));
}

// ---- the save_settings argument

Result<Settings> read_arg(std::string_view args_text) { return read_settings_arg(nlohmann::json::parse(args_text)); }

TEST(StateSettings, ArgumentFaultsAreRefusedWithTheReadersDescription) {
  struct Case {
    std::string args;
    std::string error_part;
  };
  // The parts about "struct ..." show that the error names the record in which the reader stopped,
  // down to a nested one. The last case passes 22 values where 21 fit, and the message reports the
  // length it was given.
  const std::vector<Case> cases = {
      {R"({})", "command save_settings missing required key settings"},
      {R"({"setting": {}})", "missing required key settings"},
      {R"([])", "missing required key settings"},
      {R"({"settings": 5})", "struct Settings"},
      {R"({"settings": null})", "struct Settings"},
      {R"({"settings": {"quiet": 5}})", "struct Quiet"},
      {R"({"settings": {"notify": "x"}})", "struct Notify_"},
      {R"({"settings": {"devices": true}})", "struct Devices"},
      {R"({"settings": {"deviceCheck": [5]}})", "struct DeviceCheckRecord"},
      {R"({"settings": {"deviceCheck": null}})", "invalid type: null"},
      {R"({"settings": {"ringVolume": 85.0}})", "invalid type"},
      {R"({"settings": {"ringVolume": 256}})", "invalid value"},
      {R"({"settings": {"keepInTray": null}})", "invalid type: null"},
      {R"({"settings": {"childId": -3}})", "invalid value"},
      {R"({"settings": ["en","system","soft","sand",false,{},{},"ringtone",85,true,false,false,"auto",true,false,{},0,null,false,[],false,0]})",
       "invalid length 22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto r = read_arg(c.args);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(c.error_part), std::string::npos) << r.error();
    // The prefix belongs to faults inside the settings value. When the key itself is missing the
    // message has another form, so those cases skip this check. Calling rfind with position 0
    // matches only at the very start of the text.
    if (c.error_part.find("missing") == std::string::npos) {
      EXPECT_EQ(r.error().rfind("invalid argument `settings` of command `save_settings`: ", 0), 0u) << r.error();
    }
  }
}

TEST(StateSettings, ArgumentOmissionsResetToDefaultsNotToTheStoredValues) {
  // Only lang is given, so each other member must equal its default; the reader takes no stored
  // record that could fill the gaps. Unknown keys are ignored both inside the settings, even when
  // nested, and beside them.
  auto r = read_arg(R"({"settings": {"lang": "ur", "x": {"deep": [[{"y": 1}]]}}, "other": 1})");
  ASSERT_TRUE(r) << r.error();
  Settings want = default_settings();
  want.lang = "ur";
  EXPECT_EQ(*r, want);
  EXPECT_TRUE(r->keep_in_tray);

  // The 14th value, keepInTray, is false against a default of true, which shows that positions are
  // honoured when earlier members such as quiet are given as empty objects.
  auto positional = read_arg(R"({"settings": ["en","system","soft","sand",false,{},{},"ringtone",85,true,false,false,"auto",false,false,{},0,null,false,[],true]})");
  ASSERT_TRUE(positional) << positional.error();
  EXPECT_FALSE(positional->keep_in_tray);
  EXPECT_TRUE(positional->low_perf);

  // The full record survives the trip through the page and back.
  auto j = nlohmann::json::parse(settings_to_text(full_settings()));
  // Here the record arrives as a parsed JSON value, so the largest childId also has to survive
  // nlohmann's own number storage without rounding.
  auto full = read_settings_arg(nlohmann::json{{"settings", j}});
  ASSERT_TRUE(full) << full.error();
  EXPECT_EQ(*full, full_settings());
}

TEST(StateSettings, HostileNestingInAnArgumentIsRefusedNotRecursedInto) {
  nlohmann::json deep = nlohmann::json::array();
  // Each round wraps the previous value in one more array, giving 201 nested arrays in the end.
  // They sit under the unknown key "x", so the depth limit must hold even for values the reader
  // would otherwise skip.
  for (int i = 0; i < 200; ++i) deep = nlohmann::json::array({deep});
  auto r = read_settings_arg(nlohmann::json{{"settings", {{"x", deep}}}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("recursion limit exceeded"), std::string::npos);
}

// ---- normalisation

TEST(StateSettings, NormalisationTable) {
  // Both functions start from a fresh set of defaults. An empty expect therefore means that the
  // odd value is replaced by that member's default.
  struct Case {
    const char* name;
    std::function<void(Settings&)> input;
    std::function<void(Settings&)> expect;  // applied to the defaults
  };
  const std::string cam300(300, 'c');
  const std::string cam200(200, 'c');
  // 199 ASCII bytes then a two-byte character: the cut may not split it.
  const std::string split = std::string(199, 'a') + "\xC3\xA9" + "zz";
  // Unknown words fall back to the default, but a volume above 100 is clamped: 150 becomes 100,
  // not the default 85. Repair is per member, so a bad quiet end returns to "07:00" while the
  // start "23:15" and the disabled flag stay. A time that can be read in a loose form, such as " 6
  // : 5 ", is kept as typed and not rewritten.
  const std::vector<Case> cases = {
      {"lang in capitals", [](Settings& s) { s.lang = "UR"; }, [](Settings&) {}},
      {"lang ur stays", [](Settings& s) { s.lang = "ur"; }, [](Settings& s) { s.lang = "ur"; }},
      {"theme with a capital", [](Settings& s) { s.theme = "Dark"; }, [](Settings&) {}},
      {"theme light stays", [](Settings& s) { s.theme = "light"; }, [](Settings& s) { s.theme = "light"; }},
      {"style unknown", [](Settings& s) { s.style = "bold"; }, [](Settings&) {}},
      {"style classic stays", [](Settings& s) { s.style = "classic"; }, [](Settings& s) { s.style = "classic"; }},
      {"palette", [](Settings& s) { s.soft_palette = "ocean"; }, [](Settings&) {}},
      {"ringtone unknown", [](Settings& s) { s.ringtone = "ring-loud"; }, [](Settings&) {}},
      {"ringtone soft stays", [](Settings& s) { s.ringtone = "ring-soft"; }, [](Settings& s) { s.ringtone = "ring-soft"; }},
      {"bandwidth", [](Settings& s) { s.low_bandwidth = "never"; }, [](Settings&) {}},
      {"bandwidth off stays", [](Settings& s) { s.low_bandwidth = "off"; }, [](Settings& s) { s.low_bandwidth = "off"; }},
      {"volume 150", [](Settings& s) { s.ring_volume = 150; }, [](Settings& s) { s.ring_volume = 100; }},
      {"volume 100 stays", [](Settings& s) { s.ring_volume = 100; }, [](Settings& s) { s.ring_volume = 100; }},
      {"volume 0 stays", [](Settings& s) { s.ring_volume = 0; }, [](Settings& s) { s.ring_volume = 0; }},
      {"quiet hour 25", [](Settings& s) { s.quiet.start = "25:00"; }, [](Settings&) {}},
      {"quiet end garbage", [](Settings& s) { s.quiet = {false, "23:15", "soon"}; },
       [](Settings& s) { s.quiet = {false, "23:15", "07:00"}; }},
      {"quiet lenient form stays", [](Settings& s) { s.quiet.end = " 6 : 5 "; }, [](Settings& s) { s.quiet.end = " 6 : 5 "; }},
      {"camera of 300 bytes", [&](Settings& s) { s.devices.camera = cam300; }, [&](Settings& s) { s.devices.camera = cam200; }},
      {"speaker cut on a character boundary", [&](Settings& s) { s.devices.speaker = split; },
       [](Settings& s) { s.devices.speaker = std::string(199, 'a'); }},
      {"other members pass", [](Settings& s) {
         // These members have no rule of their own here, so normalisation must hand them on
         // unchanged, including an optional that holds a value.
         s.capture_protection = true;
         s.child_id = 5;
         s.notify.calls = false;
       },
       [](Settings& s) {
         s.capture_protection = true;
         s.child_id = 5;
         s.notify.calls = false;
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Settings in = default_settings();
    c.input(in);
    Settings want = default_settings();
    c.expect(want);
    EXPECT_EQ(normalize_settings(in), want);
  }
}

// ---- the saver

TEST(StateSettings, SaveWritesTheLockedRecordThroughTheTemporaryFile) {
  TempDir dir;
  AppState state(dir.path(), nullptr);
  state.settings.set(full_settings());
  save_settings_file(state);
  // Comparing with the fixed text, not with another call to the writer, ties the saver to the same
  // bytes that the first test pins.
  EXPECT_EQ(read_file(dir.path() / "settings.json"), kFullText);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "settings.tmp"));
  EXPECT_EQ(load_settings_file(dir.path()), full_settings());
}

TEST(StateSettings, FailedSaveLeavesTheOldFileAndTheRecordInMemory) {
  TempDir dir;
  write_file(dir.path() / "settings.json", kDefaultText);
  // A folder in the temporary file's place makes the write fail, even for root.
  std::filesystem::create_directory(dir.path() / "settings.tmp");
  AppState state(dir.path(), nullptr);
  state.settings.set(full_settings());
  save_settings_file(state);
  EXPECT_EQ(read_file(dir.path() / "settings.json"), kDefaultText);
  // A failed save must not roll back the record in memory, so the user's choices stay in force for
  // the session and a later save can still write them.
  EXPECT_EQ(state.settings.copy(), full_settings());

  // A data folder that does not exist: nothing is created, nothing thrown.
  AppState nowhere(dir.path() / "missing" / "folder", nullptr);
  save_settings_file(nowhere);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "missing"));
}

// Demo mode: the example's changes never reach the file, and leaving it (however often the
// role changed) brings back the record from before it.
TEST(StateSettings, DemoModeWritesNothingAndLeavingPutsTheOwnRecordBack) {
  TempDir dir;
  write_file(dir.path() / "settings.json", kDefaultText);
  AppState state(dir.path(), nullptr);
  // The own record equals the defaults and the demo one is full_settings(), so the file and the
  // state each show plainly which of the two they hold.
  const Settings own = default_settings();
  state.settings.set(own);
  EXPECT_FALSE(restore_settings_after_demo(state)) << "nothing kept outside demo mode";

  // The own record must be put aside before demo choices replace it in settings, because after
  // that nothing in memory would hold it.
  keep_settings_outside_demo(state);
  state.demo_role.set(std::string("student"));
  state.settings.set(full_settings());
  save_settings_file(state);
  // By now settings holds the demo record. If this second call stored it, leaving demo mode would
  // bring back the example's choices in place of the user's own.
  keep_settings_outside_demo(state);  // another role: the first record stays kept
  state.demo_role.set(std::string("parent"));
  save_settings_file(state);
  EXPECT_EQ(read_file(dir.path() / "settings.json"), kDefaultText);
  EXPECT_EQ(state.settings.copy(), full_settings()) << "the example sees its own choices";

  // Restoring reports true because a record had been kept, and it also empties
  // settings_outside_demo. A later demo session can then keep a fresh record.
  EXPECT_TRUE(restore_settings_after_demo(state));
  state.demo_role.set(std::nullopt);
  EXPECT_EQ(state.settings.copy(), own);
  EXPECT_FALSE(state.settings_outside_demo.copy());
  // The same record and the same call that left the file alone in demo mode must now write it,
  // which shows that saving works again once the role is cleared.
  state.settings.set(full_settings());
  save_settings_file(state);
  EXPECT_EQ(read_file(dir.path() / "settings.json"), kFullText);
}

}  // namespace
}  // namespace ql::state
