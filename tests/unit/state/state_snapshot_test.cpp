// The state snapshot: its exact keys in byte order at every level of the sent text, each
// member's source and rule, the crash time, the capture-protection rule, the corrected clock
// and the history in force, and the state event.
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/json/reader.h"
#include "core/policy/policy.h"
#include "core/report/log_folder.h"
#include "core/time/rfc3339.h"
#include "src/state/app_state.h"
#include "src/state/insights.h"
#include "src/state/snapshot.h"
#include "unit/state/fake_shell_services.h"
#include "unit/state/state_test_support.h"

namespace ql::state {
namespace {

using testing::FakeShellServices;
using testing::TempDir;
using testing::write_file;

// The parse result is dereferenced unchecked, so pass only well-formed RFC 3339 literals.
time::Instant at(std::string_view text) { return *time::parse_rfc3339(text); }

// The process's log folder for this test program: the crash file the snapshot reads.
// The log folder is the process's and is set once: a test that ran earlier in this process may
// have set it already, and the snapshot reads the crash record there.
const std::filesystem::path& crash_folder() {
  // Initialised on the first call only, so every later caller in this process gets the same path.
  static const std::filesystem::path folder = [] {
    if (const auto set = report::log_folder()) return *set;
    // Never deleted: ~TempDir would remove the folder while the process-wide setting still names
    // it.
    static TempDir* own = new TempDir();
    report::set_log_folder(own->path());
    return own->path();
  }();
  return folder;
}

// Every object of the text lists its keys in strictly ascending byte order.
void expect_byte_ordered(const json::Value& v, const std::string& where) {
  if (v.is_object()) {
    const auto& members = v.as_object();
    // Starts at 1, so an empty or one-member object passes. The strict comparison rejects a
    // repeated key as well as one out of order.
    for (std::size_t i = 1; i < members.size(); ++i) {
      EXPECT_LT(members[i - 1].first, members[i].first) << "in " << where;
    }
    // The path grows with the descent, so a failure names its place, such as
    // "snapshot.feed.sessions[0].child".
    for (const auto& [k, x] : members) expect_byte_ordered(x, where + "." + k);
  } else if (v.is_array()) {
    for (std::size_t i = 0; i < v.as_array().size(); ++i) {
      expect_byte_ordered(v.as_array()[i], where + "[" + std::to_string(i) + "]");
    }
  }
}

// Only the role varies between callers. The call, the attendance block and the session's child are
// filled so that nested objects reach the snapshot. Doubts and schedule stay unset, and
// MembersComeFromTheirParts expects null for both.
feed::Feed sample_feed(std::string role) {
  feed::Feed f;
  f.v = 2;
  f.server_time = at("2025-03-05T12:00:00Z");
  f.academy = {7, "Crescent", std::nullopt};
  f.user = {42, std::move(role), "Amna"};
  feed::Session s;
  // The key repeats the fields below it: class 1, starting 2025-03-05 at 13:00 UTC. That is one
  // hour after the feed's server time.
  s.key = "c1-20250305T1300Z";
  s.class_id = 1;
  s.title = "Maths";
  s.starts_at = at("2025-03-05T13:00:00Z");
  s.child = feed::Child{9, "Zara"};
  f.sessions.push_back(s);
  f.call = feed::Call{3, "ringing", "audio", "Office", std::nullopt, std::nullopt};
  f.attendance = feed::AttendanceBlock{30, {}};
  return f;
}

// Each test gets its own folder, state and fake shell, but the crash file lies in the folder
// shared by the whole process, so the constructor has to clear it. dir_ must stay declared before
// state_: state_ is built from its path, and reverse destruction keeps the folder until state_ is
// gone.
class StateSnapshot : public ::testing::Test {
 protected:
  StateSnapshot() : state_(dir_.path(), nullptr) {
    std::filesystem::remove(crash_folder() / "last-crash.json");
    // A fixed clock, equal to the sample feed's server time, keeps results that depend on time the
    // same on every run.
    shell_.fake_clock.set_utc(at("2025-03-05T12:00:00Z"));
  }
  // Builds afresh on each call, so a test can change the state and ask again.
  nlohmann::json snapshot() { return build_state_snapshot(state_, shell_); }
  TempDir dir_;
  AppState state_;
  FakeShellServices shell_;
};

// Checks the order twice over, because nlohmann::json keeps object keys sorted in memory. The key
// list therefore catches a member added or dropped, while the sent text is read back through the
// project's own parser to check the order on the wire.
TEST_F(StateSnapshot, KeysAreByteOrderedAtEveryLevelOfTheText) {
  // A state with something in every member, so nested objects and lists are all present.
  state_.feed_cache.with([](FeedCache& c) { c.feed = sample_feed("parent"); });
  history::Item item;
  item.key = "c1-20250304T1000Z";
  item.title = "Maths";
  item.child_id = 9;
  item.child_name = "Zara";
  item.starts_at = at("2025-03-04T10:00:00Z");
  state_.history.set({item});
  // One default entry is enough to make deviceCheck a non-empty list, so the walk below goes into
  // it.
  state_.settings.with([](Settings& s) { s.device_check.emplace_back(); });

  const nlohmann::json j = snapshot();
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"autostart", "captureOn", "demo", "device", "feed", "insights",
                                            "lastCrash", "lastSync", "minVersion", "net", "offlineCount",
                                            "offsetMs", "paired", "pairing", "platform", "reportEndpoint",
                                            "settings", "status", "tray", "update", "version", "webHost",
                                            "zoneNames"}));
  auto parsed = json::parse_value(j.dump());
  ASSERT_TRUE(parsed.ok());
  expect_byte_ordered(*parsed, "snapshot");
  // Spot checks that the nested members really were there to be checked.
  EXPECT_EQ(j["feed"]["sessions"][0]["child"], (nlohmann::json{{"first_name", "Zara"}, {"id", 9}}));
  // The feed's session and the history item both name child 9, and the result holds one child.
  EXPECT_EQ(j["insights"]["children"].size(), 1u);
  EXPECT_EQ(j["settings"]["deviceCheck"].size(), 1u);
}

// Compares the dumped text rather than values, so key order, null members and number forms all
// count. A new snapshot member has to be added to this literal as well as to the key list above.
TEST_F(StateSnapshot, EmptyStateHasEveryMemberWithItsDefault) {
  const nlohmann::json j = snapshot();
  nlohmann::json plain = j;
  // These two are large, so they are cut from a copy and checked from j further down.
  plain.erase("settings");
  plain.erase("insights");
  EXPECT_EQ(plain.dump(),
            R"({"autostart":false,"captureOn":true,"demo":null,)"
            R"("device":{"academy":"","id":"","name":"","pairedAt":null},"feed":null,"lastCrash":null,)"
            R"("lastSync":null,"minVersion":null,"net":{"lastError":null,"online":true,"syncing":false},)"
            R"("offlineCount":0,"offsetMs":0,"paired":false,"pairing":false,"platform":"linux",)"
            R"("reportEndpoint":false,"status":"ok","tray":true,"update":{"status":"idle"},"version":"0.1.7",)"
            R"("webHost":")" + policy::load_policy().app_host + R"(",)"
            // No feed: the default academy zone, named on this UTC computer.
            R"("zoneNames":[{"from":null,"name":"PKT"}]})");
  EXPECT_EQ(j["settings"], settings_to_json(default_settings()));
  EXPECT_EQ(j["insights"]["historySize"], 0);
  EXPECT_EQ(j["insights"]["role"], "");
}

// Gives each part a value that differs from its default, so a member read from the wrong place or
// left at its default shows up.
TEST_F(StateSnapshot, MembersComeFromTheirParts) {
  state_.install.with([](Install& i) {
    i.paired = true;
    i.device_name = "Linux PC (desk)";
    i.device_id = "d-1";
    i.academy_name = "Crescent";
    // The half second checks the fraction's form: ".5Z" goes in and ".500Z" is expected, while
    // lastSync below, a whole second, is expected with no fraction.
    i.paired_at = at("2025-03-01T08:00:00.5Z");
    i.status = "update_required";
    i.min_version = "0.2.0";
  });
  // Needed together with i.paired above: the paired member is true only when both are there, as
  // the end of this test shows.
  state_.device_token.set("qld_token");
  state_.feed_cache.with([](FeedCache& c) {
    c.feed = sample_feed("teacher");
    c.last_sync = at("2025-03-05T11:59:00Z");
    c.offset_ms = -1250;
  });
  // The fields are in the order last error, online, syncing, as the net check below spells out.
  state_.net.set(NetStatus{"offline", false, true});
  state_.demo_role.set("teacher");
  // A pending sign-in shows up as pairing being true.
  state_.pending_sign_in.set(PendingSignIn{"verifier", std::chrono::nanoseconds(1)});
  // Three default entries are enough, since offlineCount reports just their number.
  state_.offline_entries.set(std::vector<offline::Entry>(3));
  state_.settings.with([](Settings& s) { s.lang = "ur"; });
  shell_.autostart = true;
  // Passed through as it stands: the check below expects the same object back, with the null busy
  // member kept.
  shell_.update_status = {{"status", "ready"}, {"version", "0.2.0"}, {"busy", nullptr}};

  const nlohmann::json j = snapshot();
  EXPECT_EQ(j["paired"], true);
  EXPECT_EQ(j["demo"], "teacher");
  EXPECT_EQ(j["status"], "update_required");
  EXPECT_EQ(j["minVersion"], "0.2.0");
  EXPECT_EQ(j["device"], (nlohmann::json{{"academy", "Crescent"},
                                         {"id", "d-1"},
                                         {"name", "Linux PC (desk)"},
                                         {"pairedAt", "2025-03-01T08:00:00.500Z"}}));
  EXPECT_EQ(j["settings"]["lang"], "ur");
  EXPECT_EQ(j["autostart"], true);
  // The expected value comes from the feed's own text form, so the snapshot and that form cannot
  // drift apart unnoticed.
  EXPECT_EQ(j["feed"], nlohmann::json::parse(feed::to_json(sample_feed("teacher"))));
  EXPECT_EQ(j["feed"]["doubts"], nullptr);
  EXPECT_EQ(j["feed"]["schedule"], nullptr);
  EXPECT_EQ(j["lastSync"], "2025-03-05T11:59:00Z");
  EXPECT_EQ(j["offsetMs"], -1250);
  EXPECT_EQ(j["net"], (nlohmann::json{{"lastError", "offline"}, {"online", false}, {"syncing", true}}));
  EXPECT_EQ(j["pairing"], true);
  EXPECT_EQ(j["update"], shell_.update_status);
  EXPECT_EQ(j["offlineCount"], 3);
  EXPECT_EQ(j["captureOn"], false);  // a teacher, no setting
  EXPECT_EQ(j["insights"]["role"], "teacher");

  // A paired record without a token in memory is not paired.
  state_.device_token.set(std::nullopt);
  EXPECT_EQ(snapshot()["paired"], false);
  // A token without a paired record is not either.
  state_.device_token.set("qld_token");
  state_.install.with([](Install& i) { i.paired = false; });
  EXPECT_EQ(snapshot()["paired"], false);
}

// The names the interface adds to times are the ring card's: the feed's academy zone against
// the clock's own zone.
TEST_F(StateSnapshot, ZoneNamesComeFromTheAcademyZoneAndTheComputersZone) {
  // An academy without a value means the feed carries no zone. The expected names are whole texts:
  // one entry, with a null "from" because no change of clock starts it, and an empty name where
  // the academy's time needs none.
  const struct {
    const char* what;
    std::optional<std::string> academy;
    const char* computer;
    const char* names;
  } cases[] = {
      {"Karachi academy, computer in Berlin", "Asia/Karachi", "Europe/Berlin", R"([{"from":null,"name":"PKT"}])"},
      {"Karachi academy, computer in Karachi", "Asia/Karachi", "Asia/Karachi", R"([{"from":null,"name":""}])"},
      {"no zone in the feed: Karachi", std::nullopt, "UTC", R"([{"from":null,"name":"PKT"}])"},
      {"an unknown zone: the computer's, so no name", "Mars/Olympus", "Europe/Berlin", R"([{"from":null,"name":""}])"},
      {"Kolkata academy, computer in Karachi", "Asia/Kolkata", "Asia/Karachi", R"([{"from":null,"name":"IST"}])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    feed::Feed f = sample_feed("student");
    f.academy.tz = c.academy;
    state_.feed_cache.with([&f](FeedCache& cache) { cache.feed = f; });
    // An ASSERT, because a zone the clock refuses would leave the previous case's zone in force
    // and make the next check meaningless.
    ASSERT_TRUE(shell_.fake_clock.set_zone(c.computer));
    EXPECT_EQ(snapshot()["zoneNames"].dump(), c.names);
  }
  // A zone with summer time: the name changes where its clock does.
  state_.feed_cache.with([](FeedCache& cache) { cache.feed->academy.tz = "Europe/London"; });
  ASSERT_TRUE(shell_.fake_clock.set_zone("Asia/Karachi"));
  const nlohmann::json london = snapshot()["zoneNames"];
  // A lower bound, since the number of clock changes listed is not fixed here. It must stop the
  // test before the entries are indexed.
  ASSERT_GE(london.size(), 4u);
  EXPECT_EQ(london[0], (nlohmann::json{{"from", nullptr}, {"name", "GMT"}}));
  // The clock stands at 5 March 2025, yet the first change listed is that of March 2024, so the
  // list reaches back to times already past. London moved to summer time at 01:00 UTC that day.
  EXPECT_EQ(london[1], (nlohmann::json{{"from", "2024-03-31T01:00:00Z"}, {"name", "BST"}}));
}

// Whatever JSON value "at" holds is handed on unchanged, even a number or an object. A missing
// file, text that is not JSON, a list or an object without "at" all give null instead of an error.
TEST_F(StateSnapshot, LastCrashIsTheRecordsAtMember) {
  struct Case {
    const char* name;
    const char* content;  // nullptr: no file
    nlohmann::json expected;
  };
  const Case cases[] = {
      {"no file", nullptr, nullptr},
      {"the record", R"({"at":"2025-03-01T09:15:42Z","message":"m","version":"0.1.7"})", "2025-03-01T09:15:42Z"},
      {"a number", R"({"at": 5})", 5},
      {"an object at", R"({"at": {"x": [1]}})", nlohmann::json{{"x", {1}}}},
      {"an empty list", "[]", nullptr},
      {"no at", R"({"message": "m"})", nullptr},
      {"not JSON", "crashed", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared in every round, so a case without content does not read the file of the case before
    // it.
    std::filesystem::remove(crash_folder() / "last-crash.json");
    if (c.content) write_file(crash_folder() / "last-crash.json", c.content);
    EXPECT_EQ(snapshot()["lastCrash"], c.expected);
  }
}

// A setting, when present, decides alone: true keeps protection on for a teacher and false turns
// it off for a student. Without one, protection is on for no feed, an empty role, "student" and
// "parent", and off for the other roles tried. The match is exact, so "Student" counts as another
// role.
TEST_F(StateSnapshot, CaptureProtectionRule) {
  struct Case {
    std::optional<bool> setting;
    std::optional<std::string> role;  // none: no cached feed
    bool on;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt, true}, {std::nullopt, "", true},         {std::nullopt, "student", true},
      {std::nullopt, "parent", true},     {std::nullopt, "teacher", false}, {std::nullopt, "Student", false},
      {std::nullopt, "hr", false},        {false, "student", false},        {true, "teacher", true},
      {false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role.value_or("(no feed)"));
    state_.settings.with([&](Settings& s) { s.capture_protection = c.setting; });
    state_.feed_cache.with([&](FeedCache& fc) {
      // Cleared first, or a case without a role would keep the feed of the previous case.
      fc.feed.reset();
      if (c.role) fc.feed = sample_feed(*c.role);
    });
    // The rule is checked directly and through the snapshot, so the two cannot give different
    // answers.
    EXPECT_EQ(capture_protection_on(state_), c.on);
    EXPECT_EQ(snapshot()["captureOn"], c.on);
  }
}

// The offset is added with its sign: 12:00:00 with -1250 ms gives 11:59:58.750, and with 90,000 ms
// gives 12:01:30. INT64_MAX milliseconds is some 292 million years, so the sum has to stop at the
// ends of Instant's range instead of overflowing.
TEST_F(StateSnapshot, ServerNowAddsTheOffsetAndSaturates) {
  const time::Instant now = at("2025-03-05T12:00:00Z");
  struct Case {
    std::int64_t offset_ms;
    time::Instant expected;
  };
  const Case cases[] = {
      {0, now},
      {-1250, at("2025-03-05T11:59:58.750Z")},
      {90'000, at("2025-03-05T12:01:30Z")},
      // Values only an edited file holds.
      {INT64_MAX, time::Instant::max()},
      {INT64_MIN, time::Instant::min()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset_ms);
    state_.feed_cache.with([&](FeedCache& fc) { fc.offset_ms = c.offset_ms; });
    EXPECT_EQ(server_now(state_, shell_.fake_clock), c.expected);
  }
  // The snapshot still builds with such an offset.
  EXPECT_EQ(snapshot()["offsetMs"], INT64_MIN);
}

// The demo history replaces the stored one and is not merged with it: three stored items and one
// demo item give a historySize of 1. Setting it back to nullopt brings the stored items into force
// again, untouched.
TEST_F(StateSnapshot, HistoryInForceIsTheDemoHistoryWhenSet) {
  std::vector<history::Item> stored(3);
  stored[0].key = "stored";
  std::vector<history::Item> demo(1);
  demo[0].key = "demo";
  state_.history.set(stored);
  EXPECT_EQ(history_items(state_), stored);
  state_.demo_history_items.set(demo);
  EXPECT_EQ(history_items(state_), demo);
  EXPECT_EQ(snapshot()["insights"]["historySize"], 1);
  state_.demo_history_items.set(std::nullopt);
  EXPECT_EQ(history_items(state_), stored);
}

// Ties the JSON objects used in the snapshot to the text forms by parsing the text and comparing
// values. The member counts, 21 and 16, make a new field fail here until the number is changed
// with it.
TEST_F(StateSnapshot, SettingsAndFeedKeepTheirFileFormsValues) {
  Settings s;
  s.capture_protection = true;
  s.child_id = 77;
  s.quiet.start = "21:00";
  const nlohmann::json j = settings_to_json(s);
  EXPECT_EQ(j, nlohmann::json::parse(settings_to_text(s)));
  EXPECT_EQ(j.size(), 21u);
  EXPECT_EQ(j["captureProtection"], true);
  EXPECT_EQ(j["quiet"]["start"], "21:00");
  EXPECT_EQ(settings_to_json(Settings{})["captureProtection"], nullptr);

  const feed::Feed f = sample_feed("student");
  EXPECT_EQ(feed_to_json(f), nlohmann::json::parse(feed::to_json(f)));
  EXPECT_EQ(feed_to_json(f).size(), 16u);
}

// The payload can be compared with a snapshot built afterwards because the state and the fake
// clock do not change in between. The "hr" demo role sets this payload apart from a default one.
TEST_F(StateSnapshot, EmitStateSendsTheSnapshotAsTheStateEvent) {
  state_.demo_role.set("hr");
  emit_state(state_, shell_);
  ASSERT_EQ(shell_.events.size(), 1u);
  EXPECT_EQ(shell_.events[0].name, "ql://state");
  EXPECT_EQ(shell_.events[0].payload, snapshot());
  EXPECT_EQ(shell_.events[0].payload["demo"], "hr");
}

// The poller's snapshot is built on its own thread and waits for the main thread on the way; a
// change made and sent meanwhile must stay the last state the pages hear.
TEST_F(StateSnapshot, ASnapshotOvertakenByANewerOneIsNotSent) {
  // Holds the first snapshot halfway through its building and lets later ones pass. mu guards
  // calls, entered and release, which both threads use.
  struct HeldShell : FakeShellServices {
    std::mutex mu;
    std::condition_variable cv;
    int calls = 0;
    bool entered = false;
    bool release = false;
    nlohmann::json update_status_json() override {
      std::unique_lock lock(mu);
      if (++calls == 1) {
        entered = true;
        cv.notify_all();
        // Waiting gives up mu, so the second snapshot's call can take it and return while the
        // first is still held here.
        cv.wait(lock, [&] { return release; });
      }
      return nlohmann::json::object();
    }
  } shell;
  state_.net.with([](NetStatus& n) { n.online = true; });
  // Captures locals by reference, so it has to be joined before this test returns.
  std::thread older([&] { emit_state(state_, shell); });
  {
    std::unique_lock lock(shell.mu);
    // Waits until the older snapshot is known to be under construction. This fixes the order of
    // the two without relying on sleeps.
    shell.cv.wait(lock, [&] { return shell.entered; });
  }
  state_.net.with([](NetStatus& n) { n.online = false; });
  // Runs start to finish on this thread while the older one is held, so the newer state is sent
  // first.
  emit_state(state_, shell);
  {
    std::lock_guard lock(shell.mu);
    shell.release = true;
  }
  shell.cv.notify_all();
  // Must come before events is read, since the older thread may touch it until it ends.
  older.join();
  // The count is what shows the older snapshot was dropped: had it been sent after its release,
  // there would be two events.
  ASSERT_EQ(shell.events.size(), 1u);
  EXPECT_EQ(shell.events[0].payload["net"]["online"], false);
  // Later snapshots are sent as before.
  state_.net.with([](NetStatus& n) { n.online = true; });
  emit_state(state_, shell);
  ASSERT_EQ(shell.events.size(), 2u);
  EXPECT_EQ(shell.events[1].payload["net"]["online"], true);
}

// Keeps kAppVersion equal to the version in CMakeLists.txt. The space after the version stops
// 0.1.7 from matching 0.1.70, and a file that cannot be read gives empty text, which fails the
// test.
TEST(StateSnapshotVersion, MatchesTheBuildsVersion) {
  std::ifstream in(std::filesystem::path(QUILLORA_SOURCE_DIR) / "CMakeLists.txt");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("project(quillora VERSION " + std::string(kAppVersion) + " "), std::string::npos);
}

}  // namespace
}  // namespace ql::state
