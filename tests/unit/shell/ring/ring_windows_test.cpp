// Ring and emergency windows on the headless backend: window records, the page's start script,
// placement, the busy rule and the main-thread discipline of the openers.
#include "src/shell/ring/ring_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/crypto/base64.h"
#include "core/policy/policy.h"
#include "core/ring/ring_json.h"
#include "src/platform/headless/headless_app.h"
#include "src/shell/config/assets.h"
#include "src/shell/navigation/capture_protection.h"
#include "src/state/snapshot.h"
#include "tests/unit/state/fake_shell_services.h"

namespace ql::shell {
namespace {

using platform::MonitorInfo;
using platform::WindowSpec;
using platform::headless::HeadlessApp;
using platform::headless::WindowState;
using ring::RingPayload;

std::string in_app(std::string_view path) {
  return "https://" + policy::load_policy().app_host + std::string(path);
}

RingPayload payload(std::string type, std::string title = "Algebra") {
  RingPayload p;
  p.type = std::move(type);
  p.title = std::move(title);
  p.subtitle = "Starts now";
  p.join_url = in_app("/classroom/5");
  p.timeout_sec = 30;
  return p;
}

RingPayload class_ring(std::string title, std::string key) {
  RingPayload p = payload("class", std::move(title));
  p.key = std::move(key);
  return p;
}

// A backend whose window building fails for one label, as a display that refuses a window would.
class RefusingApp : public HeadlessApp {
 public:
  std::string refuse;

 protected:
  Result<void> do_create_window(WindowSpec desc) override {
    if (desc.label == refuse) return err("no display for " + desc.label);
    return HeadlessApp::do_create_window(std::move(desc));
  }
};

struct RingWindowsTest : ::testing::Test {
  RingWindowsTest() { state::testing::use_source_ui_texts(); }
  // The card built ahead is the shell's, not this backend's: none is left for the next test.
  ~RingWindowsTest() override { prepare_ring_card(app, state, std::nullopt); }
  RefusingApp app;
  state::AppState state{"/nonexistent/quillora-data", nullptr};

  WindowState window(std::string_view label) {
    auto w = app.window_state(label);
    EXPECT_TRUE(w.has_value()) << "no window " << label;
    return w.value_or(WindowState{});
  }
  std::string script(std::string_view label) {
    const WindowState w = window(label);
    return w.desc.init_scripts.empty() ? std::string() : w.desc.init_scripts.front().source;
  }
  std::vector<std::string> log_lines_for(std::string_view label) {
    std::vector<std::string> out;
    for (const std::string& line : app.log()) {
      if (line.find(" " + std::string(label)) != std::string::npos) out.push_back(line);
    }
    return out;
  }
  // Pumps the main queue until `done` (a hang fails instead of blocking the run).
  template <class Pred>
  bool pump_until(Pred done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      app.pump();
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
};

// ---- pure helpers

TEST(RingPlacementTest, TruncatesTowardZeroAndSaturates) {
  const struct {
    double in;
    std::int32_t out;
  } cases[] = {
      {0.0, 0},
      {1.9, 1},
      {-1.9, -1},
      {684.0, 684},
      {std::nan(""), 0},
      {2147483647.9, std::numeric_limits<std::int32_t>::max()},
      {1e12, std::numeric_limits<std::int32_t>::max()},
      {std::numeric_limits<double>::infinity(), std::numeric_limits<std::int32_t>::max()},
      {-2147483648.0, std::numeric_limits<std::int32_t>::min()},
      {-1e12, std::numeric_limits<std::int32_t>::min()},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_to_i32(c.in), c.out) << c.in;
}

TEST(RingPlacementTest, PhysicalCornerKeepsA16PixelMargin) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  const struct {
    const char* name;
    PhysicalArea area;
    double scale;
    int height;
    PixelPoint at;
  } cases[] = {
      {"class at 1.5", {0, 0, 1920, 1040}, 1.5, 286, {1236, 587}},
      {"academy call at 1.5", {0, 0, 1920, 1040}, 1.5, 318, {1236, 539}},
      {"alert at 1.0", {0, 0, 1920, 1040}, 1.0, 250, {1464, 774}},
      {"work area off the origin", {1920, 30, 2560, 1410}, 1.0, 286, {4024, 1138}},
      {"fraction truncated", {0, 0, 1000, 1000}, 1.25, 286, {430, 623}},  // 570 and 377.5
      {"scale NaN counts as no offset", {0, 0, 1920, 1040}, std::nan(""), 286, {1920, 1040}},
      {"sum saturates instead of wrapping", {kMax - 10, kMax - 10, 1000, 1000}, 1.0, 286, {kMax, kMax}},
  };
  for (const auto& c : cases) EXPECT_EQ(ring_corner_physical(c.area, c.scale, c.height), c.at) << c.name;
}

TEST(RingPlacementTest, LogicalCornerComesFromThePhysicalOne) {
  const struct {
    const char* name;
    MonitorInfo monitor;
    int height;
    std::optional<PixelPoint> at;
  } cases[] = {
      {"scale 1", {0, 0, 1920, 1040, 1.0}, 250, PixelPoint{1464, 774}},
      {"scale 2: 1920x1040 physical", {0, 0, 960, 520, 2.0}, 286, PixelPoint{504, 218}},
      {"second monitor", {1280, 24, 1280, 776, 1.0}, 318, PixelPoint{2104, 466}},
      {"scale 0", {0, 0, 1920, 1040, 0.0}, 286, std::nullopt},
      {"negative scale", {0, 0, 1920, 1040, -1.0}, 286, std::nullopt},
      {"scale NaN", {0, 0, 1920, 1040, std::nan("")}, 286, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ring_corner_logical(c.monitor, c.height), c.at) << c.name;
}

// ---- the "ring" window

// The title names what rings (a class ring is no incoming call) in the reader's language.
TEST_F(RingWindowsTest, HeightTitleAndCornerFollowThePayloadType) {
  app.set_primary_monitor(MonitorInfo{0, 0, 1920, 1040, 1.0});
  const struct {
    const char* type;
    const char* lang;
    int height;
    const char* title;
  } cases[] = {
      {"class", "en", 286, "Class is starting"},
      {"admin_call", "en", 318, "Incoming call"},
      {"alert", "en", 250, "Quillora alert"},
      {"emergency", "en", 286, "Class is starting"},  // not an announcement window when sent here
      {"class", "ur", 286, "کلاس شروع ہو رہی ہے"},
      {"admin_call", "ur", 318, "کال آ رہی ہے"},
      {"alert", "ur", 250, "\u200FQuillora الرٹ"},  // a right-to-left title though its first word is Latin
  };
  for (const auto& c : cases) {
    state.settings.with([&c](state::Settings& s) { s.lang = c.lang; });
    close_ring_window(app, state);  // an academy call would otherwise hold the window
    ASSERT_EQ(open_ring_window(app, state, payload(c.type)), std::nullopt) << c.type;
    const WindowState w = window(kRingWindowLabel);
    EXPECT_EQ(w.desc.width, 440) << c.type;
    EXPECT_EQ(w.desc.height, c.height) << c.type;
    EXPECT_EQ(w.title, c.title) << c.type;
    EXPECT_EQ(w.x, 1464) << c.type;
    EXPECT_EQ(w.y, 1040 - c.height - 16) << c.type;
  }
}

TEST_F(RingWindowsTest, RingWindowRecordAndAttention) {
  ASSERT_EQ(open_ring_window(app, state, payload("class")), std::nullopt);
  const WindowState w = window(kRingWindowLabel);
  EXPECT_EQ(w.desc.url, kRingPageUrl);
  EXPECT_EQ(w.url, kRingPageUrl);
  // Built in its corner: never shown anywhere else first.
  EXPECT_EQ(w.desc.position, (std::pair{1464, 1040 - 286 - 16}));
  for (const auto& line : log_lines_for(kRingWindowLabel)) EXPECT_NE(line.rfind("move ring", 0), 0u) << line;
  EXPECT_FALSE(w.desc.decorations);
  EXPECT_FALSE(w.desc.resizable);
  EXPECT_FALSE(w.desc.minimizable);
  EXPECT_FALSE(w.desc.maximizable);
  EXPECT_TRUE(w.desc.transparent);
  EXPECT_TRUE(w.desc.always_on_top);
  EXPECT_FALSE(w.desc.focus_on_show);
  EXPECT_TRUE(w.desc.visible_on_all_workspaces);
  EXPECT_FALSE(w.desc.skip_taskbar);
  EXPECT_FALSE(w.desc.fullscreen);
  ASSERT_EQ(w.desc.init_scripts.size(), 2u);  // the card's payload, then its chime
  EXPECT_TRUE(w.desc.init_scripts[0].main_frame_only);
  EXPECT_TRUE(w.desc.init_scripts[1].main_frame_only);
  EXPECT_TRUE(w.visible);
  EXPECT_FALSE(w.focused);
  EXPECT_TRUE(w.always_on_top);
  EXPECT_TRUE(w.attention_requested);
  const auto lines = log_lines_for(kRingWindowLabel);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "request_attention ring critical");
}

TEST_F(RingWindowsTest, RingPagesStartInTheProcessKeptReadyForThem) {
  prepare_ring_window(app, true);
  ASSERT_EQ(open_ring_window(app, state, payload("alert")), std::nullopt);
  ASSERT_EQ(open_emergency_window(app, state, payload("emergency")), std::nullopt);
  prepare_ring_window(app, false);
  ASSERT_TRUE(pump_until([this] {
    const auto log = app.log();
    return std::find(log.begin(), log.end(), "keep_page_process_ready none") != log.end();
  }));
  EXPECT_TRUE(window(kRingWindowLabel).desc.warm_start);
  EXPECT_TRUE(window(kEmergencyWindowLabel).desc.warm_start);
  const auto log = app.log();
  const auto kept =
      std::find(log.begin(), log.end(), "keep_page_process_ready " + std::string(kRingPageUrl) + "?ready=1");
  ASSERT_NE(kept, log.end());
  // Kept before the windows were built, let go after.
  const auto built = std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("create ring", 0) == 0; });
  EXPECT_LT(kept, built);
}

// The class that rings next has its card built ahead, unseen; its ring only puts that card up.
TEST_F(RingWindowsTest, AClassCardBuiltAheadIsOnlyPutUpWhenItsRingComes) {
  RingPayload algebra = payload("class", "Algebra");
  algebra.key = "k1";
  prepare_ring_card(app, state, algebra);
  const WindowState ahead = window(kRingAheadLabel);
  EXPECT_FALSE(ahead.visible);
  EXPECT_TRUE(ahead.desc.show_when_drawn);
  ASSERT_EQ(ahead.desc.init_scripts.size(), 3u);  // the card's payload, its chime, and the hold
  EXPECT_EQ(ahead.desc.init_scripts.back().source, "window.__QL_RING_HELD__ = true;");
  EXPECT_FALSE(app.has_window(kRingWindowLabel));
  // Told again with the same card: nothing is built twice.
  prepare_ring_card(app, state, algebra);
  const auto built = app.log();
  EXPECT_EQ(std::count_if(built.begin(), built.end(), [](const std::string& l) { return l.rfind("create ring-ahead ", 0) == 0; }),
            1);

  app.clear_log();
  ASSERT_EQ(open_ring_window(app, state, algebra), std::nullopt);
  EXPECT_FALSE(app.has_window(kRingAheadLabel));
  const WindowState rung = window(kRingWindowLabel);
  EXPECT_TRUE(rung.visible);
  EXPECT_EQ(app.log(), (std::vector<std::string>{"relabel ring-ahead ring", "show ring",
                                                 "eval ring window.__qlGo = true; window.dispatchEvent(new Event('ql-go'));",
                                                 "request_attention ring critical"}));

  // It is the very card the ring builds without a head start.
  close_ring_window(app, state);
  ASSERT_EQ(open_ring_window(app, state, algebra), std::nullopt);
  WindowSpec fresh = window(kRingWindowLabel).desc;
  WindowSpec held = rung.desc;
  held.label = fresh.label;
  held.visible = fresh.visible;
  held.init_scripts.pop_back();
  EXPECT_EQ(held, fresh);
  EXPECT_TRUE(fresh.visible);
  EXPECT_EQ(fresh.init_scripts.size(), 2u);
}

// A card built ahead is used only for its own ring, as that ring would look now; otherwise the
// ring's card is built afresh, and the card ahead goes once it can no longer be its ring's.
TEST_F(RingWindowsTest, ACardBuiltAheadThatIsNotTheRingsCardIsNeverShown) {
  RingPayload algebra = payload("class", "Algebra");
  algebra.key = "k1";
  RingPayload physics = payload("class", "Physics");
  physics.key = "k2";
  RingPayload call = payload("admin_call", "Office");
  RingPayload moved = algebra;
  moved.subtitle = "Starts at 10:05";
  const struct {
    const char* name;
    std::function<void()> meanwhile;
    RingPayload rings;
    bool ahead_stays;
  } cases[] = {
      {"the language changed", [this] { state.settings.with([](state::Settings& s) { s.lang = "ur"; }); }, algebra,
       false},
      {"the class changed", [] {}, moved, false},
      {"another class rings", [] {}, physics, true},
      {"an academy call rings", [] {}, call, true},
  };
  for (const auto& c : cases) {
    state.settings.with([](state::Settings& s) { s.lang = "en"; });
    close_ring_window(app, state);
    prepare_ring_card(app, state, std::nullopt);
    prepare_ring_card(app, state, algebra);
    ASSERT_TRUE(app.has_window(kRingAheadLabel)) << c.name;
    c.meanwhile();
    app.clear_log();
    ASSERT_EQ(open_ring_window(app, state, c.rings), std::nullopt) << c.name;
    const auto log = app.log();
    EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("relabel", 0) == 0; }))
        << c.name;
    EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const std::string& l) { return l.rfind("create ring ", 0) == 0; }))
        << c.name;
    EXPECT_NE(script(kRingWindowLabel).find(c.rings.title), std::string::npos) << c.name;
    EXPECT_EQ(app.has_window(kRingAheadLabel), c.ahead_stays) << c.name;
  }
  // The class no longer rings next: its card goes.
  ASSERT_TRUE(app.has_window(kRingAheadLabel));
  prepare_ring_card(app, state, std::nullopt);
  EXPECT_FALSE(app.has_window(kRingAheadLabel));
}

// The card a ring replaces keeps its place, silent, until the new card is up: taken away first,
// the window behind would show through while the new one comes. Whichever way the new card comes
// (built, put up from the card made ready, built again after its page stopped), the old window is
// given another label (so its page answers nothing), retired toward the new card, and goes only
// once that card is shown; a new card that cannot be built lets it go at once.
TEST_F(RingWindowsTest, TheCardBeforeStaysInItsPlaceUntilTheNextIsUp) {
  const RingPayload algebra = class_ring("Algebra", "k1");
  const RingPayload physics = class_ring("Physics", "k2");
  const RingPayload office = payload("admin_call", "Office");
  const struct {
    const char* name;
    RingPayload first;
    std::function<std::optional<std::string>()> next;
    const char* shown_by;  // the log line that puts the new card up
  } cases[] = {
      {"a call over a class", algebra, [&] { return open_ring_window(app, state, office); }, "create ring "},
      {"a class from the card made ready, after an answer", office,
       [&] {
         prepare_ring_card(app, state, physics);
         state.current_ring.set(std::nullopt);
         return open_ring_window(app, state, physics);
       },
       "show ring"},
      {"the same card built again", algebra, [&] { return build_ring_card(app, state, algebra); }, "create ring "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    close_ring_window(app, state);
    state.waiting_rings.set({});
    prepare_ring_card(app, state, std::nullopt);
    ASSERT_EQ(open_ring_window(app, state, c.first), std::nullopt);
    app.clear_log();
    ASSERT_EQ(c.next(), std::nullopt);
    const std::vector<std::string> log = app.log();
    const auto at = [&log](std::string_view prefix) {
      return std::find_if(log.begin(), log.end(), [prefix](const std::string& l) { return l.rfind(prefix, 0) == 0; }) -
             log.begin();
    };
    const auto end = static_cast<std::ptrdiff_t>(log.size());
    ASSERT_LT(at("relabel ring ring-leaving"), end);
    ASSERT_LT(at(c.shown_by), end) << ::testing::PrintToString(log);
    ASSERT_LT(at("retire ring-leaving until ring"), end);
    ASSERT_LT(at("destroy ring-leaving"), end);
    EXPECT_EQ(at("destroy ring"), at("destroy ring-leaving")) << "the old card is never simply taken away";
    EXPECT_LT(at("relabel ring ring-leaving"), at(c.shown_by));
    EXPECT_LT(at(c.shown_by), at("destroy ring-leaving")) << "the old card went before the new was up";
    EXPECT_FALSE(app.has_window(kRingLeavingLabel));
    EXPECT_TRUE(window(kRingWindowLabel).visible);
  }

  // The new card cannot be built: the old one goes all the same, nothing is left behind.
  close_ring_window(app, state);
  ASSERT_EQ(open_ring_window(app, state, algebra), std::nullopt);
  app.refuse = std::string(kRingWindowLabel);
  EXPECT_NE(open_ring_window(app, state, office), std::nullopt);
  EXPECT_FALSE(app.has_window(kRingLeavingLabel));
  EXPECT_FALSE(app.has_window(kRingWindowLabel));
}

// A class that waits in line for the card has its card made ready while it waits, before the
// class the scheduler says rings next; when its turn comes it is put up from it, and the card
// of the class after it is made ready then.
TEST_F(RingWindowsTest, AClassWaitingInLineHasItsCardReadyForItsTurn) {
  const RingPayload algebra = class_ring("Algebra", "k1");
  const RingPayload physics = class_ring("Physics", "k2");
  const RingPayload chemistry = class_ring("Chemistry", "k3");
  prepare_ring_card(app, state, physics);
  ASSERT_EQ(open_ring_window(app, state, algebra), std::nullopt);
  // The card on the screen is never made twice, whatever the scheduler still says.
  prepare_ring_card(app, state, algebra);
  EXPECT_FALSE(app.has_window(kRingAheadLabel));
  prepare_ring_card(app, state, physics);
  ASSERT_EQ(open_ring_window(app, state, physics), state::kRingWaits);
  prepare_ring_card(app, state, chemistry);
  ASSERT_TRUE(app.has_window(kRingAheadLabel));
  EXPECT_NE(script(kRingAheadLabel).find("\"title\":\"Physics\""), std::string::npos)
      << "the waiting class's card is kept, not the next class's";

  // Algebra answered; the line gives the card to Physics.
  state.current_ring.set(std::nullopt);
  state.waiting_rings.set({});
  app.clear_log();
  ASSERT_EQ(open_ring_window(app, state, physics), std::nullopt);
  const std::vector<std::string> log = app.log();
  EXPECT_NE(std::find(log.begin(), log.end(), "relabel ring-ahead ring"), log.end());
  EXPECT_NE(script(kRingWindowLabel).find("\"title\":\"Physics\""), std::string::npos);
  ASSERT_TRUE(app.has_window(kRingAheadLabel));
  EXPECT_NE(script(kRingAheadLabel).find("\"title\":\"Chemistry\""), std::string::npos);
}

TEST_F(RingWindowsTest, NoPrimaryMonitorCentresTheCard) {
  app.set_primary_monitor(std::nullopt);
  ASSERT_EQ(open_ring_window(app, state, payload("class")), std::nullopt);
  const WindowState w = window(kRingWindowLabel);
  EXPECT_TRUE(w.desc.center) << "centred as it is built";
  EXPECT_FALSE(w.desc.position.has_value());
  const auto lines = log_lines_for(kRingWindowLabel);
  for (const auto& line : lines) EXPECT_NE(line.rfind("move ring", 0), 0u) << line;
}

TEST_F(RingWindowsTest, StartScriptCarriesPayloadAndPreferences) {
  state.settings.with([](state::Settings& s) {
    s.lang = "ur";
    s.theme = "dark";
    s.style = "classic";
    s.soft_palette = "mint";
    s.ring_volume = 40;
    s.ringtone = "ring-calm";
  });
  const std::string prefs = R"({"lang":"ur","offline":false,"softPalette":"mint","style":"classic","theme":"dark","volume":40})";

  // Without a ringtone the user's choice is filled in, in the window and in the state.
  RingPayload expected = payload("class");
  expected.ringtone = "ring-calm";
  ASSERT_EQ(open_ring_window(app, state, payload("class")), std::nullopt);
  EXPECT_EQ(script(kRingWindowLabel), "window.__QL_RING_PAYLOAD__ = " + ring::ring_payload_json_text(expected) +
                                          "; window.__QL_RING_PREFS__ = " + prefs + ";");
  EXPECT_EQ(state.current_ring.copy(), expected);

  // A payload's own ringtone stays.
  RingPayload own = payload("class");
  own.ringtone = "ring-soft";
  ASSERT_EQ(open_ring_window(app, state, own), std::nullopt);
  EXPECT_NE(script(kRingWindowLabel).find(R"("ringtone":"ring-soft"})"), std::string::npos);
  EXPECT_EQ(state.current_ring.copy()->ringtone, "ring-soft");

  // Announcements ring at full volume and are not given the ringtone setting.
  RingPayload announcement = payload("emergency", "Building closed");
  announcement.timeout_sec = 0;
  ASSERT_EQ(open_emergency_window(app, state, announcement), std::nullopt);
  EXPECT_EQ(script(kEmergencyWindowLabel),
            "window.__QL_RING_PAYLOAD__ = " + ring::ring_payload_json_text(announcement) +
                R"(; window.__QL_RING_PREFS__ = {"lang":"ur","offline":false,"softPalette":"mint","style":"classic","theme":"dark","volume":100};)");
  EXPECT_EQ(state.current_emergency.copy(), announcement);

  // Out of reach of the academy, the card is told so (its Join is then disabled).
  state.net.with([](state::NetStatus& n) { n.online = false; });
  ASSERT_EQ(open_ring_window(app, state, payload("class")), std::nullopt);
  EXPECT_NE(script(kRingWindowLabel).find(R"("offline":true)"), std::string::npos) << script(kRingWindowLabel);
}

TEST(RingChimeTest, NameFollowsThePayloadAsThePagePicksIt) {
  const struct {
    const char* type;
    std::optional<std::string> ringtone;
    bool silent;
    std::optional<std::string> chime;
  } cases[] = {
      {"class", std::nullopt, false, "ringtone"},
      {"class", "", false, "ringtone"},
      {"class", "ring-calm", false, "ring-calm"},
      {"admin_call", "ring-soft", false, "ring-soft"},
      {"alert", "ring-calm", false, "alert"},
      {"class", "ring-calm", true, std::nullopt},
      {"alert", std::nullopt, true, std::nullopt},
      {"emergency", "ring-calm", true, "alert"},  // an announcement sounds even when sent silent
      {"class", "../ringtone", false, std::nullopt},
      {"class", "Ring", false, std::nullopt},
      {"class", "ring tone", false, std::nullopt},
  };
  for (const auto& c : cases) {
    RingPayload p = payload(c.type);
    p.ringtone = c.ringtone;
    p.silent = c.silent;
    EXPECT_EQ(ring_chime_name(p), c.chime) << c.type << " " << c.ringtone.value_or("(none)") << " silent " << c.silent;
  }
}

// What a card's second start script hands the page: the chime's own bytes under its name, and
// the script that starts loading them.
struct Chime {
  std::string name;
  std::vector<std::uint8_t> bytes;
  bool starts = false;
};
Chime chime_in(const WindowState& w) {
  Chime out;
  if (w.desc.init_scripts.size() != 2) return out;
  const std::string& source = w.desc.init_scripts[1].source;
  const std::string head = "window.__QL_RING_CHIME__ = ";
  const auto end = source.find(";\n");
  if (source.rfind(head, 0) != 0 || end == std::string::npos) return out;
  const auto j = nlohmann::json::parse(source.substr(head.size(), end - head.size()), nullptr, false);
  if (!j.is_object() || !j.contains("name") || !j.contains("data")) return out;
  out.name = j["name"].get<std::string>();
  auto bytes = crypto::base64_decode(j["data"].get<std::string>());
  if (bytes) out.bytes = *bytes;
  out.starts = source.substr(end + 2) == embedded_asset("/js/ring-chime.js");
  return out;
}

std::vector<std::uint8_t> asset_bytes(std::string_view path) {
  const std::string_view bytes = embedded_asset(path).value_or("");
  return {bytes.begin(), bytes.end()};
}

TEST_F(RingWindowsTest, ARingingCardStartsWithItsChimeAndASilentOneWithout) {
  state.settings.with([](state::Settings& s) { s.ringtone = "ring-calm"; });
  ASSERT_EQ(open_ring_window(app, state, payload("class")), std::nullopt);
  Chime got = chime_in(window(kRingWindowLabel));
  EXPECT_EQ(got.name, "ring-calm");
  ASSERT_FALSE(asset_bytes("/sounds/ring-calm.flac").empty());
  EXPECT_EQ(got.bytes, asset_bytes("/sounds/ring-calm.flac"));
  EXPECT_TRUE(got.starts);

  RingPayload announcement = payload("emergency", "Building closed");
  announcement.silent = true;
  ASSERT_EQ(open_emergency_window(app, state, announcement), std::nullopt);
  got = chime_in(window(kEmergencyWindowLabel));
  EXPECT_EQ(got.name, "alert");
  EXPECT_EQ(got.bytes, asset_bytes("/sounds/alert.flac"));
  EXPECT_TRUE(got.starts);

  close_ring_window(app, state);
  RingPayload quiet = payload("class");
  quiet.silent = true;
  ASSERT_EQ(open_ring_window(app, state, quiet), std::nullopt);
  EXPECT_EQ(window(kRingWindowLabel).desc.init_scripts.size(), 1U);
}

TEST_F(RingWindowsTest, AnAcademyCallIsNeverPushedAsideByAClassRingOrAlert) {
  const struct {
    const char* first;
    const char* second;
    bool busy;
  } cases[] = {
      {"admin_call", "class", true},   {"admin_call", "alert", true},  {"admin_call", "admin_call", false},
      {"class", "admin_call", false},  {"class", "class", false},      {"alert", "class", false},
      {"class", "alert", false},       {"emergency", "class", false},
  };
  for (const auto& c : cases) {
    const std::string name = std::string(c.first) + " then " + c.second;
    close_ring_window(app, state);
    ASSERT_EQ(open_ring_window(app, state, payload(c.first, "First")), std::nullopt) << name;
    app.clear_log();

    const std::optional<std::string> result = open_ring_window(app, state, payload(c.second, "Second"));
    const std::string shown = c.busy ? "First" : "Second";
    const std::string shown_type = c.busy ? c.first : c.second;
    EXPECT_EQ(result, c.busy ? std::optional<std::string>("busy with a call") : std::nullopt) << name;
    ASSERT_TRUE(state.current_ring.copy().has_value()) << name;
    EXPECT_EQ(state.current_ring.copy()->title, shown) << name;
    EXPECT_EQ(state.current_ring.copy()->type, shown_type) << name;
    EXPECT_NE(script(kRingWindowLabel).find("\"title\":\"" + shown + "\""), std::string::npos) << name;
    // A refused ring leaves the call's window alone; an accepted one replaces the old window.
    const auto lines = app.log();
    const bool replaced = std::find(lines.begin(), lines.end(), "relabel ring ring-leaving") != lines.end();
    EXPECT_EQ(replaced, !c.busy) << name;
    EXPECT_EQ(app.has_window(kRingLeavingLabel), false) << name;
  }
}

// Real class rings and urgent alerts are never lost to another card. One whose card a call, an
// urgent alert or a test ring takes waits first in line (as it was shown); one that comes while
// a card it may not replace is up (a call's, another class's, an alert's) waits last, with no
// card of its own. A test ring is never held, a test ring over a call is turned away, and the
// same ring again takes its own card or its own place in the line.
TEST_F(RingWindowsTest, RingsThatMeetACardWaitInLineAndNoneIsLost) {
  const auto keyed = [](const char* type, const char* title, std::optional<std::string> key) {
    RingPayload p = payload(type, title);
    p.key = std::move(key);
    return p;
  };
  const RingPayload algebra = keyed("class", "Algebra", "k1");
  const RingPayload physics = keyed("class", "Physics", "k2");
  const RingPayload office = keyed("admin_call", "Office", {});
  const RingPayload alert = keyed("alert", "Alert", "a1");
  const auto example = [&keyed](const char* type, const char* title) {
    RingPayload p = keyed(type, title, {});
    p.example = true;
    return p;
  };
  RingPayload algebra_live = algebra;
  algebra_live.subtitle = "Live now";
  const std::optional<std::string> waits(state::kRingWaits);
  const std::optional<std::string> busy("busy with a call");
  // An answer takes the card's payload before the next ring comes.
  const std::optional<RingPayload> answered;
  struct Step {
    std::optional<RingPayload> ring;
    std::optional<std::string> result;
  };
  const struct {
    const char* name;
    std::vector<Step> steps;
    std::optional<std::string> card;  // the title on the card at the end
    std::vector<std::string> line;     // the titles waiting, in order; "*" marks one shown before
    bool newer = false;                // the waiting Algebra is its live ring's payload
  } cases[] = {
      {"class, then a call", {{algebra, {}}, {office, {}}}, "Office", {"Algebra*"}},
      {"class, then two calls", {{algebra, {}}, {office, {}}, {keyed("admin_call", "Head", {}), {}}}, "Head", {"Algebra*"}},
      {"class, then an alert", {{algebra, {}}, {alert, {}}}, "Alert", {"Algebra*"}},
      {"class, then an alert, then a call", {{algebra, {}}, {alert, {}}, {office, {}}}, "Office", {"Alert*", "Algebra*"}},
      {"class, then a test class ring", {{algebra, {}}, {example("class", "Test"), {}}}, "Test", {"Algebra*"}},
      {"class, then a test call", {{algebra, {}}, {example("admin_call", "Test"), {}}}, "Test", {"Algebra*"}},
      {"alert, then a test alert", {{alert, {}}, {example("alert", "Test"), {}}}, "Test", {"Alert*"}},
      {"test class ring, then a call", {{example("class", "Test"), {}}, {office, {}}}, "Office", {}},
      {"test class ring, then a class", {{example("class", "Test"), {}}, {algebra, {}}}, "Algebra", {}},
      {"alert, then a call", {{alert, {}}, {office, {}}}, "Office", {"Alert*"}},
      {"call, then a class", {{office, {}}, {algebra, waits}}, "Office", {"Algebra"}},
      // The line follows the card's rule: an urgent alert goes before every class, however
      // long the class has waited, and alerts keep their order among themselves.
      {"call, then a class and an alert", {{office, {}}, {algebra, waits}, {alert, waits}}, "Office", {"Alert", "Algebra"}},
      {"class, then a call, then an alert", {{algebra, {}}, {office, {}}, {alert, waits}}, "Office", {"Alert", "Algebra*"}},
      {"call, then an alert, two classes and another alert",
       {{office, {}}, {alert, waits}, {algebra, waits}, {physics, waits}, {keyed("alert", "Alert 2", "a2"), waits}},
       "Office", {"Alert", "Alert 2", "Algebra", "Physics"}},
      {"alert, then a call, then another alert",
       {{alert, {}}, {office, {}}, {keyed("alert", "Alert 2", "a2"), waits}}, "Office", {"Alert*", "Alert 2"}},
      {"call, then a test ring", {{office, {}}, {example("class", "Test"), busy}}, "Office", {}},
      {"test call, then a class", {{example("admin_call", "Test"), {}}, {algebra, waits}}, "Test", {"Algebra"}},
      {"two classes in one minute", {{algebra, {}}, {physics, waits}}, "Algebra", {"Physics"}},
      {"alert, then a class", {{alert, {}}, {algebra, waits}}, "Alert", {"Algebra"}},
      {"alert, then another alert", {{alert, {}}, {keyed("alert", "Alert 2", "a2"), waits}}, "Alert", {"Alert 2"}},
      {"the class on the card again", {{algebra, {}}, {algebra_live, {}}}, "Algebra", {}},
      {"the waiting class again", {{office, {}}, {algebra, waits}, {physics, waits}, {algebra_live, waits}},
       "Office", {"Algebra", "Physics"}, true},
      {"held class rings again itself", {{algebra, {}}, {office, {}}, {answered, {}}, {algebra, {}}}, "Algebra", {}},
      {"another class rings meanwhile", {{algebra, {}}, {office, {}}, {answered, {}}, {physics, {}}}, "Physics",
       {"Algebra*"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    close_ring_window(app, state);
    state.waiting_rings.set({});
    std::uint64_t generation = ring_window_generation();
    for (const Step& step : c.steps) {
      if (!step.ring) {
        state.current_ring.set(std::nullopt);
        continue;
      }
      EXPECT_EQ(open_ring_window(app, state, *step.ring), step.result) << step.ring->title;
      // A ring that waits or is turned away builds no card.
      EXPECT_EQ(ring_window_generation() != generation, !step.result.has_value()) << step.ring->title;
      generation = ring_window_generation();
    }
    const std::optional<RingPayload> card = state.current_ring.copy();
    EXPECT_EQ(card ? std::optional<std::string>(card->title) : std::nullopt, c.card);
    if (c.card) {
      EXPECT_NE(script(kRingWindowLabel).find("\"title\":\"" + *c.card + "\""), std::string::npos);
    }
    std::vector<std::string> line;
    for (const state::WaitingRing& w : state.waiting_rings.copy()) {
      line.push_back(w.payload.title + (w.shown ? "*" : ""));
      EXPECT_EQ(w.payload.ringtone, "ringtone") << "held as it was, or would have been, shown";
      EXPECT_EQ(w.payload.subtitle, c.newer && w.payload.title == "Algebra" ? "Live now" : "Starts now")
          << "the same ring again brings its newer payload";
    }
    EXPECT_EQ(line, c.line);
  }
}

// An announcement covers the screen: the class ring's card goes (its ring held aside, to come
// back when the announcement goes); other cards stay where they are.
TEST_F(RingWindowsTest, AnAnnouncementSetsAClassRingAside) {
  RingPayload algebra = payload("class", "Algebra");
  algebra.key = "k1";
  RingPayload test_class = payload("class", "Test");
  test_class.example = true;
  const struct {
    const char* name;
    RingPayload shown;
    bool example_announcement;
    bool held;
  } cases[] = {
      {"class, then an announcement", algebra, false, true},
      {"class, then a test announcement", algebra, true, true},
      {"alert, then an announcement", payload("alert", "Alert"), false, false},
      {"call, then an announcement", payload("admin_call", "Office"), false, false},
      {"test class ring, then an announcement", test_class, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    close_ring_window(app, state);
    state.waiting_rings.set({});
    ASSERT_EQ(open_ring_window(app, state, c.shown), std::nullopt);
    const std::uint64_t generation = ring_window_generation();
    RingPayload announcement = payload("emergency", "Closed today");
    announcement.example = c.example_announcement;
    ASSERT_EQ(open_emergency_window(app, state, announcement), std::nullopt);
    EXPECT_TRUE(app.window_state(kEmergencyWindowLabel).has_value());
    EXPECT_EQ(app.window_state(kRingWindowLabel).has_value(), !c.held);
    EXPECT_EQ(state.current_ring.copy().has_value(), !c.held);
    // The class set aside comes back from a card made ready for it.
    EXPECT_EQ(app.has_window(kRingAheadLabel), c.held);
    const std::vector<state::WaitingRing> line = state.waiting_rings.copy();
    EXPECT_EQ(line.size(), c.held ? 1u : 0u);
    if (!line.empty()) {
      EXPECT_EQ(line[0].payload.title, "Algebra");
      EXPECT_TRUE(line[0].shown);
      EXPECT_NE(ring_window_generation(), generation) << "a delayed close of the old card leaves the next alone";
    }
  }
}

// ---- the "emergency" window

TEST_F(RingWindowsTest, EmergencyWindowRecordFocusAndAttention) {
  ASSERT_EQ(open_ring_window(app, state, payload("alert")), std::nullopt);
  ASSERT_EQ(open_emergency_window(app, state, payload("emergency", "One")), std::nullopt);
  ASSERT_EQ(open_emergency_window(app, state, payload("emergency", "Two")), std::nullopt);

  const WindowState w = window(kEmergencyWindowLabel);
  EXPECT_EQ(w.desc.url, kRingPageUrl);
  EXPECT_EQ(w.title, "Quillora emergency announcement");
  EXPECT_TRUE(w.desc.fullscreen);
  EXPECT_TRUE(w.fullscreen);
  EXPECT_FALSE(w.desc.decorations);
  EXPECT_FALSE(w.desc.resizable);
  EXPECT_FALSE(w.desc.transparent);
  EXPECT_TRUE(w.desc.always_on_top);
  EXPECT_TRUE(w.desc.focus_on_show);
  EXPECT_FALSE(w.desc.visible_on_all_workspaces);
  EXPECT_FALSE(w.desc.skip_taskbar);
  EXPECT_TRUE(w.focused);
  EXPECT_TRUE(w.attention_requested);
  // The newer announcement replaced the older; an alert's card stands beside it (a class
  // ring's waits, as AnAnnouncementSetsAClassRingAside shows).
  EXPECT_NE(script(kEmergencyWindowLabel).find(R"("title":"Two")"), std::string::npos);
  EXPECT_EQ(state.current_emergency.copy()->title, "Two");
  EXPECT_TRUE(app.window_state(kRingWindowLabel).has_value());
  ASSERT_TRUE(state.current_ring.copy().has_value());
  EXPECT_EQ(state.current_ring.copy()->type, "alert");

  const auto lines = log_lines_for(kEmergencyWindowLabel);
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "focus emergency");
  EXPECT_EQ(lines.back(), "request_attention emergency critical");
  state.settings.with([](state::Settings& s) { s.lang = "ur"; });
  ASSERT_EQ(open_emergency_window(app, state, payload("emergency", "Three")), std::nullopt);
  EXPECT_EQ(window(kEmergencyWindowLabel).title, "\u200FQuillora ہنگامی اعلان");
}

// ---- both windows

TEST_F(RingWindowsTest, CaptureProtectionFollowsTheRuleFromTheFirstFrame) {
  feed::Feed teacher_feed;
  teacher_feed.user.role = "teacher";
  const struct {
    const char* name;
    std::optional<bool> setting;
    std::optional<feed::Feed> feed;
    bool on;
  } cases[] = {
      {"automatic, no feed", std::nullopt, std::nullopt, true},
      {"automatic, teacher", std::nullopt, teacher_feed, false},
      {"forced on for a teacher", true, teacher_feed, true},
      {"forced off", false, std::nullopt, false},
  };
  for (const auto& c : cases) {
    state.settings.with([&c](state::Settings& s) { s.capture_protection = c.setting; });
    state.feed_cache.with([&c](state::FeedCache& f) { f.feed = c.feed; });
    ASSERT_EQ(state::capture_protection_on(state), c.on) << c.name;
    app.clear_log();
    ASSERT_EQ(open_ring_window(app, state, payload("alert")), std::nullopt) << c.name;
    ASSERT_EQ(open_emergency_window(app, state, payload("emergency")), std::nullopt) << c.name;
    for (std::string_view label : {kRingWindowLabel, kEmergencyWindowLabel}) {
      EXPECT_EQ(window(label).capture_protection, c.on) << c.name << " " << label;
      // Marked right after it is built, before anything else happens to it.
      const auto lines = log_lines_for(label);
      const auto created = std::find_if(lines.begin(), lines.end(),
                                        [](const std::string& l) { return l.rfind("create ", 0) == 0; });
      ASSERT_NE(created, lines.end()) << c.name;
      ASSERT_NE(created + 1, lines.end()) << c.name;
      EXPECT_EQ(*(created + 1), "set_capture_protection " + std::string(label) + (c.on ? " true" : " false"))
          << c.name;
    }
  }
  // Protected ring windows go through the program's one protection path, which logs once that
  // the protection has no effect on this desktop.
  EXPECT_TRUE(capture_warning_given());
}

TEST_F(RingWindowsTest, RejectedPayloadChangesNothing) {
  ASSERT_EQ(open_ring_window(app, state, payload("admin_call", "Held")), std::nullopt);
  RingPayload outside = payload("class");
  outside.join_url = "https://elsewhere.example/x";
  RingPayload watch = payload("class");
  watch.action = "watch";
  for (const RingPayload& bad : {outside, watch}) {
    app.clear_log();
    const auto ring_result = open_ring_window(app, state, bad);
    const auto emergency_result = open_emergency_window(app, state, bad);
    ASSERT_TRUE(ring_result.has_value());
    EXPECT_EQ(ring_result, emergency_result);
    EXPECT_TRUE(*ring_result == "joinUrl not allowed: https://elsewhere.example/x" ||
                *ring_result == "watch must open observe mode")
        << *ring_result;
    EXPECT_TRUE(app.log().empty()) << app.log_text();
    EXPECT_EQ(state.current_ring.copy()->title, "Held");
    EXPECT_FALSE(state.current_emergency.copy().has_value());
  }
}

TEST_F(RingWindowsTest, WindowThatCannotBeBuiltReportsTheFrameworkTextAndKeepsThePayload) {
  app.refuse = "ring";
  EXPECT_EQ(open_ring_window(app, state, payload("class", "Kept")), "no display for ring");
  EXPECT_EQ(state.current_ring.copy()->title, "Kept");
  EXPECT_FALSE(app.window_state(kRingWindowLabel).has_value());

  app.refuse = "emergency";
  EXPECT_EQ(open_emergency_window(app, state, payload("emergency", "Kept too")), "no display for emergency");
  EXPECT_EQ(state.current_emergency.copy()->title, "Kept too");
}

TEST_F(RingWindowsTest, CloseForgetsTheRingWithOrWithoutAWindow) {
  ASSERT_EQ(open_ring_window(app, state, payload("admin_call")), std::nullopt);
  ASSERT_EQ(open_emergency_window(app, state, payload("emergency")), std::nullopt);
  close_ring_window(app, state);
  EXPECT_FALSE(app.window_state(kRingWindowLabel).has_value());
  EXPECT_FALSE(state.current_ring.copy().has_value());
  // The announcement is not the ring's to close.
  EXPECT_TRUE(app.window_state(kEmergencyWindowLabel).has_value());
  EXPECT_TRUE(state.current_emergency.copy().has_value());

  state.current_ring.set(payload("class"));  // held without a window
  close_ring_window(app, state);
  EXPECT_FALSE(state.current_ring.copy().has_value());
}

// ---- threads

TEST_F(RingWindowsTest, OpenersOnOtherThreadsKeepWindowAndPayloadTogether) {
  for (int round = 0; round < 25; ++round) {
    close_ring_window(app, state);
    std::optional<std::string> call_result, class_result;
    bool call_done = false, class_done = false;
    std::thread a([&] {
      call_result = open_ring_window(app, state, payload("admin_call", "Call"));
      call_done = true;  // read only after join
    });
    std::thread b([&] {
      class_result = open_ring_window(app, state, payload("class", "Class"));
      class_done = true;
    });
    // Both openers wait on the main thread; pump until both have returned.
    std::atomic<int> finished{0};
    std::thread watcher([&] {
      a.join();
      b.join();
      finished = 1;
    });
    ASSERT_TRUE(pump_until([&] { return finished.load() == 1; })) << round;
    watcher.join();
    ASSERT_TRUE(call_done && class_done);

    // Whatever the order, the call ends up current and shown, and its opener succeeded.
    EXPECT_EQ(call_result, std::nullopt) << round;
    EXPECT_TRUE(class_result == std::nullopt || class_result == "busy with a call") << round;
    ASSERT_TRUE(state.current_ring.copy().has_value());
    EXPECT_EQ(state.current_ring.copy()->title, "Call") << round;
    EXPECT_NE(script(kRingWindowLabel).find(R"("title":"Call")"), std::string::npos) << round;
  }
}

}  // namespace
}  // namespace ql::shell
