// The tray on the headless backend as the setup hook builds it: the menu as a person sees it,
// what each item does, the start-at-login check mark, the update item, and the close rule
// without a tray host. Also the test_ring command through the dispatcher.
#include "src/shell/tray/tray.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "core/policy/policy.h"
#include "src/state/settings.h"
#include "src/state/snapshot.h"
#include "src/shell/ring/ring_windows.h"
#include "core/text/utf8.h"
#include "tests/unit/shell/shell_fixture.h"
#include "unit/state/fake_shell_services.h"

namespace ql::shell {
namespace {

using platform::TrayMenuItem;
using testing::ShellFixture;

// One line per entry: "<kind> <id> <text>" with "[x]" for a tick and "(off)" when disabled;
// submenu entries indented.
void describe_menu(const std::vector<TrayMenuItem>& items, const std::string& indent, std::vector<std::string>& out) {
  // A parent's line goes out before its children's, so a submenu's entries follow the submenu
  // directly in the flat list, two spaces deeper for each level.
  for (const auto& i : items) {
    // Whatever is not an item, a check or a separator is printed as "sub", so a new kind would
    // show up here as a submenu until it gets its own branch.
    const char* kind = i.kind == TrayMenuItem::Kind::Item        ? "item"
                       : i.kind == TrayMenuItem::Kind::Check     ? "check"
                       : i.kind == TrayMenuItem::Kind::Separator ? "----"
                                                                 : "sub";
    std::string line = indent + kind;
    // Empty ids and texts add nothing, not even the space, which is why a separator carrying
    // neither comes out as a bare "----".
    if (!i.id.empty()) line += " " + i.id;
    if (!i.text.empty()) line += " " + i.text;
    if (i.kind == TrayMenuItem::Kind::Check) line += i.checked ? " [x]" : " [ ]";
    if (!i.enabled) line += " (off)";
    out.push_back(line);
    // An entry without children ends the recursion, since the loop has nothing to walk.
    describe_menu(i.children, indent + "  ", out);
  }
}

// Submenu entries count as lines of their own, so an index into the result is not an index into
// the top-level menu.
std::vector<std::string> menu_lines(const std::vector<TrayMenuItem>& items) {
  std::vector<std::string> out;
  describe_menu(items, "", out);
  return out;
}

// The whole list is compared at once: an entry added, dropped or moved fails here, as does a
// changed text or a lost "(off)".
TEST(TrayMenuTest, EntriesInOrderWithTheirTextsAndStates) {
  const std::vector<std::string> want = {
      "item open Open Quillora",
      "item home Home",
      "item web Open on web",
      "item settings Settings",
      "----",
      "sub Pilot tools",
      "  item t_ring_class Test ring: class call",
      "  item t_ring_admin Test ring: academy call",
      "  item t_ring_alert Test: urgent alert card",
      "  item t_emergency Test: emergency announcement (full screen)",
      "  item t_ring_10 Test ring in 10 seconds",
      "  item t_notify Test notification",
      "  item t_pay Open a payment page (should open browser)",
      "----",
      "check autostart Start at login [ ]",
      "item update Quillora 0.1.7 (off)",
      "----",
      "item quit Quit Quillora",
  };
  state::testing::use_source_ui_texts();
  EXPECT_EQ(menu_lines(tray_menu("0.1.7", false, "en")), want);
  EXPECT_EQ(menu_lines(tray_menu("2.0.0", true, "en"))[14], "check autostart Start at login [x]");
  EXPECT_EQ(menu_lines(tray_menu("2.0.0", true, "en"))[15], "item update Quillora 2.0.0 (off)");
}

TEST(TrayMenuTest, TestNotificationBodyIsTheExampleLength) {
  state::testing::use_source_ui_texts();
  // The constant is a text key, so the length is that of the looked-up English text: "Mathematics
  // with Ms Sadia (example) at 4:30 PM" has 46 characters.
  EXPECT_EQ(text::count_chars(state::ui_text("en", kTestNotificationBody)), 46u);
}

// Each test gets a new object and with it a newly started shell, so rings, marks and exit codes do
// not carry over between tests. When the start fails, the assertion in SetUp keeps the test body
// from running.
struct TrayTest : ::testing::Test {
  ShellFixture f;
  void SetUp() override { ASSERT_TRUE(f.started) << f.started.error(); }
  platform::headless::HeadlessApp& app() { return *f.app; }
  // The entry comes back by value, so a test asks again after each step instead of holding on to
  // an earlier result.
  std::optional<TrayMenuItem> item(std::string_view id) { return app().fake_tray().item(id); }
  // The pump after the event runs what the item posted to the main queue, so the effects can be
  // checked as soon as this returns.
  void choose(const std::string& id) {
    app().simulate_menu_event(id);
    app().pump();
  }
};

TEST_F(TrayTest, SetupBuildsTheTrayWithTheMarkAndRecordsTheTwoItems) {
  auto desc = app().fake_tray().desc();
  ASSERT_TRUE(desc.has_value());
  EXPECT_EQ(desc->id, "ql-tray");
  EXPECT_EQ(desc->tooltip, "Quillora");
  ASSERT_GT(desc->icon_png.size(), 8u);
  // The eight bytes every PNG file begins with. The size is asserted first because the range below
  // reads that far.
  EXPECT_EQ(std::string(desc->icon_png.begin(), desc->icon_png.begin() + 8), "\x89PNG\r\n\x1a\n");
  // Width and height from the header: 64 × 64.
  EXPECT_EQ(desc->icon_png[19], 64);
  // Both are big-endian four-byte fields, width at bytes 16 to 19 and height at 20 to 23, so a
  // value below 256 sits entirely in the last byte of each.
  EXPECT_EQ(desc->icon_png[23], 64);
  // The managed record must name the same ids the menu uses, because later changes to the mark and
  // the update text go through it.
  auto items = f.shell->managed().get<TrayItems>();
  EXPECT_EQ(items->autostart_item.copy(), std::optional<std::string>("autostart"));
  EXPECT_EQ(items->update_item.copy(), std::optional<std::string>("update"));
}

TEST_F(TrayTest, AutostartMarkAlwaysShowsTheRealState) {
  auto& autostart = app().fake_autostart();
  // The rows run in order on one shell: the `before` of each is the `after` of the one above. The
  // test never sets `before`, it only prints it when a row fails.
  const struct {
    bool fail;
    bool before;
    bool after;
  } steps[] = {
      {false, false, true},   // off → switched on, ticked
      {false, true, false},   // on → switched off, unticked
      {false, false, true},
      {true, true, false},    // the system refuses: an unreadable state counts as off
      {true, false, false},   // still refusing: stays unticked, nothing loops
  };
  for (const auto& s : steps) {
    // Set before the choice, so the switch itself and the reading of the state that follows it
    // both meet the refusal.
    autostart.fail = s.fail;
    choose("autostart");
    auto mark = item("autostart");
    ASSERT_TRUE(mark.has_value());
    EXPECT_EQ(mark->checked, s.after) << "fail=" << s.fail << " before=" << s.before;
    // The mark is compared with the system's own answer only in the rows where the system gives
    // one.
    if (!s.fail) {
      auto on = autostart.is_enabled();
      ASSERT_TRUE(on.ok());
      EXPECT_EQ(*on, s.after);
    }
  }
}

TEST_F(TrayTest, UpdateItemTurnsIntoTheRestartOnceReady) {
  auto updates = f.shell->managed().get<Updates>();
  // The test writes the record directly, so it has to call the refresh itself to bring the menu in
  // line.
  updates->state.with([](UpdateStatus& u) { u.status = "downloading"; u.version = "0.1.8"; });
  refresh_tray_update(app(), *f.shell->app_state(), f.shell->managed());
  // While downloading, the item still names the running version, 0.1.7, and not the 0.1.8 being
  // fetched.
  EXPECT_EQ(item("update")->text, "Quillora 0.1.7");
  EXPECT_FALSE(item("update")->enabled);
  // Only the status changes; the version 0.1.8 written above stays in the record and ends up in
  // the restart text.
  updates->state.with([](UpdateStatus& u) { u.status = "ready"; });
  refresh_tray_update(app(), *f.shell->app_state(), f.shell->managed());
  EXPECT_EQ(item("update")->text, "Restart to update to 0.1.8");
  EXPECT_TRUE(item("update")->enabled);
}

TEST_F(TrayTest, MenuIsRebuiltInTheLanguageTheSettingsSwitchTo) {
  (void)app().fake_autostart().set_enabled(true);
  // The system was switched on behind the menu's back, so this first choice switches it off and
  // the second one on again.
  choose("autostart");
  choose("autostart");  // on again, ticked
  auto updates = f.shell->managed().get<Updates>();
  updates->state.with([](UpdateStatus& u) { u.status = "ready"; u.version = "0.1.8"; });
  refresh_tray_update(app(), *f.shell->app_state(), f.shell->managed());
  // Going back to "ur" at the end shows that a switch works in both directions, and it leaves the
  // menu in the language the last check of this test expects.
  for (const std::string lang : {"ur", "en", "ur"}) {
    // The command gets a complete settings object with only the language changed, so nothing else
    // in the menu has a reason to move.
    nlohmann::json s = state::settings_to_json(state::default_settings());
    s["lang"] = lang;
    ASSERT_EQ(f.call("main", "save_settings", {{"settings", s}})->kind, platform::Reply::Kind::Ok);
    // The reply can arrive before the work the save posted has run, so the queue is pumped once
    // more before the menu is read.
    app().pump();
    EXPECT_EQ(menu_lines(app().fake_tray().desc()->menu)[0], "item open " + state::ui_text(lang, "tray_open")) << lang;
    EXPECT_EQ(item("quit")->text, state::ui_text(lang, "tray_quit")) << lang;
    EXPECT_EQ(item("t_pay")->text, state::ui_text(lang, "tray_t_pay")) << lang;
    EXPECT_TRUE(item("autostart")->checked) << "the mark stays what the system has";
    EXPECT_EQ(item("update")->text, state::ui_text(lang, "tray_restart_update", {{"v", "0.1.8"}})) << lang;
    EXPECT_TRUE(item("update")->enabled);
  }
  // The literal text is checked as well as the looked-up one. The right-to-left mark in front sets
  // the paragraph's direction, and the isolate pair keeps the digits of the version from
  // disturbing the order of the words around it.
  EXPECT_EQ(item("update")->text, "\u200F\u2068" "0.1.8" "\u2069 پر اپ ڈیٹ کرنے کے لیے ری اسٹارٹ کریں");
}

// One shell goes through all the items, so the order matters: the rings build on each other, and
// quitting has to come last.
TEST_F(TrayTest, ItemsReachTheirTargets) {
  const std::string host = policy::load_policy().app_host;
  app().clear_log();
  choose("t_ring_class");
  ASSERT_TRUE(app().window_state(kRingWindowLabel).has_value());
  EXPECT_EQ(f.shell->app_state()->current_ring.copy()->title, "Mathematics is starting");
  EXPECT_FALSE(f.shell->app_state()->current_ring.copy()->silent);

  choose("t_ring_admin");
  // The academy call takes the place of the class ring opened just before; the alert that follows
  // cannot do the same to the call.
  EXPECT_EQ(f.shell->app_state()->current_ring.copy()->type, "admin_call");
  choose("t_ring_alert");
  EXPECT_EQ(f.shell->app_state()->current_ring.copy()->type, "admin_call") << "an academy call is never pushed aside";

  choose("t_emergency");
  auto em = app().window_state(kEmergencyWindowLabel);
  ASSERT_TRUE(em.has_value());
  EXPECT_TRUE(em->desc.fullscreen);

  choose("t_notify");
  // Asserted before the next line takes back(), which is undefined on an empty list.
  ASSERT_FALSE(app().fake_notifier().shown().empty());
  EXPECT_EQ(app().fake_notifier().shown().back(),
            std::pair(std::string("Class starts in 5 minutes"), std::string("Mathematics with Ms Sadia (example) at 4:30 PM")));

  choose("web");
  ASSERT_FALSE(app().fake_opener().opened().empty());
  EXPECT_EQ(app().fake_opener().opened().back(), "open " + policy::load_policy().web_url);

  // The payment page is asked of the main window; the navigation guard hands it to the browser.
  const auto before = app().window_state("main")->url;
  choose("t_pay");
  EXPECT_EQ(app().window_state("main")->url, before);
  EXPECT_EQ(app().fake_opener().opened().back(), "open https://" + host + "/parent/billing");

  choose("settings");
  auto main = app().window_state("main");
  // Only the route is looked for, so the test does not depend on the address in front of it.
  EXPECT_NE(main->url.find("index.html#/settings"), std::string::npos) << main->url;
  EXPECT_TRUE(main->visible);

  // Hidden first, since the window was visible after the settings step and the activation would
  // otherwise prove nothing.
  app().hide("main");
  app().pump();
  app().simulate_tray_activate();
  app().pump();
  EXPECT_TRUE(app().window_state("main")->visible) << "the icon's activation brings the window back";

  // An unknown id must be ignored. It is tried before "quit", while the exit code is still unset
  // and a wrong exit would show.
  choose("no_such_item");
  EXPECT_FALSE(app().exit_code().has_value());
  choose("quit");
  EXPECT_EQ(app().exit_code(), std::optional<int>(0));
}

TEST_F(TrayTest, ClosingTheMainWindowHidesItOnlyWhenATrayShowsTheIcon) {
  // False means the close was refused: the window still exists, only hidden.
  EXPECT_FALSE(app().simulate_close_request("main")) << "kept in the tray";
  EXPECT_FALSE(app().exit_code().has_value());
  EXPECT_FALSE(app().window_state("main")->visible);

  // From here on no tray shows the icon. The window is shown again because the first half left it
  // hidden.
  app().fake_tray().host_present = false;
  app().show("main");
  app().pump();
  app().simulate_close_request("main");
  EXPECT_EQ(app().exit_code(), std::optional<int>(0)) << "no way back from a hidden window: the program ends";
}

TEST_F(TrayTest, TestRingCommandWaitsAtMostThirtySecondsAndReportsBusy) {
  auto runtime = f.shell->managed().get<RingRuntime>();
  ASSERT_TRUE(runtime);
  std::vector<long long> waits;
  std::mutex mu;
  // The timer fires at once here; the delay it was given is recorded.
  runtime->after = [&](std::chrono::milliseconds d, std::function<void()> job) {
    {
      std::lock_guard lock(mu);
      waits.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
    }
    // Called after the lock is released: a job that set another timer would come back into this
    // function and block on the same mutex. Returning true says the timer was accepted.
    job();
    return true;
  };
  // 45 seconds is cut to 30, while a delay of 0 or none at all sets no timer. The unknown kind
  // "lesson" rings as a class. No row rings an academy call, since that would make the rows after
  // it busy.
  const struct {
    nlohmann::json args;
    std::vector<long long> waited;
    const char* type;
  } cases[] = {
      {{{"kind", "alert"}, {"delaySec", 45}}, {30}, "alert"},
      {{{"kind", "class"}, {"delaySec", 0}}, {}, "class"},
      {{{"kind", "lesson"}}, {}, "class"},
      {{{"kind", "class"}, {"delaySec", 3}}, {3}, "class"},
  };
  for (const auto& c : cases) {
    waits.clear();
    auto reply = f.call("main", "test_ring", c.args);
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->kind, platform::Reply::Kind::Ok) << reply->error;
    EXPECT_TRUE(reply->value.is_null());
    EXPECT_EQ(waits, c.waited) << c.args.dump();
    EXPECT_EQ(f.shell->app_state()->current_ring.copy()->type, c.type);
  }

  auto em = f.call("main", "test_ring", {{"kind", "emergency"}});
  ASSERT_EQ(em->kind, platform::Reply::Kind::Ok);
  // An emergency is kept in a field of its own, so it neither replaces the current ring nor makes
  // the next one busy.
  EXPECT_EQ(f.shell->app_state()->current_emergency.copy()->type, "emergency");

  auto call = f.call("main", "test_ring", {{"kind", "admin_call"}});
  ASSERT_EQ(call->kind, platform::Reply::Kind::Ok);
  auto busy = f.call("main", "test_ring", {{"kind", "class"}});
  ASSERT_EQ(busy->kind, platform::Reply::Kind::Error);
  EXPECT_EQ(busy->error, "busy with a call");
  EXPECT_EQ(f.shell->app_state()->current_ring.copy()->type, "admin_call");

  // The last row left a 3 in the list; without clearing it the final check could not tell a
  // refused call from one that waited.
  waits.clear();
  // The message left a local page, but the window shows a remote one by the time it is read.
  app().navigate("main", "https://app.quillora.example/student");
  app().pump();
  auto refused = f.call("main", "test_ring", {{"kind", "class"}, {"delaySec", 20}});
  ASSERT_EQ(refused->kind, platform::Reply::Kind::Error);
  EXPECT_EQ(refused->error, "forbidden");
  EXPECT_TRUE(waits.empty()) << "refused before any wait";
}

TEST_F(TrayTest, RingWindowClosedByTheWindowManagerLetsTheNextRingIn) {
  // An empty result means the window opened; otherwise it holds the reason. An academy call is
  // used because it is the ring that blocks others: were it not cleared on closing, the class ring
  // below would get "busy with a call".
  ASSERT_FALSE(open_ring_window(app(), *f.shell->app_state(), example_ring_payload("admin_call")).has_value());
  EXPECT_TRUE(app().simulate_close_request("ring")) << "the window goes";
  EXPECT_FALSE(app().has_window("ring"));
  EXPECT_FALSE(f.shell->app_state()->current_ring.copy().has_value());
  // Closing it is the card's own close (a decline), never a missed call.
  EXPECT_TRUE(app().fake_notifier().shown().empty());
  auto next = f.call("main", "test_ring", {{"kind", "class"}});
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->kind, platform::Reply::Kind::Ok) << next->error;
  EXPECT_EQ(f.shell->app_state()->current_ring.copy()->type, "class");
}

// A delayed test ring waits on a timer, not on one of the four shared workers: four of them
// pending leave the workers free for a problem report or any other task.
TEST_F(TrayTest, DelayedTestRingsLeaveTheWorkersFree) {
  // Four, to match the four workers the fixture gives the shell: if each ring held one, no worker
  // would be left.
  std::vector<std::shared_ptr<platform::headless::CallRecord>> rings;
  for (int i = 0; i < 4; ++i) {
    // Sent without waiting for the reply, unlike `f.call`, which would pump for up to ten seconds
    // on each ring.
    rings.push_back(app().invoke_from("main", "ql-app://localhost/index.html", "test_ring",
                                      {{"kind", "class"}, {"delaySec", 30}}));
  }
  std::atomic<bool> ran{false};
  ASSERT_TRUE(f.shell->tasks().spawn([&] { ran = true; }));
  // Three seconds is far below the rings' thirty, so the task cannot pass merely because a ring
  // finished first.
  EXPECT_TRUE(f.pump_until([&] { return ran.load(); }, std::chrono::seconds(3))) << "a task waited behind the rings";
  EXPECT_FALSE(app().has_window("ring")) << "not before the delay";
  for (const auto& r : rings) EXPECT_FALSE(r->reply().has_value()) << "answered when the ring is shown";
}

// After the delay the ring shows and the page hears how it went.
TEST_F(TrayTest, DelayedTestRingAnswersOnceItIsShown) {
  auto runtime = f.shell->managed().get<RingRuntime>();
  ASSERT_TRUE(runtime);
  runtime->after = [&](std::chrono::milliseconds, std::function<void()> job) {
    // The call below keeps pumping the main queue while it waits, which lets work posted from this
    // thread run.
    std::thread(std::move(job)).detach();  // fires from another thread, as the real timer does
    return true;
  };
  auto shown = f.call("main", "test_ring", {{"kind", "admin_call"}, {"delaySec", 2}});
  ASSERT_TRUE(shown.has_value());
  EXPECT_EQ(shown->kind, platform::Reply::Kind::Ok) << shown->error;
  EXPECT_EQ(f.shell->app_state()->current_ring.copy()->type, "admin_call");
  // A delayed ring that cannot be shown must still be answered, with the same error an immediate
  // one gets.
  auto busy = f.call("main", "test_ring", {{"kind", "class"}, {"delaySec", 2}});
  ASSERT_TRUE(busy.has_value());
  ASSERT_EQ(busy->kind, platform::Reply::Kind::Error);
  EXPECT_EQ(busy->error, "busy with a call");
}

TEST_F(TrayTest, JoinFromTheRingWindowLoadsTheClassInTheMainWindow) {
  ring::RingPayload p = example_ring_payload("class");
  p.example = false;  // a real class ring: a test ring's answer opens nothing
  p.join_url = "https://" + policy::load_policy().app_host + "/classroom/42";
  ASSERT_FALSE(open_ring_window(app(), *f.shell->app_state(), p).has_value());
  // Sent from the ring window's own page. With the camera off, the join address gains
  // "?ql_av=audio".
  auto reply = f.call("ring", "ring_action", {{"outcome", "join"}, {"camera", false}}, "ql-app://localhost/ring.html");
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->kind, platform::Reply::Kind::Ok) << reply->error;
  EXPECT_EQ(app().window_state("main")->url, p.join_url + "?ql_av=audio");
  // The window may go only after the reply, so its end is waited for and not checked at once.
  EXPECT_TRUE(f.pump_until([&] { return !app().has_window("ring"); }));
  // The main window may not answer for a ring window.
  auto from_main = f.call("main", "ring_action", {{"outcome", "join"}});
  ASSERT_EQ(from_main->kind, platform::Reply::Kind::Error);
}

}  // namespace
}  // namespace ql::shell
