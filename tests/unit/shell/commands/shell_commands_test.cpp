// The commands that answer at once, on the headless backend with a fake clock: demo mode, the
// sign-in entry points, settings and onboarding, the pages they open, the manual refresh and
// start at login.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/feed/feed.h"
#include "core/time/rfc3339.h"
#include "core/url/url.h"
#include "src/shell/commands/demo_mode.h"
#include "src/shell/commands/inline_commands.h"
#include "src/shell/navigation/navigation.h"
#include "src/shell/tray/records.h"
#include "src/shell/commands/small_commands.h"
#include "src/state/feed_cache_file.h"
#include "src/state/settings.h"
#include "src/state/snapshot.h"
#include "tests/unit/shell/shell_fixture.h"
#include "tests/unit/state/state_test_support.h"

namespace ql::shell {
namespace {

using testing::ShellFixture;
using platform::Reply;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// 2027-03-01T08:00:00Z
constexpr time::Instant kStart{1803888000, 0};

// Whole files as bytes.
constexpr auto* read_text = &state::testing::read_file;
constexpr auto* write_text = &state::testing::write_file;

// The shell in these tests keeps its files in this folder. A test that needs a file to be there
// when the shell starts writes it from the prepare hook, where the root is already known.
fs::path data_dir(const fs::path& root) { return root / "data"; }

// The data folder's files and their bytes.
std::map<std::string, std::string> folder_bytes(const fs::path& dir) {
  // Keyed by file name, so two snapshots compare equal whatever order the directory is listed in.
  // Comparing a map taken before with one taken after catches a file that was added, removed or
  // changed by even one byte.
  std::map<std::string, std::string> out;
  // With the error code, a folder that can't be opened gives an empty map instead of an exception.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out[e.path().filename().string()] = read_text(e.path());
  return out;
}

// Expected times go through the RFC 3339 formatter because the replies carry times as text, so the
// comparison is on exact strings and not on instants.
std::string time_text(time::Instant t) { return time::format_rfc3339(t); }

// Shifts by whole seconds and keeps the nanoseconds, so kStart plus 1080 is 08:18:00 on the same
// day. A negative count moves back.
time::Instant plus_seconds(time::Instant t, std::int64_t s) { return time::Instant{t.seconds + s, t.nanoseconds}; }

// The feed stays unset and the caller picks the etag, which lets a test tell a cache read from the
// file from one put in memory. The offset is not zero, so a reply that shows 0 can't have taken it
// from here.
state::FeedCache cache_with_tags(std::string etag) {
  state::FeedCache c;
  c.etag = std::move(etag);
  c.ext_etag = "ext-1";
  c.ext_include = "schedule";
  c.offset_ms = 1234;
  return c;
}

// A shell on the fake clock.
struct CommandFixture {
  // The fake clock is set before the test's own preparation runs, so whatever that extra step does
  // already sees the fixed time. An empty function means there is no extra step. The lambda keeps
  // a pointer to this object, so the fixture has to stay where it was built.
  explicit CommandFixture(ShellFixture::Prepare extra = {})
      : f({"quillora"}, [this, extra](Shell& s, platform::headless::HeadlessApp& app, const fs::path& root) {
          s.set_clock(clock);
          if (extra) extra(s, app, root);
        }) {}

  // Sends the command as the main window, by default from the local index page. A call that gets
  // no reply at all fails the test but returns an empty Reply, so the test goes on. A reply that
  // reports an error is passed through, and callers check its kind themselves.
  Reply call(const std::string& command, nlohmann::json args = nlohmann::json::object(),
             const std::string& page = "ql-app://localhost/index.html") {
    auto r = f.call("main", command, std::move(args), page);
    EXPECT_TRUE(r) << command;
    return r ? *r : Reply{};
  }
  // The live state, not a copy: tests use it both to look at what a command left behind and to put
  // values in place before one.
  state::AppState& st() { return *f.shell->app_state(); }
  // Several commands send the main window to the web app, and a command from a page shown there
  // can be refused. Tests call this before the next command so that it again comes from the local
  // page.
  void show_local_page() { f.app->navigate("main", "ql-app://localhost/index.html"); }
  std::string main_url() { return f.app->window_state("main")->url; }

  // Declared before the shell fixture because members are built in order and destroyed in reverse:
  // the clock exists before the prepare hook hands it over and outlives the shell. Tests move this
  // same object to change the time the shell sees.
  time::FakeClock clock{kStart};
  ShellFixture f;
};

// The example feed is moved so that it starts from now. With the clock at 08:00:00, the first
// session is expected 1080 seconds later, at 08:18:00, whatever dates the example file holds.
TEST(ShellCommands, SetDemoPerRole) {
  struct Case {
    std::string role;
    std::size_t sessions;
    std::int64_t first_start;  // seconds from now, when there are sessions
    std::string first_key;
  };
  // For a role without sessions the start is not looked at, and an empty key means the key is not
  // checked. The student's key still carries its date of 2026-11-10 although the session now
  // starts in March 2027, since keys are not moved along with the times.
  const Case cases[] = {
      {"hr", 0, 0, ""},
      {"admin", 0, 0, ""},
      {"teacher", 2, 1080, ""},
      {"parent", 3, 1080, ""},
      {"student", 3, 1080, "c5101-20261110T1100Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role);
    CommandFixture cf([](Shell&, platform::headless::HeadlessApp&, const fs::path& root) {
      // Written before the shell starts, so the shell loads it as the person's real cache. The
      // checks on the tags below would prove nothing with an empty one.
      write_text(data_dir(root) / "feed-cache.json", state::feed_cache_to_text(cache_with_tags("W/\"real\"")));
    });
    ASSERT_TRUE(cf.f.started.ok()) << cf.f.started.error();
    // Taken after the start, so files the start itself may write are not held against the command.
    const auto files_before = folder_bytes(data_dir(cf.f.root));

    Reply r = cf.call("set_demo", {{"role", c.role}});
    ASSERT_EQ(r.kind, Reply::Kind::Ok) << r.error;
    EXPECT_EQ(r.value["demo"], c.role);
    const auto& feed = r.value["feed"];
    EXPECT_EQ(feed["user"]["role"], c.role);
    EXPECT_EQ(feed["server_time"], time_text(kStart));
    ASSERT_EQ(feed["sessions"].size(), c.sessions);
    if (c.sessions > 0) {
      EXPECT_EQ(feed["sessions"][0]["starts_at"], time_text(plus_seconds(kStart, c.first_start)));
    }
    if (!c.first_key.empty()) {
      EXPECT_EQ(feed["sessions"][0]["key"], c.first_key);
    }
    EXPECT_EQ(r.value["lastSync"], time_text(kStart));
    // The cache loaded at the start has an offset of 1234, but the example's times are made from
    // the local clock, so its reply has to show 0.
    EXPECT_EQ(r.value["offsetMs"], 0);

    // The cache keeps its tags; nothing is written.
    const state::FeedCache cache = cf.st().feed_cache.copy();
    EXPECT_EQ(cache.etag, "W/\"real\"");
    EXPECT_EQ(cache.ext_etag, "ext-1");
    EXPECT_EQ(cache.ext_include, "schedule");
    EXPECT_TRUE(cf.st().demo_history_items.copy().has_value());
    EXPECT_EQ(folder_bytes(data_dir(cf.f.root)), files_before);

    // app_state shows the same afterwards.
    Reply again = cf.call("app_state");
    ASSERT_EQ(again.kind, Reply::Kind::Ok);
    // The reply of set_demo and the later app_state must agree on the whole feed, so a page that
    // reloads shows the same times as before.
    EXPECT_EQ(again.value["feed"], feed);
  }
}

// The feeds in the asset table are compared byte for byte with the files in the source tree, so
// the two can't drift apart unnoticed.
TEST(ShellCommands, ExampleFeedsAreTheInterfaceFiles) {
  const AssetTable table = make_asset_table({});
  for (std::string_view role : {"hr", "admin", "parent", "teacher", "student"}) {
    auto text = example_feed_text(table, role);
    ASSERT_TRUE(text) << role;
    EXPECT_EQ(*text, read_text(fs::path(QUILLORA_SOURCE_DIR) / "ui" / "fixtures" / (std::string(role) + ".json")));
  }
  // Role names match exactly. Another letter case, a trailing space, an unknown role, an empty
  // name and a path that steps out of the folder each give no text, and set_demo then treats such
  // a role as leaving demo mode.
  for (std::string_view other : {"Student", "guest", "", "../student", "student "}) {
    EXPECT_FALSE(example_feed_text(table, other)) << other;
  }
}

// Both calls must start from the untouched example. The clock moves from 08:00:00 to 08:05:00 in
// between, so the first session goes from 08:18:00 to 08:23:00: exactly 300 seconds, not more from
// shifting an already shifted feed.
TEST(ShellCommands, SetDemoTwiceRebasesEachTime) {
  CommandFixture cf;
  Reply first = cf.call("set_demo", {{"role", "teacher"}});
  cf.clock.advance(300s);
  Reply second = cf.call("set_demo", {{"role", "teacher"}});
  ASSERT_EQ(first.kind, Reply::Kind::Ok);
  ASSERT_EQ(second.kind, Reply::Kind::Ok);
  EXPECT_EQ(second.value["feed"]["server_time"], time_text(plus_seconds(kStart, 300)));
  const auto& a = first.value["feed"]["sessions"];
  const auto& b = second.value["feed"]["sessions"];
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The key names the session across both replies, so it has to stay the same while the start
    // moves.
    EXPECT_EQ(a[i]["key"], b[i]["key"]);
    auto sa = time::parse_rfc3339(a[i]["starts_at"].get<std::string>());
    auto sb = time::parse_rfc3339(b[i]["starts_at"].get<std::string>());
    ASSERT_TRUE(sa && sb);
    EXPECT_EQ(sb->seconds - sa->seconds, 300);
  }
}

// A role that is missing, empty or not an exact example name switches demo mode off. What happens
// to the cache depends on the state before: coming from an example it is read again from the file,
// otherwise the one in memory stays.
TEST(ShellCommands, LeavingDemoMode) {
  struct Case {
    const char* what;
    bool was_demo;
    bool cache_file;
    nlohmann::json role;  // the argument; null: no role key
    std::optional<std::string> etag_after;
  };
  // The etag tells where the cache came from. In the last case the file says "file" and memory
  // says "memory", so finding "memory" afterwards shows that the file was not read over newer
  // data.
  const Case cases[] = {
      {"from demo, file present", true, true, nullptr, "W/\"file\""},
      {"from demo, no file: the empty cache", true, false, "", std::nullopt},
      {"from demo, other letter case", true, true, "Student", "W/\"file\""},
      {"not in demo: no file is read", false, true, "guest", "W/\"memory\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CommandFixture cf([&](Shell&, platform::headless::HeadlessApp&, const fs::path& root) {
      if (c.cache_file) write_text(data_dir(root) / "feed-cache.json", state::feed_cache_to_text(cache_with_tags("W/\"file\"")));
    });
    ASSERT_TRUE(cf.f.started.ok());
    if (c.was_demo) {
      ASSERT_EQ(cf.call("set_demo", {{"role", "student"}}).kind, Reply::Kind::Ok);
    } else {
      // Puts a cache in memory that differs from the file. The history items are set although no
      // example is running, so the check below shows they are cleared on this path too.
      cf.st().feed_cache.set(cache_with_tags("W/\"memory\""));
      cf.st().demo_history_items.set(std::vector<history::Item>{});
    }
    nlohmann::json args = nlohmann::json::object();
    if (!c.role.is_null()) args["role"] = c.role;
    Reply r = cf.call("set_demo", args);
    ASSERT_EQ(r.kind, Reply::Kind::Ok) << r.error;
    EXPECT_TRUE(r.value["demo"].is_null());
    EXPECT_FALSE(cf.st().demo_role.copy());
    EXPECT_FALSE(cf.st().demo_history_items.copy());
    const state::FeedCache cache = cf.st().feed_cache.copy();
    EXPECT_EQ(cache.etag, c.etag_after);
    // The file was written without a feed, so a feed found here could only be the example's.
    if (c.was_demo) {
      EXPECT_FALSE(cache.feed) << "the example feed is gone";
    }
    // Without a file the whole cache must equal a new one, not just its etag, so nothing of the
    // example is left in another field.
    if (!c.cache_file) {
      EXPECT_EQ(cache, state::FeedCache{});
    }
  }
}

TEST(ShellCommands, BeginSignInLeavesDemoModeWhole) {
  CommandFixture cf([](Shell&, platform::headless::HeadlessApp&, const fs::path& root) {
    write_text(data_dir(root) / "feed-cache.json", state::feed_cache_to_text(cache_with_tags("W/\"file\"")));
  });
  // Starting from an example matters: signing in must drop the role, its history and its feed, and
  // read the real cache back, just as leaving through set_demo does.
  ASSERT_EQ(cf.call("set_demo", {{"role", "parent"}}).kind, Reply::Kind::Ok);
  Reply r = cf.call("begin_sign_in");
  ASSERT_EQ(r.kind, Reply::Kind::Ok) << r.error;
  EXPECT_TRUE(r.value.is_null());
  EXPECT_FALSE(cf.st().demo_role.copy());
  EXPECT_FALSE(cf.st().demo_history_items.copy());
  EXPECT_EQ(cf.st().feed_cache.copy().etag, "W/\"file\"");
  EXPECT_FALSE(cf.st().feed_cache.copy().feed);
  // The sign-in leaves a note that pairing should follow. Choosing to skip pairing takes the note
  // back further down, so the order of the two calls matters here.
  EXPECT_TRUE(cf.st().pair_after_sign_in.copy());
  EXPECT_EQ(cf.main_url(), "https://app.quillora.example/login");

  // The entry points are called from the local page.
  cf.show_local_page();
  ASSERT_EQ(cf.call("skip_pairing").kind, Reply::Kind::Ok);
  EXPECT_FALSE(cf.st().pair_after_sign_in.copy());
  EXPECT_EQ(cf.main_url(), "https://app.quillora.example/");

  cf.show_local_page();
  ASSERT_EQ(cf.call("start_as_child").kind, Reply::Kind::Ok);
  EXPECT_EQ(cf.main_url(), "https://app.quillora.example/who-is-learning");
}

// The example's user checks its devices and changes the look; none of it may reach the
// person's own settings, in memory after leaving or in settings.json at any time.
TEST(ShellCommands, DemoModeLeavesTheSettingsAsTheyWere) {
  // Demo mode can end by an explicit set_demo or by starting to sign in. Both have to put the
  // person's settings back, so the whole test runs once for each.
  const char* const ways_out[] = {"set_demo", "begin_sign_in"};
  for (const char* way : ways_out) {
    SCOPED_TRACE(way);
    // These values differ from the defaults, so restoring the defaults instead of the person's own
    // record would fail the comparison at the end.
    state::Settings own = state::default_settings();
    own.lang = "ur";
    own.onboarding_done = true;
    state::DeviceCheckRecord mine;
    mine.user_id = 7;
    mine.done = true;
    own.device_check.push_back(mine);
    CommandFixture cf([&](Shell&, platform::headless::HeadlessApp&, const fs::path& root) {
      write_text(data_dir(root) / "settings.json", state::settings_to_text(own));
    });
    ASSERT_TRUE(cf.f.started.ok()) << cf.f.started.error();
    const auto files_before = folder_bytes(data_dir(cf.f.root));

    ASSERT_EQ(cf.call("set_demo", {{"role", "student"}}).kind, Reply::Kind::Ok);
    // Two roles in a row: what is kept aside is still the person's own record.
    ASSERT_EQ(cf.call("set_demo", {{"role", "parent"}}).kind, Reply::Kind::Ok);
    // The page sends the whole settings record back, so the changes are made on top of the
    // person's own, including a device check for the example's user 1101 beside the one for user
    // 7.
    nlohmann::json s = state::settings_to_json(own);
    s["theme"] = "dark";
    s["lowPerf"] = true;
    s["devices"]["camera"] = "example-camera";
    s["deviceCheck"].push_back({{"userId", 1101}, {"done", true}, {"promptedFor", "1101:student"}});
    Reply saved = cf.call("save_settings", {{"settings", s}});
    ASSERT_EQ(saved.kind, Reply::Kind::Ok) << saved.error;
    EXPECT_EQ(saved.value["settings"]["deviceCheck"].size(), 2u) << "the example sees its own check";
    // Finishing the onboarding also stores settings, by a different command, so it has to respect
    // demo mode as well.
    ASSERT_EQ(cf.call("complete_onboarding", {{"autostart", false}, {"keepInTray", false}}).kind, Reply::Kind::Ok);
    EXPECT_EQ(folder_bytes(data_dir(cf.f.root)), files_before) << "nothing written while in demo mode";

    cf.show_local_page();
    Reply left = std::string(way) == "set_demo" ? cf.call("set_demo", {{"role", nullptr}}) : cf.call(way);
    ASSERT_EQ(left.kind, Reply::Kind::Ok) << left.error;
    // The comparison covers the whole record: theme, low performance, camera, the second device
    // check and the onboarding's tray choice must all be gone.
    EXPECT_EQ(cf.st().settings.copy(), own);
    EXPECT_FALSE(cf.st().settings_outside_demo.copy());
    cf.f.app->pump();
    // The example had switched the look to dark. Restoring the record is not enough, the window
    // itself has to go back to the person's theme too.
    EXPECT_EQ(cf.f.app->window_state("main")->theme, platform::WindowTheme::System);
    EXPECT_EQ(folder_bytes(data_dir(cf.f.root)), files_before);

    // Out of demo mode the next save is the person's again.
    cf.show_local_page();
    ASSERT_EQ(cf.call("save_settings", {{"settings", state::settings_to_json(own)}}).kind, Reply::Kind::Ok);
    auto on_disk = state::settings_from_text(read_text(data_dir(cf.f.root) / "settings.json"));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(*on_disk, own);
  }
}

// A save the example made that arrives after the example ended (the page sent it just before
// the person left) is the example's: the person's settings and settings.json stay theirs.
TEST(ShellCommands, AnExampleSaveArrivingAfterTheExampleEndedIsNotKept) {
  // The volume tells the records apart through the test: 60 is the person's, 10 and 20 come from
  // the example, and 70 is the person's later change.
  state::Settings own = state::default_settings();
  own.lang = "ur";
  own.onboarding_done = true;
  own.ring_volume = 60;
  for (const char* way : {"set_demo", "begin_sign_in"}) {
    SCOPED_TRACE(way);
    CommandFixture cf([&](Shell&, platform::headless::HeadlessApp&, const fs::path& root) {
      write_text(data_dir(root) / "settings.json", state::settings_to_text(own));
    });
    ASSERT_TRUE(cf.f.started.ok()) << cf.f.started.error();
    const fs::path file = data_dir(cf.f.root) / "settings.json";
    const std::string file_before = read_text(file);

    ASSERT_EQ(cf.call("set_demo", {{"role", "student"}}).kind, Reply::Kind::Ok);
    nlohmann::json example = state::settings_to_json(own);
    example["ringVolume"] = 10;
    example["lang"] = "en";
    // The page names the example it is showing along with the settings. While that example runs,
    // the save is accepted and shown but stays in memory.
    Reply shown = cf.call("save_settings", {{"settings", example}, {"demo", "student"}});
    ASSERT_EQ(shown.kind, Reply::Kind::Ok) << shown.error;
    EXPECT_EQ(shown.value["settings"]["ringVolume"], 10) << "the example shows its own change";

    cf.show_local_page();
    Reply left = std::string(way) == "set_demo" ? cf.call("set_demo", {{"role", nullptr}}) : cf.call(way);
    ASSERT_EQ(left.kind, Reply::Kind::Ok) << left.error;
    cf.show_local_page();
    example["ringVolume"] = 20;
    // The same sender, but the example it names is no longer running. The command still answers
    // Ok, so the page gets no error, and it returns the person's settings with volume 60 instead
    // of the 20 that was sent.
    Reply late = cf.call("save_settings", {{"settings", example}, {"demo", "student"}});
    ASSERT_EQ(late.kind, Reply::Kind::Ok) << late.error;
    EXPECT_EQ(late.value["settings"], state::settings_to_json(own)) << "the answer shows the person's own";
    EXPECT_EQ(cf.st().settings.copy(), own);
    EXPECT_EQ(read_text(file), file_before);

    // The person's next change, made outside the example, is theirs and is written.
    nlohmann::json mine = state::settings_to_json(own);
    mine["ringVolume"] = 70;
    // A null demo marks a save made outside an example. Without this step, a command that ignored
    // each save after an example would pass the checks above.
    ASSERT_EQ(cf.call("save_settings", {{"settings", mine}, {"demo", nullptr}}).kind, Reply::Kind::Ok);
    auto on_disk = state::settings_from_text(read_text(file));
    ASSERT_TRUE(on_disk);
    EXPECT_EQ(on_disk->ring_volume, 70);
  }
}

// Values out of range are corrected, not refused: a volume of 150 becomes 100, the language "fr"
// falls back to "en" and the time "25:00" to "22:00". The valid theme next to them is kept.
TEST(ShellCommands, SaveSettingsNormalisesStoresAndThemesTheCallingWindow) {
  CommandFixture cf;
  ASSERT_TRUE(cf.f.started.ok());
  ASSERT_TRUE(cf.f.app->create_window(testing::window_desc("ring", "ql-app://localhost/ring.html")).ok());
  nlohmann::json s = state::settings_to_json(state::default_settings());
  s["ringVolume"] = 150;
  s["theme"] = "dark";
  s["lang"] = "fr";
  s["quiet"]["start"] = "25:00";
  Reply r = cf.call("save_settings", {{"settings", s}});
  ASSERT_EQ(r.kind, Reply::Kind::Ok) << r.error;
  EXPECT_EQ(r.value["settings"]["ringVolume"], 100);
  EXPECT_EQ(r.value["settings"]["lang"], "en");
  EXPECT_EQ(r.value["settings"]["quiet"]["start"], "22:00");
  EXPECT_EQ(r.value["settings"]["theme"], "dark");
  const state::Settings stored = cf.st().settings.copy();
  EXPECT_EQ(stored.ring_volume, 100);
  // The file must hold the corrected record, the same one that is in memory, and not what the page
  // sent.
  EXPECT_EQ(read_text(data_dir(cf.f.root) / "settings.json"), state::settings_to_text(stored));
  // Lets work that the command queued for the windows run before their state is read.
  cf.f.app->pump();
  EXPECT_EQ(cf.f.app->window_state("main")->theme, platform::WindowTheme::Dark);
  EXPECT_EQ(cf.f.app->window_state("ring")->theme, platform::WindowTheme::System) << "other windows keep theirs";

  // Going back to the system theme has to undo the dark one on the window, not just in the record.
  s["theme"] = "system";
  ASSERT_EQ(cf.call("save_settings", {{"settings", s}}).kind, Reply::Kind::Ok);
  cf.f.app->pump();
  EXPECT_EQ(cf.f.app->window_state("main")->theme, platform::WindowTheme::System);
}

// A record that can't be read is refused as a whole, unlike a single value out of range, which is
// corrected. Memory stays as it was and no file appears.
TEST(ShellCommands, SaveSettingsWithABadRecordStoresNothing) {
  struct Case {
    const char* what;
    nlohmann::json args;
    std::string page;
  };
  const Case cases[] = {
      {"missing", nlohmann::json::object(), "ql-app://localhost/index.html"},
      {"wrong type", {{"settings", {{"ringVolume", "loud"}}}}, "ql-app://localhost/index.html"},
      {"not an object", {{"settings", "dark"}}, "ql-app://localhost/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    CommandFixture cf;
    const state::Settings before = cf.st().settings.copy();
    Reply r = cf.call("save_settings", c.args, c.page);
    ASSERT_EQ(r.kind, Reply::Kind::Error);
    // The error has to name the argument, so the page's author can tell which one was wrong.
    EXPECT_NE(r.error.find("settings"), std::string::npos) << r.error;
    EXPECT_EQ(cf.st().settings.copy(), before);
    EXPECT_FALSE(fs::exists(data_dir(cf.f.root) / "settings.json"));
  }
  // A remote page showing in the main window is refused whatever it sends.
  CommandFixture foreign;
  // The window is really moved to the remote page, and the call gives the same address as its
  // sender. The settings sent are valid, so the refusal can only come from where the call was
  // made.
  foreign.f.app->navigate("main", "https://app.quillora.example/student");
  Reply r = foreign.call("save_settings", {{"settings", state::settings_to_json(state::default_settings())}},
                         "https://app.quillora.example/student");
  EXPECT_EQ(r.kind, Reply::Kind::Error);
  EXPECT_EQ(foreign.st().settings.copy(), state::default_settings());
  EXPECT_FALSE(fs::exists(data_dir(foreign.f.root) / "settings.json"));
}

// The first four cases take the autostart entry through off to off, on to off, off to on and on to
// on, so the command must set the state it was given and not just toggle it.
TEST(ShellCommands, CompleteOnboarding) {
  struct Case {
    bool autostart;
    bool keep_in_tray;
    bool was_enabled;
    bool tray_host;
    bool stored_keep_in_tray;
  };
  const Case cases[] = {{false, false, false, true, false}, {false, true, true, true, true},
                        {true, false, false, true, false}, {true, true, true, true, true},
                        // Without a tray host nothing waits in a tray, whatever the page sent.
                        {true, true, false, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.autostart << c.keep_in_tray << c.was_enabled << c.tray_host);
    CommandFixture cf;
    // Set after the shell has started, so the command has to ask about the tray host at the time
    // of the call.
    cf.f.app->fake_tray().host_present = c.tray_host;
    (void)cf.f.app->fake_autostart().set_enabled(c.was_enabled);
    Reply r = cf.call("complete_onboarding", {{"autostart", c.autostart}, {"keepInTray", c.keep_in_tray}});
    ASSERT_EQ(r.kind, Reply::Kind::Ok) << r.error;
    EXPECT_EQ(r.value["autostart"], c.autostart);
    EXPECT_EQ(r.value["settings"]["onboardingDone"], true);
    EXPECT_EQ(r.value["settings"]["keepInTray"], c.stored_keep_in_tray);
    auto saved = state::settings_from_text(read_text(data_dir(cf.f.root) / "settings.json"));
    ASSERT_TRUE(saved);
    EXPECT_TRUE(saved->onboarding_done);
    EXPECT_EQ(saved->keep_in_tray, c.stored_keep_in_tray);
    // The reply alone could just repeat the argument, so the entry itself is read as well.
    EXPECT_EQ(*cf.f.app->fake_autostart().is_enabled(), c.autostart);
  }
}

TEST(ShellCommands, OpenOnWebVerdicts) {
  struct Case {
    std::string path;
    std::string error;  // empty: opened
    bool notice;
  };
  // A path must begin with one slash and contain no backslash. "//evil.example/x" begins with two,
  // which a URL parser would read as another host. A path the app doesn't know is still opened in
  // the browser, and of the opened ones here the billing page alone also shows a notice.
  const Case cases[] = {
      {"//evil.example/x", "bad path", false},
      {"parent/billing", "bad path", false},
      {"/parent\\billing", "bad path", false},
      {"", "bad path", false},
      {"/parent/billing", "", true},
      {"/student/classes", "", false},
      {"/somewhere/else", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    CommandFixture cf;
    Reply r = cf.call("open_on_web", {{"path", c.path}});
    if (!c.error.empty()) {
      EXPECT_EQ(r.kind, Reply::Kind::Error);
      EXPECT_EQ(r.error, c.error);
      EXPECT_TRUE(cf.f.app->fake_opener().opened().empty());
      continue;
    }
    ASSERT_EQ(r.kind, Reply::Kind::Ok) << r.error;
    EXPECT_EQ(cf.f.app->fake_opener().opened(), std::vector<std::string>{"open https://app.quillora.example" + c.path});
    EXPECT_EQ(cf.f.app->fake_notifier().shown().size(), c.notice ? 1u : 0u);
  }
}

// The address must parse, use https, belong to the app's host and lead to a class. The camera
// choice is then added as ql_av, video for true and audio for false, and device preferences follow
// in the fragment when there are some.
TEST(ShellCommands, JoinClassVerdicts) {
  struct Case {
    std::string url;
    bool camera;
    bool prefs;
    std::string error;  // "*": some parser description; empty: navigated
    std::string address;
  };
  // A relative path fails in the parser, so its error is a description and not "not allowed". The
  // http case differs from an accepted one in its scheme alone.
  const Case cases[] = {
      {"not a url", true, false, "*", ""},
      {"/classroom/42", true, false, "*", ""},
      {"https://elsewhere.example/classroom/42", true, false, "not allowed", ""},
      {"https://app.quillora.example/parent/billing", true, false, "not allowed", ""},
      {"http://app.quillora.example/classroom/42", true, false, "not allowed", ""},
      {"https://app.quillora.example/classroom/42", true, false, "", "https://app.quillora.example/classroom/42?ql_av=video"},
      {"https://app.quillora.example/desktop/ring/7/join", false, false, "",
       "https://app.quillora.example/desktop/ring/7/join?ql_av=audio"},
      {"https://app.quillora.example/classroom/42", false, true, "",
       "https://app.quillora.example/classroom/42?ql_av=audio#qlav="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    CommandFixture cf;
    if (c.prefs) {
      // Changed directly in the state, so the command has to read the settings at the time of the
      // call.
      cf.st().settings.with([](state::Settings& s) {
        s.devices.camera = "cam-1";
        s.low_perf = true;
      });
    }
    const std::string before = cf.main_url();
    Reply r = cf.call("join_class", {{"url", c.url}, {"camera", c.camera}});
    if (!c.error.empty()) {
      ASSERT_EQ(r.kind, Reply::Kind::Error);
      if (c.error == "*") {
        EXPECT_FALSE(r.error.empty());
        EXPECT_NE(r.error, "not allowed");
      } else {
        EXPECT_EQ(r.error, c.error);
      }
      // A refused address must leave the window on the page it was showing.
      EXPECT_EQ(cf.main_url(), before);
      continue;
    }
    ASSERT_EQ(r.kind, Reply::Kind::Ok) << r.error;
    if (c.prefs) {
      // Looks for the address at position 0 only, which makes it a prefix test. What follows is
      // JSON and is compared after parsing, so the order of its keys doesn't matter.
      EXPECT_EQ(cf.main_url().rfind(c.address, 0), 0u) << cf.main_url();
      const std::string url = cf.main_url();
      // The 6 is the length of "#qlav=". The rest is percent-encoded JSON, in which "c" carries
      // the camera and "p" the low performance switch set above.
      const auto prefs = nlohmann::json::parse(url::percent_decode(url.substr(url.find("#qlav=") + 6)));
      EXPECT_EQ(prefs, (nlohmann::json{{"c", "cam-1"}, {"m", ""}, {"p", true}, {"s", ""}})) << url;
    } else {
      // An exact match, so with default settings there must be no fragment at all.
      EXPECT_EQ(cf.main_url(), c.address);
    }
  }
}

// The address is encoded as a form value: a space becomes "+", the characters * - . _ stay, "~"
// becomes %7E and "é" becomes its two UTF-8 bytes, %C3%A9. Left unencoded, a "&" or "#" in the
// address would cut it short.
TEST(ShellCommands, OpenDeviceCheckRoutes) {
  EXPECT_EQ(device_check_route(std::nullopt), "/device-check");
  EXPECT_EQ(device_check_route("https://app.quillora.example/classroom/4 2"),
            "/device-check?join=https%3A%2F%2Fapp.quillora.example%2Fclassroom%2F4+2");
  EXPECT_EQ(device_check_route("a*b-c._d~é"), "/device-check?join=a*b-c._d%7E%C3%A9");

  CommandFixture cf;
  ASSERT_EQ(cf.call("open_device_check", {{"url", "https://x.example/a b"}}).kind, Reply::Kind::Ok);
  EXPECT_EQ(cf.main_url(), "ql-app://localhost/index.html#/device-check?join=https%3A%2F%2Fx.example%2Fa+b");
  // A null address gives the plain route, and the join value of the earlier call must not linger.
  ASSERT_EQ(cf.call("open_device_check", {{"url", nullptr}}).kind, Reply::Kind::Ok);
  EXPECT_EQ(cf.main_url(), "ql-app://localhost/index.html#/device-check");
}

TEST(ShellCommands, OpenAppPathAndWatchClass) {
  struct Case {
    std::string command;
    std::string path;
    std::string error;
    std::string main_url;  // empty: the main window stays
    std::string opened;    // empty: nothing opened outside
  };
  // A listed path opens in the main window, while billing and unlisted paths go to the browser.
  // The path with an encoded slash after ".." answers Ok but leads nowhere. For watch_class the
  // child must be a number, so 12 passes and abc doesn't.
  const Case cases[] = {
      {"open_app_path", "/student/classes", "", "https://app.quillora.example/student/classes", ""},
      {"open_app_path", "/parent/billing", "", "", "open https://app.quillora.example/parent/billing"},
      {"open_app_path", "/not-listed", "", "", "open https://app.quillora.example/not-listed"},
      {"open_app_path", "student", "bad path", "", ""},
      {"open_app_path", "/student/..%2Fadmin", "", "", ""},
      {"watch_class", "/parent/live-class?child=12", "", "https://app.quillora.example/parent/live-class?child=12", ""},
      {"watch_class", "/parent/live-class?child=abc", "not a class", "", ""},
      {"watch_class", "/student", "not a class", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command + " " + c.path);
    CommandFixture cf;
    const std::string before = cf.main_url();
    Reply r = cf.call(c.command, {{"path", c.path}});
    if (!c.error.empty()) {
      ASSERT_EQ(r.kind, Reply::Kind::Error);
      EXPECT_EQ(r.error, c.error);
    } else {
      ASSERT_EQ(r.kind, Reply::Kind::Ok) << r.error;
      EXPECT_TRUE(r.value.is_null());
    }
    EXPECT_EQ(cf.main_url(), c.main_url.empty() ? before : c.main_url);
    const auto opened = cf.f.app->fake_opener().opened();
    EXPECT_EQ(opened, c.opened.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.opened});
  }
}

// The steps share one state, so their order matters. Exactly ten seconds is still too soon: after
// the wake at 10.5 s, 20.5 s is refused and one nanosecond later is accepted. A refused request
// doesn't restart the wait, or the one at 10.5 s would fail after the refusal at 10 s.
TEST(ShellCommands, ManualRefreshWakesAtMostOncePerTenSeconds) {
  struct Step {
    std::chrono::nanoseconds at;
    bool wakes;
  };
  const Step steps[] = {
      {0s, true}, {1s, false}, {10s, false}, {10500ms, true}, {20s, false}, {20500ms, false}, {20500ms + 1ns, true},
  };
  state::AppState st("/nonexistent", nullptr);
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at.count());
    EXPECT_EQ(request_manual_refresh(st, s.at), s.wakes);
    // Reading the permit also takes it, so each step begins without one and a wake can't be
    // counted twice.
    EXPECT_EQ(st.wake_poller.clear(), s.wakes) << "the poller's permit";
  }
}

TEST(ShellCommands, RefreshFeedAnswersTheSnapshotAndRecordsTheTime) {
  CommandFixture cf;
  cf.clock.set_monotonic(42s);
  Reply r = cf.call("refresh_feed");
  ASSERT_EQ(r.kind, Reply::Kind::Ok) << r.error;
  EXPECT_EQ(r.value["version"], "0.1.7");
  EXPECT_EQ(cf.st().last_manual_refresh.copy(), std::chrono::nanoseconds(42s));
  // Eight seconds after the first refresh, so this one doesn't wake the poller. The page still
  // gets its snapshot, and the recorded time stays at 42 s because it marks the last accepted
  // request.
  cf.clock.set_monotonic(50s);
  ASSERT_EQ(cf.call("refresh_feed").kind, Reply::Kind::Ok);
  EXPECT_EQ(cf.st().last_manual_refresh.copy(), std::chrono::nanoseconds(42s));
}

// The answer is the state read back from the system, not the wish. In the last case switching on
// fails, so the reply and the tray item must both say off.
TEST(ShellCommands, SetAutostartAnswersTheFacilitysState) {
  struct Case {
    bool on;
    bool fails;
    bool answer;
  };
  const Case cases[] = {{true, false, true}, {false, false, false}, {true, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.on << c.fails);
    CommandFixture cf;
    // A tray with the check item, as the tray code registers it.
    platform::TraySpec tray;
    tray.id = "tray";
    // The check mark starts opposite to the requested state, so in the two cases that succeed the
    // command has to change it.
    tray.menu.push_back({platform::TrayMenuItem::Kind::Check, "autostart", "Start at login", true, !c.on, {}});
    ASSERT_TRUE(cf.f.app->fake_tray().build(tray).ok());
    // The command finds the item to mark through this shared record, so the id must match the one
    // in the menu.
    cf.f.shell->managed().get<TrayItems>()->autostart_item.set("autostart");
    cf.f.app->fake_autostart().fail = c.fails;
    Reply r = cf.call("set_autostart", {{"on", c.on}});
    ASSERT_EQ(r.kind, Reply::Kind::Ok) << r.error;
    EXPECT_EQ(r.value, c.answer);
    EXPECT_EQ(cf.f.app->fake_tray().item("autostart")->checked, c.answer);
    EXPECT_FALSE(fs::exists(data_dir(cf.f.root) / "settings.json")) << "not a setting";
  }
}

// The example's "Start at login" moves on screen and in the tray, but the person's own entry is
// neither removed nor written, whichever way it is switched; leaving shows the entry again, and
// a new example starts from it.
TEST(ShellCommands, TheExampleNeverTouchesTheAutostartEntry) {
  struct Way {
    const char* what;
    std::function<void(CommandFixture&, bool)> turn;
  };
  const Way ways[] = {
      {"set_autostart",
       [](CommandFixture& cf, bool on) { EXPECT_EQ(cf.call("set_autostart", {{"on", on}}).value, on); }},
      {"complete_onboarding",
       [](CommandFixture& cf, bool on) {
         EXPECT_EQ(cf.call("complete_onboarding", {{"autostart", on}, {"keepInTray", false}}).value["autostart"], on);
       }},
      {"tray menu",
       [](CommandFixture& cf, bool) {
         cf.f.app->simulate_menu_event("autostart");
         cf.f.app->pump();
       }},
  };
  for (const bool real : {true, false}) {
    for (const auto& way : ways) {
      SCOPED_TRACE(::testing::Message() << way.what << " entry " << real);
      CommandFixture cf;
      ASSERT_TRUE(cf.f.started.ok()) << cf.f.started.error();
      auto& entry = cf.f.app->fake_autostart();
      // Set before the example starts, because the example takes its first value from the entry.
      ASSERT_TRUE(entry.set_enabled(real));
      const auto mark = [&] { return cf.f.app->fake_tray().item("autostart")->checked; };
      ASSERT_EQ(cf.call("set_demo", {{"role", "student"}}).kind, Reply::Kind::Ok);
      EXPECT_EQ(cf.call("app_state").value["autostart"], real) << "the example starts from the person's";

      way.turn(cf, !real);
      EXPECT_EQ(*entry.is_enabled(), real) << "the person's entry";
      EXPECT_EQ(cf.call("app_state").value["autostart"], !real) << "the example shows its own switch";
      EXPECT_EQ(mark(), !real);

      cf.show_local_page();
      ASSERT_EQ(cf.call("set_demo", {{"role", nullptr}}).kind, Reply::Kind::Ok);
      EXPECT_EQ(*entry.is_enabled(), real);
      EXPECT_EQ(cf.call("app_state").value["autostart"], real);
      EXPECT_EQ(mark(), real);
      // The last example left its switch on the opposite value. A new one must not pick that up.
      ASSERT_EQ(cf.call("set_demo", {{"role", "parent"}}).kind, Reply::Kind::Ok);
      EXPECT_EQ(cf.call("app_state").value["autostart"], real) << "a new example starts afresh";
    }
  }
}

TEST(ShellCommands, CaptureProtectionRuleOnEveryOpenWindow) {
  struct Case {
    nlohmann::json setting;       // captureProtection: true, false or null
    std::optional<std::string> role;  // the cached feed's user role; none: no feed
    bool on;
  };
  // An explicit true or false decides whatever the role is. With null the role decides: protection
  // is on for no feed, an empty role, a student and a parent, and off for the others. The match is
  // exact, so "Student" counts as another role and gives off.
  const Case cases[] = {
      {true, std::nullopt, true},    {true, "teacher", true},   {false, std::nullopt, false},
      {false, "student", false},     {nullptr, std::nullopt, true}, {nullptr, "", true},
      {nullptr, "student", true},    {nullptr, "parent", true}, {nullptr, "teacher", false},
      {nullptr, "admin", false},     {nullptr, "hr", false},    {nullptr, "Student", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting.dump() + " " + c.role.value_or("(no feed)"));
    CommandFixture cf;
    ASSERT_TRUE(cf.f.app->create_window(testing::window_desc("ring", "ql-app://localhost/ring.html")).ok());
    ASSERT_TRUE(cf.f.app->create_window(testing::window_desc("side", "https://app.quillora.example/classroom/1")).ok());
    if (c.role) {
      feed::Feed feed;
      feed.user.role = *c.role;
      // The role goes into the cache in memory, without demo mode, because the rule reads it from
      // the cached feed.
      cf.st().feed_cache.with([&](state::FeedCache& cache) { cache.feed = feed; });
    }
    // Every window starts with the opposite value, so each one must be set.
    for (const char* label : {"main", "ring", "side"}) cf.f.app->set_capture_protection(label, !c.on);
    nlohmann::json s = state::settings_to_json(state::default_settings());
    s["captureProtection"] = c.setting;
    Reply r = cf.call("save_settings", {{"settings", s}});
    ASSERT_EQ(r.kind, Reply::Kind::Ok) << r.error;
    // The reply has to report the outcome of the rule, which the page can't tell from a null
    // setting.
    EXPECT_EQ(r.value["captureOn"], c.on);
    cf.f.app->pump();
    for (const char* label : {"main", "ring", "side"}) {
      EXPECT_EQ(cf.f.app->window_state(label)->capture_protection, c.on) << label;
    }
    // The poller's path after a stored feed: the same rule through the shell's services.
    for (const char* label : {"main", "ring", "side"}) cf.f.app->set_capture_protection(label, !c.on);
    // No settings are passed here, so the rule has to work from the stored setting and the cached
    // role alone and reach the same result.
    cf.f.shell->services()->apply_capture_protection();
    cf.f.app->pump();
    for (const char* label : {"main", "ring", "side"}) {
      EXPECT_EQ(cf.f.app->window_state(label)->capture_protection, c.on) << label;
    }
  }
}

}  // namespace
}  // namespace ql::shell
