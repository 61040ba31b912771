// Where the main and side webviews may go: the small rules as tables, then the decision, the
// stage-aware hook, new windows and the permission answers on the headless backend.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/time/instant.h"
#include "src/platform/download_latch.h"
#include "src/server/http_client.h"
#include "src/server/pairing.h"
#include "src/shell/navigation/navigation_decision.h"
#include "src/shell/navigation/remote_scripts.h"
#include "src/state/snapshot.h"
#include "src/shell/offline/offline_store.h"
#include "unit/shell/shell_fixture.h"

namespace ql::shell {
namespace {

using platform::NavigationRequest;
using platform::NavigationStage;
using platform::NavigationType;
using platform::PermissionKind;
using policy::LinkVerdict;
using testing::ShellFixture;

url::Url parse(std::string_view text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u.ok()) << text;
  return u.ok() ? *u : url::Url{};
}

// ---- small rules

TEST(NavigationRules, QueryParamTakesTheFirstPairFormDecoded) {
  struct Case {
    const char* url;
    const char* key;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"quillora://x?a=1&a=2", "a", "1"},
      {"quillora://x?reason=a+b%2Bc", "reason", "a b+c"},
      {"quillora://x?url=https%3A%2F%2Fh%2Fp%23f", "url", "https://h/p#f"},
      {"quillora://x?a=", "a", ""},
      {"quillora://x?a", "a", ""},
      {"quillora://x?b=1", "a", std::nullopt},
      {"quillora://x", "a", std::nullopt},
      {"quillora://x?A=1", "a", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(query_param(parse(c.url), c.key), c.want) << c.url;
}

TEST(NavigationRules, CleanCharsSkipControlsAndCountCharacters) {
  const std::string long_title(130, 'x');
  struct Case {
    std::string text;
    std::size_t max;
    std::string want;
  };
  const Case cases[] = {
      {long_title, 120, std::string(120, 'x')},
      // A line break, a tab, DEL and C1 controls (U+0085, U+009F) are skipped and do not count.
      {"a\nb\tc\x7f" "d\xc2\x85" "e\xc2\x9f", 120, "abcde"},
      {"\n" + long_title, 120, std::string(120, 'x')},
      {"\xd8\xa7\xd8\xb1\xd8\xaf\xd9\x88 title", 3, "\xd8\xa7\xd8\xb1\xd8\xaf"},  // characters, not bytes
      {"\xc2\xa0nbsp", 2, "\xc2\xa0n"},                                             // U+00A0 is no control
      {"", 120, ""},
      {"abc", 0, ""},
  };
  for (const auto& c : cases) {
    std::string out = "keep:";
    append_clean_chars(out, c.text, c.max);
    EXPECT_EQ(out, "keep:" + c.want) << c.text;
  }
}

TEST(NavigationRules, PendingSavesLiveUnder120Seconds) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  const state::MonotonicTime now = seconds(1000);
  std::vector<state::PendingOfflineSave> list = {
      {"a", "", now - seconds(120)},                      // 120 s: gone
      {"b", "", now - seconds(119) - milliseconds(999)},  // 119.999 s: stays
      {"c", "", now - seconds(300)},
      {"d", "", now},
  };
  prune_pending_saves(list, now);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].url, "b");
  EXPECT_EQ(list[1].url, "d");
}

TEST(NavigationRules, SignInPaths) {
  for (const char* yes : {"/login", "/login/", "/logout", "/two-factor/x", "/forgot-password", "/reset-password/tok",
                          "/verify", "/verify/phone", "/consent", "/agreements", "/desktop/connect"}) {
    EXPECT_TRUE(is_sign_in_path(yes)) << yes;
  }
  for (const char* no : {"/loginx", "/Login", "/", "", "/desktop", "/desktop/connectx", "/x/login", "login"}) {
    EXPECT_FALSE(is_sign_in_path(no)) << no;
  }
}

TEST(NavigationRules, DeviceCheckReason) {
  struct Case {
    std::optional<std::string> in;
    std::string want;
  };
  const Case cases[] = {{"camera", "camera"}, {"mic-2_b", "mic-2_b"}, {"a b", "join"},      {"a.b", "join"},
                        {"", ""},             {std::nullopt, "join"}, {"caf\xc3\xa9", "join"}, {"x/y", "join"}};
  for (const auto& c : cases) EXPECT_EQ(device_check_reason(c.in), c.want) << c.in.value_or("<none>");
}

// ---- attendance

TEST(NavigationRules, AttendanceTargets) {
  struct Case {
    const char* path;
    bool found;
    bool by_session;
    std::uint64_t id;
  };
  const Case cases[] = {
      {"/classroom/42/", true, true, 42},
      {"/classroom/42", true, true, 42},
      {"/classroom/+42", true, true, 42},
      {"//classroom/42//", true, true, 42},
      {"/desktop/ring/7/join", true, false, 7},
      {"/classroom/18446744073709551615", true, true, 18446744073709551615ull},
      {"/classroom/18446744073709551616", false, false, 0},
      {"/classroom//42", false, false, 0},
      {"/classroom/-1", false, false, 0},
      {"/classroom/++1", false, false, 0},
      {"/classroom/+", false, false, 0},
      {"/classroom/4a", false, false, 0},
      {"/classroom/42/extra", false, false, 0},
      {"/desktop/ring/7", false, false, 0},
      {"/desktop/ring/7/leave", false, false, 0},
      {"/meeting/42", false, false, 0},
  };
  for (const auto& c : cases) {
    auto t = attendance_target(c.path);
    ASSERT_EQ(t.has_value(), c.found) << c.path;
    if (!t) continue;
    EXPECT_EQ(t->by_session, c.by_session) << c.path;
    EXPECT_EQ(t->id, c.id) << c.path;
  }
}

TEST(NavigationRules, AttendanceWindowBoundaries) {
  const time::Instant start = time::Instant::from_unix(1'800'000'000);
  const time::Instant end = time::add_seconds(start, 1800);
  auto item = [&](std::optional<time::Instant> ends) {
    history::Item i;
    i.session_id = 42;
    i.class_id = 7;
    i.starts_at = start;
    i.ends_at = ends;
    return i;
  };
  struct Case {
    std::int64_t offset;  // from the anchor below
    bool from_end;
    bool has_end;
    bool marked;
  };
  const Case cases[] = {
      {-900, false, true, true},  {-901, false, true, false}, {0, false, true, true},
      {600, true, true, true},    {601, true, true, false},
      // Without an end: start + 3,600 s.
      {3600 + 600, false, false, true}, {3600 + 601, false, false, false},
  };
  for (const auto& c : cases) {
    std::vector<history::Item> items = {item(c.has_end ? std::optional(end) : std::nullopt)};
    const time::Instant anchor = c.from_end ? end : start;
    const time::Instant now = time::add_seconds(anchor, c.offset);
    EXPECT_EQ(mark_attendance(items, {true, 42}, now), c.marked ? 1u : 0u) << c.offset << " " << c.from_end;
    EXPECT_EQ(items[0].joined_at.has_value(), c.marked);
    if (c.marked) {
      EXPECT_EQ(*items[0].joined_at, now);
    }
  }
}

TEST(NavigationRules, AttendanceMarksEveryMatchAndKeepsEarlierJoins) {
  const time::Instant start = time::Instant::from_unix(1'800'000'000);
  const time::Instant earlier = time::add_seconds(start, -60);
  std::vector<history::Item> items(5);
  for (auto& i : items) {
    i.session_id = 42;
    i.class_id = 9;
    i.starts_at = start;
  }
  items[1].joined_at = earlier;   // already joined: kept
  items[2].session_id = 43;       // another session
  items[3].starts_at.reset();     // no start: never marked
  const time::Instant now = time::add_seconds(start, 10);
  EXPECT_EQ(mark_attendance(items, {true, 42}, now), 2u);
  EXPECT_EQ(items[0].joined_at, now);
  EXPECT_EQ(items[1].joined_at, earlier);
  EXPECT_FALSE(items[2].joined_at);
  EXPECT_FALSE(items[3].joined_at);
  EXPECT_EQ(items[4].joined_at, now);
  // By class through the ring page: the session's class identifier.
  std::vector<history::Item> by_class(1);
  by_class[0].class_id = 9;
  by_class[0].starts_at = start;
  EXPECT_EQ(mark_attendance(by_class, {false, 42}, now), 0u);
  EXPECT_EQ(mark_attendance(by_class, {false, 9}, now), 1u);
}

// ---- permissions

TEST(NavigationRules, PermissionMatrix) {
  policy::Policy p;
  p.media_origins = {"https://app.quillora.example"};
  const auto origins = permission_origins(p);
  EXPECT_EQ(origins, (std::vector<std::string>{"https://app.quillora.example", "ql-app://localhost"}));
  const PermissionKind allowed[] = {PermissionKind::Microphone, PermissionKind::Camera, PermissionKind::DeviceInfo,
                                    PermissionKind::Notifications, PermissionKind::ClipboardRead};
  const PermissionKind denied[] = {PermissionKind::Geolocation, PermissionKind::DisplayCapture, PermissionKind::Other};
  for (const char* origin : {"https://app.quillora.example", "ql-app://localhost"}) {
    for (auto k : allowed) EXPECT_TRUE(permission_allowed(origins, origin, k)) << origin << int(k);
    for (auto k : denied) EXPECT_FALSE(permission_allowed(origins, origin, k)) << origin << int(k);
  }
  for (const char* origin : {"https://player.example", "http://app.quillora.example", "https://app.quillora.example:8443",
                             "https://APP.quillora.example", "null", "", "https://app.quillora.example/"}) {
    for (auto k : allowed) EXPECT_FALSE(permission_allowed(origins, origin, k)) << origin << int(k);
  }
}

TEST(NavigationRules, ScreenCaptureOnlyFromHttpsPagesOfTheAppHost) {
  struct Case {
    const char* url;
    const char* host;
    bool allowed;
  };
  const Case cases[] = {
      {"https://app.quillora.example/classroom/1", "app.quillora.example", true},
      {"https://app.quillora.example:443/classroom/1", "app.quillora.example", true},
      {"https://APP.Quillora.example/x", "app.quillora.example", true},  // hosts are lower-cased by the parser
      {"http://app.quillora.example/classroom/1", "app.quillora.example", false},
      {"https://other.example/", "app.quillora.example", false},
      {"https://app.quillora.example.evil/", "app.quillora.example", false},
      {"https://app.quillora.example:8443/", "app.quillora.example", false},
      {"ql-app://localhost/index.html", "app.quillora.example", false},
      {"not a url", "app.quillora.example", false},
      {"https://127.0.0.1:8443/x", "127.0.0.1:8443", true},
      {"https://127.0.0.1:9443/x", "127.0.0.1:8443", false},
  };
  for (const auto& c : cases) EXPECT_EQ(screen_capture_allowed(c.url, c.host), c.allowed) << c.url;
}

// ---- the decision on the headless backend

struct NavigationTest : ::testing::Test {
  ShellFixture f;
  void SetUp() override { ASSERT_TRUE(f.started) << f.started.error(); }
  const NavigationEnv& env() { return f.shell->navigation(); }
  state::AppState& st() { return *f.shell->app_state(); }
  std::vector<std::string> opened() { return f.app->fake_opener().opened(); }
  std::size_t notices() { return f.app->fake_notifier().shown().size(); }
  std::string main_url() { return f.app->window_state("main")->url; }
};

TEST_F(NavigationTest, DecisionTable) {
  struct Case {
    const char* url;
    bool main;
    bool allowed;
    const char* opened;  // what the browser got, or nullptr
    bool notice;
  };
  const Case cases[] = {
      {"about:blank", true, true, nullptr, false},
      {"about:blank", false, true, nullptr, false},
      {"about:blank#x", true, false, nullptr, false},
      {"ql-app://localhost/index.html", true, true, nullptr, false},
      {"ql-app://localhost/", true, true, nullptr, false},
      {"ql-app://localhost/ring.html", true, false, nullptr, false},
      {"ql-app://localhost/index.html", false, true, nullptr, false},
      {"https://app.quillora.example/student", true, true, nullptr, false},
      {"https://app.quillora.example/login", false, true, nullptr, false},
      {"https://app.quillora.example/student/..%2Fadmin", true, false, nullptr, false},
      {"https://app.quillora.example/parent/billing", true, false, "open https://app.quillora.example/parent/billing",
       true},
      {"https://other.example/x?y=1", false, false, "open https://other.example/x?y=1", false},
      {"http://app.quillora.example/student", true, false, "open http://app.quillora.example/student", false},
      {"mailto:someone@example.com", true, false, "open mailto:someone@example.com", false},
      {"tel:+921234", true, false, "open tel:+921234", false},
      {"whatsapp://send?text=x", true, false, nullptr, false},
      {"file:///etc/passwd", true, false, nullptr, false},
      {"javascript:alert(1)", true, false, nullptr, false},
      {"data:text/html,x", true, false, nullptr, false},
  };
  for (const auto& c : cases) {
    const auto before = opened().size();
    const auto notices_before = notices();
    EXPECT_EQ(decide_navigation(env(), parse(c.url), c.main), c.allowed) << c.url;
    auto now = opened();
    if (c.opened) {
      ASSERT_EQ(now.size(), before + 1) << c.url;
      EXPECT_EQ(now.back(), c.opened);
    } else {
      EXPECT_EQ(now.size(), before) << c.url;
    }
    EXPECT_EQ(notices() - notices_before, c.notice ? 1u : 0u) << c.url;
  }
  auto shown = f.app->fake_notifier().shown();
  ASSERT_FALSE(shown.empty());
  EXPECT_EQ(shown.back().first, "Payments open on the web");
  EXPECT_EQ(shown.back().second, "For your security, fees and invoices are handled in your browser.");
}

TEST_F(NavigationTest, AppSchemeHosts) {
  struct Case {
    const char* url;
    const char* opened;
    const char* route;  // the main window's fragment afterwards, when it moves
  };
  const Case cases[] = {
      {"quillora://device-check?reason=camera", nullptr, "#/device-check?reason=camera"},
      {"quillora://device-check?reason=a%20b", nullptr, "#/device-check?reason=join"},
      {"quillora://device-check?reason=a.b", nullptr, "#/device-check?reason=join"},
      {"quillora://device-check?reason=", nullptr, "#/device-check?reason="},
      {"quillora://device-check", nullptr, "#/device-check?reason=join"},
      {"quillora://external?path=/parent/billing", "open https://app.quillora.example/parent/billing", nullptr},
      {"quillora://external?path=/student/notes", "open https://app.quillora.example/student/notes", nullptr},
      {"quillora://external?path=parent/billing", nullptr, nullptr},
      {"quillora://external?path=//evil.example/x", nullptr, nullptr},
      {"quillora://external", nullptr, nullptr},
      {"quillora://home", nullptr, "#/home"},
      {"quillora://nothing-known?x=1", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    f.app->navigate("main", "ql-app://localhost/index.html");
    f.app->pump();
    const auto before = opened().size();
    EXPECT_FALSE(decide_navigation(env(), parse(c.url), true)) << c.url;
    f.app->pump();
    if (c.opened) {
      ASSERT_EQ(opened().size(), before + 1) << c.url;
      EXPECT_EQ(opened().back(), c.opened);
    } else {
      EXPECT_EQ(opened().size(), before) << c.url;
    }
    if (c.route) {
      EXPECT_EQ(main_url(), std::string("ql-app://localhost/index.html") + c.route) << c.url;
    } else {
      EXPECT_EQ(main_url(), "ql-app://localhost/index.html") << c.url;
    }
  }
}

TEST_F(NavigationTest, OfflineSaveRequestsOfTheBarAreRecordedCleaned) {
  const std::string title130(130, 't');
  struct Case {
    std::string url;
    std::string title;
    bool recorded;
    std::string want_url;
    std::string want_title;
  };
  const Case cases[] = {
      {"https://app.quillora.example/homework/1.pdf#page=2", "Notes", true, "https://app.quillora.example/homework/1.pdf",
       "Notes"},
      {"https://app.quillora.example/class-notes/9", title130, true, "https://app.quillora.example/class-notes/9",
       std::string(120, 't')},
      {"https://app.quillora.example/class-notes/9", "a\nb\u0085c", true, "https://app.quillora.example/class-notes/9",
       "abc"},
      {"https://app.quillora.example/homework/2", "", true, "https://app.quillora.example/homework/2", ""},
      {"https://app.quillora.example/student/x", "x", false, "", ""},
      {"https://other.example/homework/1", "x", false, "", ""},
      {"not a url", "x", false, "", ""},
      {"", "x", false, "", ""},
  };
  f.app->navigate("main", "https://app.quillora.example/student/files");
  f.app->pump();
  const auto save = [&](const std::string& url, const std::string& title) {
    return f.app->simulate_world_message("main", "quillora_bar", {{"action", "save"}, {"url", url}, {"title", title}});
  };
  for (const auto& c : cases) {
    st().pending_offline_saves.set({});
    save(c.url, c.title);
    auto list = st().pending_offline_saves.copy();
    ASSERT_EQ(list.size(), c.recorded ? 1u : 0u) << c.url;
    if (!c.recorded) continue;
    EXPECT_EQ(list[0].url, c.want_url);
    EXPECT_EQ(list[0].title, c.want_title);
  }
  // A new request first drops the ones that are too old.
  st().pending_offline_saves.set({{"old", "", std::chrono::nanoseconds(0)}});
  save(cases[0].url, cases[0].title);
  auto list = st().pending_offline_saves.copy();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].url, cases[0].want_url);
}

TEST_F(NavigationTest, ThePagesOwnQuilloraAddressRecordsNoSave) {
  const std::string save =
      "quillora://offline-save?url=https%3A%2F%2Fapp.quillora.example%2Fhomework%2F1.pdf&title=Notes";
  EXPECT_FALSE(decide_navigation(env(), parse(save), true));
  NavigationRequest r;
  r.url = save;
  r.stage = NavigationStage::Stopped;
  EXPECT_FALSE(on_navigation_request(env(), "main", r));
  EXPECT_TRUE(st().pending_offline_saves.copy().empty());
}

TEST_F(NavigationTest, TheBarIsAnsweredOnlyInTheAcademysPagesOfTheMainAndSideWindows) {
  const std::string savable = "https://app.quillora.example/homework/1.pdf";
  const nlohmann::json save = {{"action", "save"}, {"url", savable}, {"title", "Notes"}};
  const nlohmann::json home = {{"action", "home"}};
  const nlohmann::json asked = {{"action", "state"}};
  ASSERT_TRUE(f.app->create_window(side_window_spec("https://app.quillora.example/student/notes", {}, "app.quillora.example")));
  platform::WindowSpec ring;
  ring.label = "ring";
  ring.url = "ql-app://localhost/ring.html";
  ASSERT_TRUE(f.app->create_window(std::move(ring)));
  struct Case {
    const char* label;
    const char* page;
    const char* world;
    bool answered;
  };
  const Case cases[] = {
      {"main", "https://app.quillora.example/student", "quillora_bar", true},
      {"side", "https://app.quillora.example/student/notes", "quillora_bar", true},
      {"main", "https://app.quillora.example/student", "another_world", false},
      {"main", "https://other.example/student", "quillora_bar", false},
      {"main", "http://app.quillora.example/student", "quillora_bar", false},
      {"main", "ql-app://localhost/index.html", "quillora_bar", false},
      {"ring", "https://app.quillora.example/student", "quillora_bar", false},
  };
  f.app->navigate("main", "https://app.quillora.example/student");
  f.app->pump();
  for (const auto& c : cases) {
    st().pending_offline_saves.set({});
    const std::string what = std::string(c.label) + " " + c.page + " " + c.world;
    const auto post = [&](const nlohmann::json& body) {
      return f.app->simulate_world_message(c.label, c.world, body, c.page);
    };
    st().net.with([](state::NetStatus& n) { n.online = false; });
    const nlohmann::json offline_answer = c.answered ? nlohmann::json{{"online", false}, {"signedOut", false}} : nlohmann::json();
    EXPECT_EQ(post(asked), offline_answer) << what;
    st().net.with([](state::NetStatus& n) { n.online = true; });
    const nlohmann::json online_answer = c.answered ? nlohmann::json{{"online", true}, {"signedOut", false}} : nlohmann::json();
    EXPECT_EQ(post(asked), online_answer) << what;
    post(save);
    EXPECT_EQ(st().pending_offline_saves.copy().size(), c.answered ? 1u : 0u) << what;
    f.app->navigate("main", "https://app.quillora.example/student");
    f.app->pump();
    const std::string main_before = main_url();
    post(home);
    f.app->pump();
    if (c.answered) {
      EXPECT_EQ(main_url(), "ql-app://localhost/index.html#/home") << what;
    } else {
      EXPECT_EQ(main_url(), main_before) << what;
    }
    // Back: the program steps the window that asked back, as its own move.
    f.app->clear_log();
    post({{"action", "back"}});
    f.app->pump();
    const auto log = f.app->log();
    EXPECT_EQ(std::count(log.begin(), log.end(), "go-back " + std::string(c.label)), c.answered ? 1 : 0) << what;
  }
  // Malformed messages answer nothing and do nothing.
  f.app->navigate("main", "https://app.quillora.example/student");
  f.app->pump();
  st().pending_offline_saves.set({});
  for (const nlohmann::json& body : {nlohmann::json(), nlohmann::json("save"), nlohmann::json{{"action", 1}},
                                     nlohmann::json{{"action", "other"}}}) {
    EXPECT_TRUE(f.app->simulate_world_message("main", "quillora_bar", body).is_null()) << body.dump();
  }
  f.app->simulate_world_message("main", "quillora_bar", {{"action", "save"}, {"url", 5}, {"title", "x"}});
  f.app->pump();
  EXPECT_TRUE(st().pending_offline_saves.copy().empty());
  EXPECT_EQ(main_url(), "https://app.quillora.example/student");
}

// The states the local interface tells apart: only the academy's own sign-out shows the strip.
struct AccountCase {
  const char* name;
  bool paired;
  const char* status;
  bool demo;
  bool signed_out;
};
constexpr AccountCase kAccounts[] = {
    {"signed out by the academy", false, "signed_out", false, true},
    {"paired", true, "ok", false, false},
    {"signed out by the person", false, "ok", false, false},
    {"the example after the academy's sign-out", false, "signed_out", true, false},
    {"never paired, another status", false, "academy_unavailable", false, false},
};

void set_account(state::AppState& st, const AccountCase& c) {
  st.install.with([&](state::Install& i) {
    i.paired = c.paired;
    i.status = c.status;
  });
  st.device_token.set(c.paired ? std::optional<std::string>("qld_token") : std::nullopt);
  st.demo_role.set(c.demo ? std::optional<std::string>("student") : std::nullopt);
}

TEST_F(NavigationTest, TheBarSaysTheAcademysSignOutAndSignsInAgainAsTheProgramsOwnButtonDoes) {
  ASSERT_TRUE(f.app->create_window(side_window_spec("https://app.quillora.example/classroom/5", {}, "app.quillora.example")));
  for (const AccountCase& c : kAccounts) {
    set_account(st(), c);
    EXPECT_EQ(state::signed_out_by_academy(st()), c.signed_out) << c.name;
    EXPECT_EQ(state::signed_out_by_academy(state::build_state_snapshot(st(), *f.shell->services())), c.signed_out)
        << c.name;
    for (const char* label : {"main", "side"}) {
      const std::string what = std::string(c.name) + " in " + label;
      const std::string page = label == std::string("main") ? "https://app.quillora.example/student"
                                                            : "https://app.quillora.example/classroom/5";
      f.app->navigate("main", "https://app.quillora.example/student");
      f.app->pump();
      st().net.with([](state::NetStatus& n) { n.online = true; });
      EXPECT_EQ(f.app->simulate_world_message(label, "quillora_bar", {{"action", "state"}}, page),
                (nlohmann::json{{"online", true}, {"signedOut", c.signed_out}}))
          << what;
      EXPECT_EQ(f.app->simulate_world_message(label, "quillora_bar", {{"action", "signin"}}, page),
                nlohmann::json(c.signed_out))
          << what;
      f.app->pump();
      // The program's own button goes to its sign-in page; a bar that is behind changes nothing.
      EXPECT_EQ(main_url(), c.signed_out ? "ql-app://localhost/index.html#/signin?signedout=1"
                                         : "https://app.quillora.example/student")
          << what;
    }
  }
  // Not from a page of another origin.
  set_account(st(), kAccounts[0]);
  f.app->navigate("main", "https://app.quillora.example/student");
  f.app->pump();
  EXPECT_TRUE(
      f.app->simulate_world_message("main", "quillora_bar", {{"action", "signin"}}, "https://other.example/student").is_null());
  f.app->pump();
  EXPECT_EQ(main_url(), "https://app.quillora.example/student");
}

TEST_F(NavigationTest, TheBarsAreToldTheOnlineStateWhenItChanges) {
  // The fixture's poller finds no academy and says the program is offline, from its own thread,
  // whenever it polls: on a busy machine that fell between the steps below. It is stopped first;
  // the background threads may be waiting on the main thread meanwhile, so it keeps running.
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    f.shell->stop_background();
    stopped = true;
  });
  while (!stopped) {
    f.app->pump();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  stopper.join();
  ASSERT_TRUE(f.app->create_window(side_window_spec("https://app.quillora.example/student/notes", {}, "app.quillora.example")));
  std::map<std::string, std::size_t> before;
  const auto told = [&](const char* label) {
    std::vector<std::string> out;
    const auto window = f.app->window_state(label);
    for (std::size_t i = before[label]; i < window->world_evals.size(); ++i) {
      const auto& [world, script] = window->world_evals[i];
      EXPECT_EQ(world, "quillora_bar");
      out.push_back(script);
    }
    return out;
  };
  const std::string off = bar_state_script({false, false});
  const std::string on = bar_state_script({true, false});
  const std::string on_out = bar_state_script({true, true});
  const std::string off_out = bar_state_script({false, true});
  // The state event of the program carries its online state and its account; the bars hear of
  // changes only.
  const auto emit = [&](bool online, const AccountCase& account) {
    st().net.with([online](state::NetStatus& n) { n.online = online; });
    set_account(st(), account);
    state::emit_state(st(), *f.shell->services());
    f.app->pump();
  };
  const AccountCase& out = kAccounts[0];
  const AccountCase& paired = kAccounts[1];
  const AccountCase& self = kAccounts[2];
  // What the bars heard before the steps (the poller may have spoken at the start) is not theirs,
  // and the steps start from a state they do not begin with.
  emit(false, out);
  for (const char* label : {"main", "side"}) before[label] = f.app->window_state(label)->world_evals.size();
  emit(true, paired);
  emit(true, paired);
  emit(false, paired);
  emit(false, paired);
  emit(true, paired);
  emit(true, out);
  emit(true, out);
  emit(false, out);
  emit(false, self);
  emit(false, paired);
  const std::vector<std::string> want = {on, off, on, on_out, off_out, off};
  EXPECT_EQ(told("main"), want);
  EXPECT_EQ(told("side"), want);
}

TEST_F(NavigationTest, LivePageFlagFollowsTheMainWindowOnly) {
  struct Step {
    const char* url;
    bool main;
    bool flag_after;
  };
  const Step steps[] = {
      {"https://app.quillora.example/classroom/5", true, true},
      {"https://app.quillora.example/student", false, true},  // the side window leaves it alone
      {"https://other.example/", true, true},                 // went to the browser: unchanged
      {"https://app.quillora.example/student", true, false},
      {"https://app.quillora.example/parent-calls/screen?x=1", true, true},
      {"ql-app://localhost/ring.html", true, false},  // cleared even though cancelled
      {"https://app.quillora.example/meeting", true, true},
      {"ql-app://localhost/index.html", false, true},
      {"about:blank", true, true},
  };
  for (const auto& s : steps) {
    decide_navigation(env(), parse(s.url), s.main);
    EXPECT_EQ(st().live_page_open.copy(), s.flag_after) << s.url;
  }
}

TEST_F(NavigationTest, PairingAfterABrowserSignIn) {
  st().pair_after_sign_in.set(true);
  EXPECT_TRUE(decide_navigation(env(), parse("https://app.quillora.example/login"), true));
  EXPECT_TRUE(decide_navigation(env(), parse("https://app.quillora.example/verify/phone"), false));
  EXPECT_TRUE(st().pair_after_sign_in.copy()) << "sign-in paths leave the flag";
  EXPECT_FALSE(decide_navigation(env(), parse("https://app.quillora.example/student"), true));
  EXPECT_FALSE(st().pair_after_sign_in.copy());
  EXPECT_FALSE(st().pending_sign_in.copy()) << "pairing runs on the main queue, not inside the hook";
  f.app->pump();
  EXPECT_TRUE(st().pending_sign_in.copy()) << "pairing began";
  EXPECT_NE(main_url().find("/desktop/connect"), std::string::npos) << main_url();
  EXPECT_TRUE(decide_navigation(env(), parse("https://app.quillora.example/student"), true));
}

// The flag belongs to one sign-in: pairing started any other way, going back to the local
// interface, or a page in the side window never turns a later academy page into a new pairing.
TEST_F(NavigationTest, PairingAfterSignInOnlyFromThatSignIn) {
  struct Case {
    const char* what;
    std::function<void()> between;  // after "Sign in", before the class page opens
    bool class_opens;
  };
  const Case cases[] = {
      {"signed in on the web", [] {}, false},
      {"paired through Connect now instead", [&] { server::begin_pairing(f.shell->pairing()); }, true},
      {"went back to the local interface",
       [&] { EXPECT_TRUE(decide_navigation(env(), parse("ql-app://localhost/index.html"), true)); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    st().pair_after_sign_in.set(true);
    EXPECT_TRUE(decide_navigation(env(), parse("https://app.quillora.example/login"), true));
    c.between();
    f.app->pump();
    EXPECT_EQ(decide_navigation(env(), parse("https://app.quillora.example/classroom/7"), true), c.class_opens);
    f.app->pump();
    EXPECT_FALSE(st().pair_after_sign_in.copy());
  }
  // Only the main window, where the sign-in runs, takes the flag.
  st().pair_after_sign_in.set(true);
  EXPECT_TRUE(decide_navigation(env(), parse("https://app.quillora.example/classroom/7"), false));
  EXPECT_TRUE(st().pair_after_sign_in.copy());
}

// An academy page of the main window that cannot be loaded is replaced by the interface's own
// page (Retry, Home); everything else keeps the engine's handling.
TEST_F(NavigationTest, FailedAcademyPageShowsTheLoadFailedRoute) {
  struct Case {
    const char* label;
    const char* url;
    const char* route;  // nullptr: left to the engine
  };
  const Case cases[] = {
      {"main", "https://app.quillora.example/classroom/9?ql_av=video",
       "ql-app://localhost/index.html#/load-failed?url=https%3A%2F%2Fapp.quillora.example%2Fclassroom%2F9%3Fql_av%3Dvideo"},
      {"main", "https://app.quillora.example/login", "ql-app://localhost/index.html#/load-failed?url=https%3A%2F%2Fapp.quillora.example%2Flogin"},
      {"side", "https://app.quillora.example/classroom/9", nullptr},
      {"main", "https://elsewhere.example/", nullptr},
      {"main", "ql-app://localhost/index.html", nullptr},
      {"main", "not an address", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.label) + " " + c.url);
    f.app->navigate("main", "ql-app://localhost/index.html#/home");
    f.app->pump();
    const bool shown = f.app->simulate_load_failed(c.label, {c.url, "Error resolving host"});
    f.app->pump();
    EXPECT_EQ(shown, c.route != nullptr);
    EXPECT_EQ(main_url(), c.route ? c.route : "ql-app://localhost/index.html#/home");
  }
}

TEST_F(NavigationTest, AttendanceIsRecordedAndSavedUnlessInDemoMode) {
  const time::Instant now = f.clock.utc_now();
  history::Item item;
  item.key = "s42";
  item.session_id = 42;
  item.starts_at = time::add_seconds(now, -100);
  st().history.set({item});
  EXPECT_TRUE(decide_navigation(env(), parse("https://app.quillora.example/classroom/43"), true));
  EXPECT_FALSE(st().history.copy()[0].joined_at);
  st().demo_role.set(std::string("student"));
  EXPECT_TRUE(decide_navigation(env(), parse("https://app.quillora.example/classroom/42"), true));
  EXPECT_FALSE(st().history.copy()[0].joined_at) << "nothing is recorded in demo mode";
  st().demo_role.set(std::nullopt);
  // Given up for pairing after a browser sign-in: not a join.
  st().pair_after_sign_in.set(true);
  EXPECT_FALSE(decide_navigation(env(), parse("https://app.quillora.example/classroom/42"), true));
  EXPECT_FALSE(st().history.copy()[0].joined_at);
  EXPECT_TRUE(decide_navigation(env(), parse("https://app.quillora.example/classroom/42/"), false));
  auto joined = st().history.copy()[0].joined_at;
  ASSERT_TRUE(joined);
  EXPECT_LE(time::diff_seconds(*joined, now), 60);
  EXPECT_TRUE(std::filesystem::exists(st().data_dir() / "history.json"));
}

TEST_F(NavigationTest, StagesOfAWebKitNavigation) {
  struct Case {
    const char* label;
    NavigationStage stage;
    NavigationType type;
    bool main_frame;
    const char* url;
    bool allowed;
    bool opened;
    bool gesture = false;
    bool download = false;
    std::string initiator = "https://app.quillora.example";  // the academy's page, unless told
  };
  const Case cases[] = {
      // A person's click on a foreign or payment address goes to the browser before its request
      // is sent, whichever frame it is in.
      {"main", NavigationStage::Action, NavigationType::LinkClicked, true, "https://other.example/a", false, true, true},
      {"main", NavigationStage::Action, NavigationType::FormSubmitted, true, "https://other.example/f", false, true,
       true},
      {"side", NavigationStage::Action, NavigationType::LinkClicked, true,
       "https://app.quillora.example/parent/invoices", false, true, true},
      {"main", NavigationStage::Action, NavigationType::Other, true, "https://other.example/g", false, true, true},
      {"main", NavigationStage::Action, NavigationType::Other, true, "https://app.quillora.example/student", true,
       false, true},
      // Without one (a script, a scripted click, a frame's own load) it may be a frame's: the top
      // frame's rule keeps a foreign host out and reports it (Stopped), which goes to the browser.
      {"main", NavigationStage::Action, NavigationType::LinkClicked, true, "https://other.example/a", true, false},
      {"main", NavigationStage::Action, NavigationType::FormSubmitted, true, "https://other.example/f", true, false},
      {"main", NavigationStage::Action, NavigationType::Other, true, "https://other.example/r", true, false},
      {"main", NavigationStage::Stopped, NavigationType::Other, true, "https://other.example/r", false, true},
      {"side", NavigationStage::Stopped, NavigationType::Other, true, "https://other.example/r", false, true},
      {"main", NavigationStage::Stopped, NavigationType::Other, true, "http://app.quillora.example/student", false,
       true},
      // The answer stays the second line (an academy path outside the app, a payment page).
      {"main", NavigationStage::Response, NavigationType::Other, true, "https://other.example/r", false, true},
      {"side", NavigationStage::Response, NavigationType::Other, true, "https://app.quillora.example/parent/invoices",
       false, true},
      // A sub-frame's answer never changes what the window shows.
      {"main", NavigationStage::Response, NavigationType::Other, false, "https://player.example/embed", true, false},
      {"main", NavigationStage::Action, NavigationType::Other, false, "data:text/html,x", true, false},
      {"main", NavigationStage::Action, NavigationType::Other, false, "about:srcdoc", true, false},
      {"main", NavigationStage::Response, NavigationType::Other, true, "data:text/html,x", false, false},
      // Mail and phone: a click opens them from any frame; otherwise only the top frame's own
      // navigation does, once it has failed to load (Stopped).
      {"main", NavigationStage::Action, NavigationType::LinkClicked, true, "tel:123", false, true, true},
      {"main", NavigationStage::Action, NavigationType::LinkClicked, true, "tel:123", true, false},
      {"main", NavigationStage::Stopped, NavigationType::Other, true, "mailto:a@b.example", false, true},
      // Never fetched: decided when they start.
      {"main", NavigationStage::Action, NavigationType::Other, true, "about:blank#x", false, false},
      {"main", NavigationStage::Action, NavigationType::Other, true, "about:blank", true, false},
      {"main", NavigationStage::Action, NavigationType::Other, true, "ql-app://localhost/ring.html", false, false},
      {"main", NavigationStage::Action, NavigationType::Other, true, "ql-app://localhost/index.html", true, false},
      {"main", NavigationStage::Response, NavigationType::Other, true, "ql-app://localhost/index.html", true, false},
      {"main", NavigationStage::Action, NavigationType::Other, true, "file:///etc/passwd", false, false},
      {"main", NavigationStage::Action, NavigationType::Other, true, "not a url", false, false},
      // An answer that would become a download: from the academy it goes on to the download hook;
      // anything else is dropped, though the academy's page named it (a frame's first document):
      // a person's click on it went to the browser when it started.
      {"main", NavigationStage::Response, NavigationType::Other, true, "https://app.quillora.example/homework/1/file",
       true, false, false, true},
      {"main", NavigationStage::Response, NavigationType::Other, false, "https://other.example/tool.exe", false, false,
       false, true},
      {"side", NavigationStage::Response, NavigationType::Other, false, "https://other.example/tool.exe", false, false,
       false, true},
  };
  for (const auto& c : cases) {
    NavigationRequest r;
    r.url = c.url;
    r.stage = c.stage;
    r.type = c.type;
    r.main_frame = c.main_frame;
    r.user_gesture = c.gesture;
    r.download = c.download;
    r.initiator_origin = c.initiator;
    const auto before = opened().size();
    EXPECT_EQ(on_navigation_request(env(), c.label, r), c.allowed) << c.label << " " << c.url << " " << int(c.stage);
    EXPECT_EQ(opened().size(), before + (c.opened ? 1 : 0)) << c.url;
  }
}

TEST_F(NavigationTest, ATopNavigationOrDownloadBegunByAFrameOfAnotherSiteNeedsAClick) {
  // The Referer names who began it: the academy's top page and its own frames send the academy's
  // origin, an advert's frame its own, a frame that withholds its referrer nothing.
  const std::string academy = "https://app.quillora.example";
  const std::string foreign = "https://ads.example";
  struct Case {
    const char* label;
    NavigationStage stage;
    const char* url;
    std::string initiator;
    bool allowed;
    const char* opened = nullptr;  // what the browser got
    bool gesture = false;
    NavigationType type = NavigationType::Other;
    bool redirect = false;
    bool program_load = false;
    bool download = false;
    bool frame_hop = false;  // a redirect hop of a frame's chain (the top frame's otherwise)
  };
  const Case cases[] = {
      // top.location, open(…, '_top'), a form or link aimed at _top: an academy address, allowed
      // or not, is refused before its request leaves, in either window.
      {"main", NavigationStage::Action, "https://app.quillora.example/student/x", foreign, false},
      {"main", NavigationStage::Action, "https://app.quillora.example/classroom/961", foreign, false},
      {"main", NavigationStage::Action, "https://app.quillora.example/logout", foreign, false},
      {"main", NavigationStage::Action, "https://app.quillora.example/elsewhere/page", foreign, false},
      {"main", NavigationStage::Action, "https://app.quillora.example/parent/invoices", foreign, false},
      {"side", NavigationStage::Action, "https://app.quillora.example/student/x", foreign, false},
      {"side", NavigationStage::Action, "https://app.quillora.example/elsewhere/page", foreign, false},
      {"main", NavigationStage::Action, "https://app.quillora.example/student/x", "", false},
      {"main", NavigationStage::Action, "https://app.quillora.example/student/x", "https://app.quillora.example:8443",
       false},
      {"main", NavigationStage::Action, "https://app.quillora.example/student/x", "http://app.quillora.example", false},
      {"main", NavigationStage::Action, "https://app.quillora.example/student/x", foreign, false, nullptr, false,
       NavigationType::FormSubmitted},
      // A redirect hop named by a frame of another site is that frame's too.
      {"main", NavigationStage::Action, "https://app.quillora.example/logout", foreign, false, nullptr, false,
       NavigationType::Other, true},
      // A person's click is the person's own: the window moves, or the browser gets it.
      {"main", NavigationStage::Action, "https://app.quillora.example/student/x", foreign, true, nullptr, true},
      {"side", NavigationStage::Action, "https://app.quillora.example/student/x", "", true, nullptr, true},
      {"main", NavigationStage::Action, "https://app.quillora.example/elsewhere/page", foreign, false,
       "open https://app.quillora.example/elsewhere/page", true},
      // The academy's own pages, the program's loads, their redirects, history and reloads.
      {"main", NavigationStage::Action, "https://app.quillora.example/student/x", academy, true},
      {"side", NavigationStage::Action, "https://app.quillora.example/logout", academy, true},
      {"main", NavigationStage::Action, "https://app.quillora.example/student/x", "", true, nullptr, false,
       NavigationType::Other, false, true},
      {"main", NavigationStage::Action, "https://app.quillora.example/login", "", true, nullptr, false,
       NavigationType::Other, true},
      {"main", NavigationStage::Action, "https://app.quillora.example/student/x", "", true, nullptr, false,
       NavigationType::Reload},
      {"main", NavigationStage::Action, "https://app.quillora.example/student/x", "", true, nullptr, false,
       NavigationType::BackForward, false, true},
      {"side", NavigationStage::Action, "https://app.quillora.example/student/x", "", true, nullptr, false,
       NavigationType::BackForward, false, true},
      // A step through history from a page is nobody's: the engine runs a frame's history.go(n) on
      // the whole page's history, without a user gesture even after a click, and with the Referer
      // the entry was first loaded with.
      {"main", NavigationStage::Action, "https://app.quillora.example/student/x", foreign, false, nullptr, false,
       NavigationType::BackForward},
      {"main", NavigationStage::Action, "https://app.quillora.example/student/x", academy, false, nullptr, false,
       NavigationType::BackForward},
      {"side", NavigationStage::Action, "https://app.quillora.example/", "", false, nullptr, false,
       NavigationType::BackForward},
      {"main", NavigationStage::Action, "https://app.quillora.example/student/x", "", false, nullptr, false,
       NavigationType::FormResubmitted},
      // Whatever the entry holds: the local interface's home, a blank page.
      {"main", NavigationStage::Action, "ql-app://localhost/index.html#/home", "", false, nullptr, false,
       NavigationType::BackForward},
      {"side", NavigationStage::Action, "about:blank", "", false, nullptr, false, NavigationType::BackForward},
      {"side", NavigationStage::Action, "about:blank", "", true, nullptr, false, NavigationType::BackForward, false,
       true},
      // A hop of a chain a frame began without a Referer stays the frame's, whatever kind of
      // navigation began it; with a click it is the person's.
      {"main", NavigationStage::Action, "https://app.quillora.example/homework/1/file", "", false, nullptr, false,
       NavigationType::Other, true, false, false, true},
      {"side", NavigationStage::Action, "https://app.quillora.example/logout", "", false, nullptr, false,
       NavigationType::Other, true, false, false, true},
      {"main", NavigationStage::Action, "https://app.quillora.example/student/x", "", false, nullptr, false,
       NavigationType::Reload, true, false, false, true},
      {"main", NavigationStage::Action, "https://app.quillora.example/student/x", "", false, nullptr, false,
       NavigationType::BackForward, true, false, false, true},
      {"main", NavigationStage::Action, "https://app.quillora.example/homework/1/file", "", true, nullptr, true,
       NavigationType::LinkClicked, true, false, false, true},
      {"side", NavigationStage::Action, "https://app.quillora.example/homework/1/file", academy, true, nullptr, false,
       NavigationType::Other, true, false, false, true},
      // A frame's own load of a foreign address goes on (the frame may be the one moving)...
      {"main", NavigationStage::Action, "https://ads.example/next", foreign, true},
      {"main", NavigationStage::Action, "https://ads.example/next", "", true},
      // ...and when it was the top frame's, the rule stopped it: no browser without a click.
      {"main", NavigationStage::Stopped, "https://ads.example/next", foreign, false},
      {"side", NavigationStage::Stopped, "https://ads.example/next", foreign, false},
      {"main", NavigationStage::Stopped, "https://ads.example/next", "", false},
      {"main", NavigationStage::Stopped, "http://app.quillora.example/student", foreign, false},
      {"main", NavigationStage::Stopped, "https://ads.example/next", foreign, false, "open https://ads.example/next",
       true},
      {"main", NavigationStage::Stopped, "https://ads.example/next", academy, false, "open https://ads.example/next"},
      {"side", NavigationStage::Stopped, "https://ads.example/next", academy, false, "open https://ads.example/next"},
      {"main", NavigationStage::Stopped, "https://app.quillora.example/go", "", false, "open https://app.quillora.example/go",
       false, NavigationType::Other, true},
      // A download that is not the academy's (only a frame's answer can be one) never reaches the
      // browser from here, though the academy's page named its address: a click took it there
      // when it started.
      {"main", NavigationStage::Response, "https://ads.example/file.exe", foreign, false, nullptr, false,
       NavigationType::Other, false, false, true},
      {"side", NavigationStage::Response, "https://ads.example/file.exe", foreign, false, nullptr, false,
       NavigationType::Other, false, false, true},
      {"main", NavigationStage::Response, "https://ads.example/file.exe", "", false, nullptr, false,
       NavigationType::Other, false, false, true},
      {"main", NavigationStage::Response, "https://ads.example/file.exe", academy, false, nullptr, false,
       NavigationType::Other, false, false, true},
      {"side", NavigationStage::Response, "https://ads.example/file.exe", academy, false, nullptr, false,
       NavigationType::Other, false, false, true},
      {"main", NavigationStage::Response, "https://app.quillora.example/homework/1/file", foreign, true, nullptr, false,
       NavigationType::Other, false, false, true},
  };
  for (const auto& c : cases) {
    NavigationRequest r;
    r.url = c.url;
    r.stage = c.stage;
    r.type = c.type;
    r.main_frame = c.stage != NavigationStage::Response;
    r.user_gesture = c.gesture;
    r.redirect = c.redirect;
    r.top_frame_redirect = c.redirect && !c.frame_hop;
    r.program_load = c.program_load;
    r.download = c.download;
    r.initiator_origin = c.initiator;
    const std::string what = std::string(c.label) + " " + c.url + " stage " + std::to_string(int(c.stage)) + " from '" +
                             c.initiator + "'" + (c.gesture ? " clicked" : "");
    const auto before = opened();
    const auto log_before = testing::process_log_size();
    EXPECT_EQ(on_navigation_request(env(), c.label, r), c.allowed) << what;
    auto after = opened();
    if (c.opened) {
      ASSERT_EQ(after.size(), before.size() + 1) << what;
      EXPECT_EQ(after.back(), c.opened) << what;
    } else {
      EXPECT_EQ(after.size(), before.size()) << what;
    }
    // What is refused for want of a click says so in the log, naming the window.
    const bool refused = !c.allowed && !c.opened;
    const std::string logged = testing::process_log_since(log_before);
    EXPECT_EQ(logged.find("without a click by a frame of another site in the " + std::string(c.label) + " window") !=
                  std::string::npos,
              refused)
        << what << ": " << logged;
  }
  // Nothing was begun anywhere else.
  f.app->pump();
  EXPECT_EQ(notices(), 0u);
}

TEST_F(NavigationTest, PageLoadsThroughTheBackendKeepTheAcademyPage) {
  // Begun by the academy's page the program loaded (a scripted move: no click).
  f.app->navigate("main", "https://app.quillora.example/");
  f.app->pump();
  ASSERT_EQ(main_url(), "https://app.quillora.example/");
  ASSERT_TRUE(f.app->simulate_page_load("main", "https://app.quillora.example/student"));
  EXPECT_EQ(main_url(), "https://app.quillora.example/student");
  EXPECT_FALSE(f.app->simulate_page_load("main", "https://other.example/", NavigationType::Other));
  EXPECT_FALSE(f.app->simulate_page_load("main", "ql-app://localhost/ring.html", NavigationType::Other));
  EXPECT_EQ(main_url(), "https://app.quillora.example/student");
  EXPECT_EQ(opened(), (std::vector<std::string>{"open https://other.example/"}));
}

TEST_F(NavigationTest, QuilloraRequestsAreActedOnOnlyForTheTopFrame) {
  const std::string save = "quillora://offline-save?url=https%3A%2F%2Fapp.quillora.example%2Fhomework%2F1%2Ffile&title=Sheet";
  const char* links[] = {"quillora://device-check?reason=camera", "quillora://external?path=%2Fparent%2Fbilling",
                         "quillora://home", save.c_str()};
  // When a navigation starts nobody knows whose it is: it goes on (and fails inside a frame),
  // and nothing is done.
  for (const char* link : links) {
    NavigationRequest r;
    r.url = link;
    r.user_gesture = true;
    EXPECT_TRUE(on_navigation_request(env(), "main", r)) << link;
  }
  f.app->pump();
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(st().pending_offline_saves.copy().empty());
  const std::string before = main_url();
  // A report that names a frame inside the page (whose load of such an address failed) is never
  // acted on, in either window, nor are a frame's mail and phone addresses.
  for (const char* label : {"main", "side"}) {
    for (const char* link : {links[0], links[1], links[2], links[3], "mailto:a@b.example", "tel:123",
                             "quillora://paired?code=0123456789abcdef0123"}) {
      NavigationRequest r;
      r.url = link;
      r.stage = NavigationStage::Stopped;
      r.main_frame = false;
      EXPECT_FALSE(on_navigation_request(env(), label, r)) << link;
    }
  }
  f.app->pump();
  EXPECT_TRUE(opened().empty());
  EXPECT_TRUE(st().pending_offline_saves.copy().empty());
  EXPECT_EQ(main_url(), before);
  // The top frame's own navigation is reported once it failed to load: that one is acted on.
  for (const char* link : links) {
    NavigationRequest r;
    r.url = link;
    r.stage = NavigationStage::Stopped;
    EXPECT_FALSE(on_navigation_request(env(), "main", r)) << link;
  }
  f.app->pump();
  EXPECT_EQ(opened(), (std::vector<std::string>{"open https://app.quillora.example/parent/billing"}));
  // Saves come from the bar alone, never from an address the page opens.
  EXPECT_TRUE(st().pending_offline_saves.copy().empty());
  EXPECT_NE(main_url(), before) << "device-check and home moved the main window";
}

TEST_F(NavigationTest, WindowsOtherThanMainAndSideLoadOnlyTheirOwnPages) {
  const char* labels[] = {"ring", "emergency", "somewhere-new"};
  struct Address {
    const char* url;
    bool allowed;
  };
  const Address addresses[] = {
      {"ql-app://localhost/ring.html", true},
      {"ql-app://localhost/index.html", true},
      {"https://evil.example/phish", false},
      {"https://app.quillora.example/student", false},
      {"http://127.0.0.1:9/x", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"data:text/html,x", false},
      {"quillora://home", false},
      {"mailto:a@b.example", false},
      {"ql-app://localhost:8080/ring.html", false},
  };
  const NavigationStage stages[] = {NavigationStage::Action, NavigationStage::Response};
  for (const char* label : labels) {
    for (const auto& a : addresses) {
      for (auto stage : stages) {
        NavigationRequest r;
        r.url = a.url;
        r.stage = stage;
        EXPECT_EQ(on_navigation_request(env(), label, r), a.allowed) << label << " " << a.url << " " << int(stage);
      }
      NavigationRequest stopped;
      stopped.url = a.url;
      stopped.stage = NavigationStage::Stopped;
      EXPECT_FALSE(on_navigation_request(env(), label, stopped)) << label << " " << a.url;
    }
  }
  f.app->pump();
  EXPECT_TRUE(opened().empty()) << "nothing of those windows reaches the browser";
  EXPECT_TRUE(st().pending_offline_saves.copy().empty());
}

TEST_F(NavigationTest, DevicesOnlyWhileNoFrameOfAnotherOriginIsInThePage) {
  struct Case {
    PermissionKind kind;
    bool alone;       // no other origin's frame in the page
    bool with_frame;  // a frame of another origin has loaded
  };
  const Case cases[] = {
      {PermissionKind::Camera, true, false},       {PermissionKind::Microphone, true, false},
      {PermissionKind::ClipboardRead, true, false}, {PermissionKind::DisplayCapture, true, false},
      {PermissionKind::Notifications, true, true},  {PermissionKind::DeviceInfo, true, true},
      {PermissionKind::Geolocation, false, false},
  };
  for (const char* label : {"main", "side"}) {
    for (const auto& c : cases) {
      platform::PermissionRequest r{"https://app.quillora.example", "https://app.quillora.example/classroom/1", c.kind};
      EXPECT_EQ(f.app->simulate_permission(label, r), c.alone) << label << " " << int(c.kind);
      r.other_origin_frames = true;
      EXPECT_EQ(f.app->simulate_permission(label, r), c.with_frame) << label << " " << int(c.kind) << " with a frame";
    }
  }
}

TEST_F(NavigationTest, DownloadsAreDecidedBeforeAnythingIsWritten) {
  auto& hook = *f.app;
  const auto downloads = *f.app->fake_folders().downloads_dir();
  const std::string academy = "https://app.quillora.example";
  // From anywhere but the academy, asked for by the academy's pages: the browser, nothing saved.
  EXPECT_FALSE(hook.simulate_download("main", {"https://other.example/tool.exe", "tool.exe", "", academy}));
  EXPECT_FALSE(hook.simulate_download("side", {"https://app.quillora.example/parent/invoices/1.pdf", "1.pdf", "", academy}));
  // Asked for by a frame of another site, or by a document that does not say whose it is (a
  // person's click on it went to the browser when its navigation started): dropped.
  for (const char* label : {"main", "side"}) {
    for (const std::string& by : {std::string("https://ads.example"), std::string(), academy + ":8443"}) {
      const auto log_before = testing::process_log_size();
      EXPECT_FALSE(hook.simulate_download(label, {"https://ads.example/tool.exe", "tool.exe", "", by})) << by;
      EXPECT_NE(testing::process_log_since(log_before).find("a download from https://ads.example begun without a click"),
                std::string::npos)
          << by;
    }
  }
  // An academy address that answered from another host is not the academy's file.
  EXPECT_FALSE(hook.simulate_download("main", {"https://app.quillora.example/homework/4/file", "a.pdf",
                                               "https://cdn.other.example/a.pdf"}));
  EXPECT_EQ(opened(), (std::vector<std::string>{"open https://other.example/tool.exe",
                                                "open https://app.quillora.example/parent/invoices/1.pdf",
                                                "open https://app.quillora.example/homework/4/file"}));
  // Not a window of the academy's pages.
  EXPECT_FALSE(hook.simulate_download("ring", {"https://app.quillora.example/homework/1/file", "a.pdf"}));

  // From the academy: the Downloads folder, a name of its own, never executable, and a notice.
  auto first = hook.simulate_download("main", {"https://app.quillora.example/homework/1/file", "tool.exe"});
  auto second = hook.simulate_download("side", {"https://app.quillora.example/homework/2/file", "tool.exe"});
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->path, (downloads / "tool.exe").string());
  EXPECT_EQ(second->path, (downloads / "tool (1).exe").string());
  ::chmod(first->path.c_str(), 0755);  // whatever the engine did
  const auto notices_before = notices();
  platform::DownloadLatch(std::move(first->on_finished)).finished();
  struct stat info {};
  ASSERT_EQ(::stat(first->path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0111, 0u);
  ASSERT_EQ(notices(), notices_before + 1);
  EXPECT_EQ(f.app->fake_notifier().shown().back().second, "tool.exe is in your Downloads folder.");
  platform::DownloadLatch(std::move(second->on_finished)).failed();
  EXPECT_FALSE(std::filesystem::exists(second->path)) << "a failed download leaves nothing";

  // A pending save takes only the download of the address it asked for.
  f.app->pump();
  register_pending_save(st(), f.shell->services()->clock(), "https://app.quillora.example/homework/7/file", "Sheet");
  auto other = hook.simulate_download("main", {"https://app.quillora.example/homework/8/file", "other.pdf"});
  ASSERT_TRUE(other);
  EXPECT_EQ(other->path, (downloads / "other.pdf").string()) << "another academy file is an ordinary download";
  EXPECT_EQ(st().pending_offline_saves.copy().size(), 1u);
  auto saved = hook.simulate_download("main", {"https://app.quillora.example/homework/7/file#p=1", "sheet.pdf"});
  ASSERT_TRUE(saved);
  EXPECT_NE(std::filesystem::path(saved->path).parent_path(), downloads) << "into the offline store's folder";
  EXPECT_TRUE(st().pending_offline_saves.copy().empty());
}

TEST_F(NavigationTest, NewWindowRequests) {
  auto side = [&] { return f.app->window_state("side"); };
  // Not live: the main window loads the address.
  f.app->simulate_new_window("main", "https://app.quillora.example/student/notes");
  EXPECT_FALSE(side());
  f.app->pump();
  EXPECT_EQ(main_url(), "https://app.quillora.example/student/notes");
  EXPECT_FALSE(side());
  // Live (the flag as it was when asked): the side window, built once.
  st().live_page_open.set(true);
  f.app->simulate_new_window("main", "https://app.quillora.example/student/a");
  st().live_page_open.set(false);
  f.app->pump();
  ASSERT_TRUE(side());
  EXPECT_EQ(side()->url, "https://app.quillora.example/student/a");
  EXPECT_EQ(side()->desc.title, "Quillora");
  EXPECT_EQ(side()->desc.width, 1000);
  EXPECT_EQ(side()->desc.height, 760);
  EXPECT_EQ(side()->desc.min_width, 640);
  EXPECT_EQ(side()->desc.min_height, 480);
  EXPECT_FALSE(side()->desc.bridge);
  EXPECT_TRUE(side()->bridge_key.empty()) << "no document of the side window can call commands";
  ASSERT_TRUE(side()->webview_settings);
  EXPECT_EQ(side()->webview_settings->user_agent_marker, "QuilloraDesktop/");
  EXPECT_EQ(side()->webview_settings->user_agent_token, server::user_agent());
  EXPECT_FALSE(side()->webview_settings->developer_tools);
  ASSERT_TRUE(f.app->window_state("main")->webview_settings);
  EXPECT_EQ(f.app->window_state("main")->webview_settings->user_agent_token, server::user_agent());
  EXPECT_EQ(main_url(), "https://app.quillora.example/student/notes");
  // A second live request reuses it and brings it forward.
  st().live_page_open.set(true);
  f.app->hide("side");
  f.app->simulate_new_window("main", "https://app.quillora.example/student/b");
  f.app->pump();
  EXPECT_EQ(side()->url, "https://app.quillora.example/student/b");
  EXPECT_TRUE(side()->visible);
  // From the side window: its own page is replaced.
  f.app->simulate_new_window("side", "https://app.quillora.example/student/c");
  f.app->pump();
  EXPECT_EQ(side()->url, "https://app.quillora.example/student/c");
  // Foreign and payment addresses go to the browser; local and blocked ones nowhere.
  f.app->simulate_new_window("side", "https://other.example/");
  f.app->simulate_new_window("main", "https://app.quillora.example/checkout");
  f.app->simulate_new_window("main", "ql-app://localhost/index.html");
  f.app->simulate_new_window("main", "file:///etc/passwd");
  f.app->pump();
  EXPECT_EQ(opened(), (std::vector<std::string>{"open https://other.example/", "open https://app.quillora.example/checkout"}));
  EXPECT_EQ(notices(), 1u);
  // The side window closed: its requests do nothing.
  f.app->destroy("side");
  f.app->simulate_new_window("side", "https://app.quillora.example/student/d");
  f.app->pump();
  EXPECT_FALSE(side());
}

TEST_F(NavigationTest, NewWindowsReachTheBrowserWithoutAClickOnlyFromTheAcademyInTheMainWindow) {
  // The top page and a frame of its own origin send the same Referer origin; a frame of another
  // site sends its own, and a data: frame or a page without referrers sends none.
  const std::string academy = "https://app.quillora.example";
  const std::string foreign = "https://ads.example";
  struct Case {
    const char* label;
    const char* url;
    std::string opener;
    bool gesture;
    const char* opened;  // what the browser got, or nullptr
  };
  const Case cases[] = {
      {"main", "https://other.example/a", academy, false, "open https://other.example/a"},
      {"main", "https://app.quillora.example/checkout", academy, false, "open https://app.quillora.example/checkout"},
      {"main", "https://other.example/b", foreign, false, nullptr},
      {"main", "https://app.quillora.example/checkout", foreign, false, nullptr},
      {"main", "https://other.example/c", "", false, nullptr},
      {"main", "https://other.example/d", "http://app.quillora.example", false, nullptr},
      {"main", "https://other.example/e", "https://app.quillora.example:8443", false, nullptr},
      {"main", "https://other.example/f", foreign, true, "open https://other.example/f"},
      {"main", "https://other.example/g", "", true, "open https://other.example/g"},
      {"side", "https://other.example/h", academy, false, nullptr},
      {"side", "https://other.example/i", foreign, false, nullptr},
      {"side", "https://other.example/j", "", false, nullptr},
      {"side", "https://other.example/k", academy, true, "open https://other.example/k"},
      {"side", "https://other.example/l", foreign, true, "open https://other.example/l"},
  };
  f.app->navigate("main", "https://app.quillora.example/student");
  ASSERT_TRUE(f.app->create_window(side_window_spec("https://app.quillora.example/student/notes", {}, "app.quillora.example")));
  f.app->pump();
  for (const auto& c : cases) {
    const auto before = opened().size();
    f.app->simulate_new_window(c.label, platform::NewWindowRequest{c.url, c.gesture, c.opener});
    f.app->pump();
    const std::string what = std::string(c.label) + " " + c.url + " from '" + c.opener + "'" + (c.gesture ? " clicked" : "");
    if (c.opened) {
      ASSERT_EQ(opened().size(), before + 1) << what;
      EXPECT_EQ(opened().back(), c.opened) << what;
    } else {
      EXPECT_EQ(opened().size(), before) << what;
    }
  }
}

TEST_F(NavigationTest, AcademyPagesOpenWithoutAClickOnlyForTheAcademyInTheMainWindow) {
  // An academy address moves a window as surely as a foreign one leaves it: a frame of another
  // site that names one (maybe one that redirects to the browser) needs a person's click too.
  const std::string academy = "https://app.quillora.example";
  const std::string foreign = "https://ads.example";
  const std::string start = "https://app.quillora.example/student";
  const std::string side_start = "https://app.quillora.example/student/notes";
  struct Case {
    const char* label;
    const char* url;
    std::string opener;
    bool gesture;
    bool live;          // a class page in the main window: the main window's requests go to the side
    const char* moved;  // which window shows the address afterwards, or nullptr
  };
  const Case cases[] = {
      {"main", "https://app.quillora.example/student/a", academy, false, false, "main"},
      {"main", "https://app.quillora.example/student/b", foreign, false, false, nullptr},
      {"main", "https://app.quillora.example/student/go-away", foreign, false, false, nullptr},
      {"main", "https://app.quillora.example/student/c", "", false, false, nullptr},
      {"main", "https://app.quillora.example/student/d", "https://app.quillora.example:8443", false, false, nullptr},
      {"main", "https://app.quillora.example/student/e", foreign, true, false, "main"},
      {"main", "https://app.quillora.example/student/f", academy, false, true, "side"},
      {"main", "https://app.quillora.example/student/g", foreign, false, true, nullptr},
      {"main", "https://app.quillora.example/student/h", foreign, true, true, "side"},
      {"side", "https://app.quillora.example/student/i", academy, false, false, nullptr},
      {"side", "https://app.quillora.example/student/j", foreign, false, false, nullptr},
      {"side", "https://app.quillora.example/student/k", foreign, true, false, "side"},
  };
  for (const auto& c : cases) {
    f.app->navigate("main", start);
    if (!f.app->window_state("side")) {
      ASSERT_TRUE(f.app->create_window(side_window_spec(side_start, {}, "app.quillora.example")));
    }
    f.app->navigate("side", side_start);
    f.app->pump();
    st().live_page_open.set(c.live);
    f.app->simulate_new_window(c.label, platform::NewWindowRequest{c.url, c.gesture, c.opener});
    f.app->pump();
    const std::string what = std::string(c.label) + " " + c.url + " from '" + c.opener + "'" + (c.gesture ? " clicked" : "") +
                             (c.live ? " during a class" : "");
    const bool to_main = c.moved && std::string(c.moved) == "main";
    const bool to_side = c.moved && std::string(c.moved) == "side";
    EXPECT_EQ(main_url(), to_main ? std::string(c.url) : start) << what;
    EXPECT_EQ(f.app->window_state("side")->url, to_side ? std::string(c.url) : side_start) << what;
  }
  EXPECT_TRUE(opened().empty()) << "nothing reached the browser";
}

TEST_F(NavigationTest, WindowsOtherThanMainAndSideOpenNothing) {
  f.app->navigate("main", "https://app.quillora.example/student");
  f.app->pump();
  const char* addresses[] = {"https://evil.example/popup", "https://app.quillora.example/parent/billing",
                             "https://app.quillora.example/student/notes", "mailto:a@b.example",
                             "ql-app://localhost/index.html"};
  for (bool live : {false, true}) {
    st().live_page_open.set(live);
    for (const char* label : {"ring", "emergency", "somewhere-new"}) {
      for (const char* url : addresses) f.app->simulate_new_window(label, url);
    }
  }
  f.app->pump();
  EXPECT_TRUE(opened().empty()) << "nothing reached the browser";
  EXPECT_EQ(notices(), 0u);
  EXPECT_EQ(main_url(), "https://app.quillora.example/student");
  EXPECT_FALSE(f.app->window_state("side"));
}

TEST_F(NavigationTest, PermissionHookAnswersFromTheTable) {
  struct Case {
    const char* label;
    const char* origin;
    const char* page;
    PermissionKind kind;
    bool allowed;
  };
  const Case cases[] = {
      {"main", "https://app.quillora.example", "https://app.quillora.example/classroom/1", PermissionKind::Camera, true},
      {"side", "https://app.quillora.example", "https://app.quillora.example/x", PermissionKind::Microphone, true},
      {"main", "https://app.quillora.example", "https://app.quillora.example/x", PermissionKind::Geolocation, false},
      {"main", "https://player.example", "https://player.example/x", PermissionKind::Camera, false},
      {"main", "ql-app://localhost", "ql-app://localhost/index.html", PermissionKind::Microphone, true},
      {"main", "https://app.quillora.example", "https://app.quillora.example/x", PermissionKind::DisplayCapture, true},
      {"main", "ql-app://localhost", "ql-app://localhost/index.html", PermissionKind::DisplayCapture, false},
      {"main", "http://app.quillora.example", "http://app.quillora.example/x", PermissionKind::DisplayCapture, false},
      {"ring", "ql-app://localhost", "ql-app://localhost/ring.html", PermissionKind::Microphone, false},
  };
  for (const auto& c : cases) {
    platform::PermissionRequest r{c.origin, c.page, c.kind};
    EXPECT_EQ(f.app->simulate_permission(c.label, r), c.allowed) << c.label << " " << c.origin << " " << int(c.kind);
  }
}

}  // namespace
}  // namespace ql::shell
