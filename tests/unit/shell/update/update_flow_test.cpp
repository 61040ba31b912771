// The update flow with a scripted updater: the status machine, the manual-check guard, the
// loop's schedule, the busy rule of installing, and the tray item.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/feed/feed.h"
#include "core/report/log_folder.h"
#include "core/ring/ring_payload.h"
#include "core/text/utf8.h"
#include "core/update/schedule.h"
#include "src/platform/headless/headless_app.h"
#include "src/shell/bridge/command_access.h"
#include "src/shell/bridge/dispatcher.h"
#include "src/shell/update/update_flow.h"
#include "src/state/app_state.h"
#include "src/state/log_writer.h"
#include "tests/unit/shell/urdu_words.h"
#include "tests/unit/state/state_test_support.h"
#include "unit/state/fake_shell_services.h"

namespace ql::shell {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// 2025-03-10T09:00:00Z
const time::Instant kNow = time::Instant::from_unix(1741597200);

// Each call returns the result set beforehand, as often as it is asked, and is counted. The lock
// covers the calls themselves; tests read the counters directly once the calls have returned.
struct FakeUpdater final : Updater {
  std::mutex mu;
  // There are two layers: an error means the check failed, while a success holding no handle means
  // nothing newer exists. The second is the default.
  Result<std::optional<UpdateHandle>> check_result = std::optional<UpdateHandle>();
  Result<std::vector<std::uint8_t>> download_result = std::vector<std::uint8_t>{1, 2, 3};
  Result<std::filesystem::path> install_result = std::filesystem::path("/opt/new/quillora");
  int checks = 0, downloads = 0;
  std::vector<std::vector<std::uint8_t>> installed;
  std::function<void()> during_download;

  Result<std::optional<UpdateHandle>> check() override {
    std::lock_guard lock(mu);
    ++checks;
    return check_result;
  }
  Result<std::vector<std::uint8_t>> download(const UpdateHandle&) override {
    // Runs before the lock is taken, so a test can start another run from inside a download
    // without that run blocking on this mutex.
    if (during_download) during_download();
    std::lock_guard lock(mu);
    ++downloads;
    return download_result;
  }
  Result<std::filesystem::path> install(const UpdateHandle&, std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(mu);
    // The span only borrows the bytes, so they are copied for the checks made after the call.
    installed.emplace_back(bytes.begin(), bytes.end());
    return install_result;
  }
};

// The address and the signature only fill the fields: the fake updater never looks at the handle
// it is given.
UpdateHandle offer(std::string version, std::optional<std::string> notes = std::nullopt) {
  UpdateHandle h;
  h.version = std::move(version);
  h.notes = std::move(notes);
  h.url = "https://downloads.example/p.tar.gz";
  h.signature = "sig";
  return h;
}

// Members are built in this order and destroyed in reverse. The app comes after the handler and
// the table its callbacks read, and the flow comes last because it points at nearly everything
// above it. Those pointers and captures also mean an Env must stay where it was built.
struct Env {
  state::testing::TempDir dir;
  // Where the pages' calls go (a test installs the update commands there).
  std::function<bool(platform::Invocation)> handler;
  // The program's own access table: events reach only the windows it lets listen.
  AccessTable access = build_access_table();
  platform::headless::HeadlessApp app{[this] {
    platform::RunConfig rc;
    rc.command_access = [this](std::string_view label, std::string_view command) {
      return access.allows(label, command);
    };
    // The handler is looked up at each call, so a test can install it after the app exists. While
    // it is empty, the call is reported as not handled.
    rc.command_handler = [this](platform::Invocation call) { return handler && handler(std::move(call)); };
    return rc;
  }()};
  state::AppState state{dir.path(), nullptr};
  time::FakeClock clock{kNow};
  report::LogFolderCell cell;
  state::LogWriter log{cell, clock};
  Updates updates;
  TrayItems tray;
  std::shared_ptr<FakeUpdater> updater = std::make_shared<FakeUpdater>();
  std::optional<std::string> updater_error;
  std::vector<std::filesystem::path> restarts;
  UpdateFlow flow;

  Env() {
    // The log goes to the test's own folder, where log_text() reads it back.
    cell.set(dir.path());
    platform::WindowSpec w;
    w.label = "main";
    w.url = "ql-app://localhost/index.html";
    EXPECT_TRUE(app.create_window(w));
    platform::TraySpec t;
    t.id = "tray";
    // The update item starts disabled with the running version, so an enabled restart text can
    // only come from the flow.
    t.menu = {{platform::TrayMenuItem::Kind::Check, "autostart", "Start at login", true, false, {}},
              {platform::TrayMenuItem::Kind::Item, "update", "Quillora 0.1.7", false, false, {}}};
    EXPECT_TRUE(app.tray().build(t));
    // These ids must match the menu entries built above, since the flow finds the items through
    // them.
    tray.autostart_item.set(std::string("autostart"));
    tray.update_item.set(std::string("update"));
    flow.app = &app;
    flow.state = &state;
    flow.updates = &updates;
    flow.tray = &tray;
    flow.clock = &clock;
    flow.log = &log;
    // Both outcomes are decided when the flow asks, not here, so a test can make the building fail
    // and later succeed. The same fake is handed out each time, which lets its counters add up
    // over several runs.
    flow.make_updater = [this]() -> Result<std::shared_ptr<Updater>> {
      if (updater_error) return err(*updater_error);
      return std::shared_ptr<Updater>(updater);
    };
    // The path is only recorded, so the test goes on past the point where the real program would
    // be replaced.
    flow.restart = [this](const std::filesystem::path& p) { restarts.push_back(p); };
  }
  std::string status() const { return updates.state.with([](const UpdateStatus& u) { return u.status; }); }
  std::string log_text() { return state::testing::read_file(dir.path() / "quillora.log"); }
  // The "update" events the main page received, by status, in order.
  std::vector<std::string> events() {
    // Events reach the page through the main queue, so it is emptied before the scripts are read.
    app.pump();
    std::vector<std::string> out;
    const auto main = app.window_state("main");
    for (const auto& script : main->evals) {
      if (script.find("\"update\"") == std::string::npos) continue;
      for (const char* s : {"idle", "checking", "downloading", "ready", "error", "none"}) {
        // The closing quote is part of the search, so only a whole status value counts: "none" is
        // found in "status":"none" and not in a longer word that starts with it.
        if (script.find(std::string("\"status\":\"") + s + "\"") != std::string::npos) out.push_back(s);
      }
    }
    return out;
  }
};

using Events = std::vector<std::string>;

// An offline run still records when it happened and tells the page "idle", but it never passes
// through "checking".
TEST(UpdateFlow, OfflineStampsTheCheckAndAsksNobody) {
  Env e;
  e.state.net.with([](state::NetStatus& n) { n.online = false; });
  EXPECT_EQ(run_update(e.flow), "idle");
  EXPECT_EQ(e.updater->checks, 0);
  EXPECT_EQ(e.events(), Events{"idle"});
  const auto u = e.updates.state.copy();
  EXPECT_EQ(u.checked_at, kNow);
  EXPECT_TRUE(u.last_check.has_value());
}

TEST(UpdateFlow, NothingNewerKeepsTheEarlierFindings) {
  Env e;
  // A version left by an earlier run. A check that finds nothing must not wipe it.
  e.updates.state.with([](UpdateStatus& u) { u.version = "0.1.6"; });
  EXPECT_EQ(run_update(e.flow), "none");
  // The extra parentheses keep the comma inside the braces from being taken as one between macro
  // arguments.
  EXPECT_EQ(e.events(), (Events{"checking", "none"}));
  EXPECT_EQ(e.updates.state.copy().version, "0.1.6");
}

TEST(UpdateFlow, FailuresBecomeTheErrorStatusAndAWarning) {
  // The number of downloads tells the stages apart: 0 when the run failed before fetching
  // anything, 1 when the package was fetched and then turned down.
  struct Case {
    const char* name;
    std::function<void(Env&)> setup;
    const char* logged;
    int downloads;
  };
  const std::vector<Case> cases = {
      {"updater cannot be built", [](Env& e) { e.updater_error = "the update key is not usable"; },
       "WARN  update: check failed: the update key is not usable", 0},
      {"check fails", [](Env& e) { e.updater->check_result = err("the server answered 500"); },
       "WARN  update: check failed: the server answered 500", 0},
      {"signature fails",
       [](Env& e) {
         e.updater->check_result = std::optional<UpdateHandle>(offer("0.1.8"));
         e.updater->download_result = err("signature verification failed");
       },
       "WARN  update: download failed: signature verification failed", 1},
  };
  for (const auto& c : cases) {
    Env e;
    c.setup(e);
    EXPECT_EQ(run_update(e.flow), "error") << c.name;
    EXPECT_EQ(e.updater->downloads, c.downloads) << c.name;
    EXPECT_NE(e.log_text().find(c.logged), std::string::npos) << c.name << "\n" << e.log_text();
    // A failed run must leave no package in the record, or an install could pick it up.
    EXPECT_FALSE(e.updates.state.copy().bytes.has_value()) << c.name;
    EXPECT_EQ(e.events().back(), "error") << c.name;
    // The next run tries again.
    e.updater_error.reset();
    // Nothing newer is offered now, so the signature case, whose download result is still an
    // error, ends at the check.
    e.updater->check_result = std::optional<UpdateHandle>();
    EXPECT_EQ(run_update(e.flow), "none") << c.name;
  }
}

TEST(UpdateFlow, NewerVersionIsDownloadedVerifiedAndOffered) {
  Env e;
  std::string notes;
  // Two-byte characters make a cut by bytes differ from a cut by characters.
  for (int i = 0; i < 500; ++i) notes += "\u06cc\u0627";  // 1000 characters, two bytes each
  e.updater->check_result = std::optional<UpdateHandle>(offer("0.1.8", notes));
  EXPECT_EQ(run_update(e.flow), "ready");
  EXPECT_EQ(e.events(), (Events{"checking", "downloading", "ready"}));
  const auto u = e.updates.state.copy();
  EXPECT_EQ(u.version, "0.1.8");
  ASSERT_TRUE(u.notes);
  EXPECT_EQ(text::count_chars(*u.notes), 400u);
  // 400 characters of two bytes are the first 800 bytes. A cut at 400 bytes would have left only
  // 200 characters.
  EXPECT_EQ(*u.notes, notes.substr(0, 800));
  EXPECT_EQ(u.bytes, (std::vector<std::uint8_t>{1, 2, 3}));
  // The handle is kept next to the bytes, because installing needs both.
  ASSERT_TRUE(u.pending);
  EXPECT_EQ(u.pending->version, "0.1.8");
  const std::string logged = e.log_text();
  EXPECT_NE(logged.find("INFO  update: found 0.1.8"), std::string::npos) << logged;
  EXPECT_NE(logged.find("INFO  update: downloaded and verified"), std::string::npos);
  auto item = e.app.fake_tray().item("update");
  ASSERT_TRUE(item);
  EXPECT_EQ(item->text, "Restart to update to 0.1.8");
  EXPECT_TRUE(item->enabled);

  // Ready is final: later runs return at once and change nothing.
  e.clock.advance(std::chrono::hours(7));
  EXPECT_EQ(run_update(e.flow), "ready");
  EXPECT_EQ(e.updater->checks, 1);
  // The time of the check also stays, which shows that the later run did not even stamp the
  // record.
  EXPECT_EQ(e.updates.state.copy().checked_at, kNow);
}

TEST(UpdateFlow, RunsDoNotOverlap) {
  Env e;
  e.updater->check_result = std::optional<UpdateHandle>(offer("0.1.8"));
  std::optional<std::string> inner, answered;
  // Both calls are made on the thread that is in the middle of the outer run. They have to answer
  // with the current status at once: waiting for that run to end would never return.
  e.updater->during_download = [&] {
    inner = run_update(e.flow);
    answered = update_check(e.flow)["status"];
  };
  EXPECT_EQ(run_update(e.flow), "ready");
  EXPECT_EQ(inner, "downloading");
  EXPECT_EQ(answered, "downloading");
  EXPECT_EQ(e.updater->checks, 1);
}

// The limit is tried on both sides: at 299 s the recorded answer comes back, at exactly 300 s a
// new check is made.
TEST(UpdateFlow, ManualCheckWaitsFiveMinutesAfterTheLastOne) {
  Env e;
  EXPECT_EQ(update_check(e.flow)["status"], "none");
  // Replaced while the guard still holds, so an answer of "none" proves that the updater was not
  // asked.
  EXPECT_EQ(e.updater->checks, 1);
  // Whatever the first one found, a second one within 300 s is answered from the record.
  e.updater->check_result = std::optional<UpdateHandle>(offer("0.1.8"));
  e.clock.advance(299s);
  const json second = update_check(e.flow);
  EXPECT_EQ(second["status"], "none");
  EXPECT_EQ(e.updater->checks, 1);
  // The guarded answer is the same as the plain status, so the page need not tell the two apart.
  EXPECT_EQ(second.dump(), update_status_json(e.flow).dump());
  e.clock.advance(1s);
  EXPECT_EQ(update_check(e.flow)["status"], "ready");
  EXPECT_EQ(e.updater->checks, 2);
}

// The loop sleeps before each run. Runs 1 and 2 find nothing, run 3 fetches the package, the
// install during sleep 4 fails, run 4 fetches it again, run 5 finds it ready, and sleep 6 ends the
// loop.
TEST(UpdateFlow, LoopWaitsItsSpreadAndGoesOnAfterAFailedInstall) {
  Env e;
  e.state.install.with([](state::Install& i) { i.install_id = "lin-abcdefghijklmnopqrstuvwxyz01"; });
  const std::uint64_t h = update::install_spread_hash("lin-abcdefghijklmnopqrstuvwxyz01");
  std::vector<std::chrono::seconds> sleeps;
  std::vector<std::string> status_after_sleep;
  e.flow.sleep = [&](std::stop_token, std::chrono::seconds s) {
    sleeps.push_back(s);
    // The clock moves by the time asked for, so the loop sees hours pass although nothing waits.
    e.clock.advance(s);
    // The size already includes the current sleep, so case 3 is the third wait, just before the
    // third run.
    switch (sleeps.size()) {
      case 3:  // two checks found nothing; the third finds 0.1.8
        e.updater->check_result = std::optional<UpdateHandle>(offer("0.1.8"));
        break;
      case 4: {  // the package is ready; installing it fails
        e.updater->install_result = err("cannot move the new version into place");
        EXPECT_FALSE(install_update(e.flow));
        break;
      }
      case 6:
        // Leaves before the status is noted, which is why six sleeps give only five statuses.
        return false;  // asked to stop
      default:
        break;
    }
    status_after_sleep.push_back(e.status());
    return true;
  };
  run_update_loop(e.flow, std::stop_token{});
  // Each entry is the status the run before that sleep left behind: empty before the first run,
  // and "error" where the failed install replaced "ready".
  EXPECT_EQ(status_after_sleep, (std::vector<std::string>{"", "none", "none", "error", "ready"}));
  EXPECT_EQ(e.status(), "ready");
  EXPECT_EQ(e.updater->checks, 4) << "the run while ready asked nobody";
  EXPECT_EQ(e.updater->downloads, 2) << "the failed install's package was downloaded again by the loop";
  ASSERT_EQ(sleeps.size(), 6u);
  // The first wait follows from the install identifier alone, so it can be given exactly.
  EXPECT_EQ(sleeps[0].count(), static_cast<long>(update::first_check_delay_seconds(h)));
  for (std::size_t i = 1; i < sleeps.size(); ++i) {
    // Later waits also depend on the clock, so only their range is checked: six hours to six hours
    // and a quarter.
    EXPECT_GE(sleeps[i].count(), 21600);
    EXPECT_LE(sleeps[i].count(), 22500);
  }
}

TEST(UpdateFlow, LoopStopsWhenAskedWhileWaiting) {
  Env e;
  std::stop_source stop;
  // Requested before the loop starts, so the very first wait is cut short and no check is made.
  stop.request_stop();
  run_update_loop(e.flow, stop.get_token());  // the real wait returns at once
  EXPECT_EQ(e.updater->checks, 0);
}

TEST(UpdateSchedule, SpreadFollowsTheInstallIdentifier) {
  // The hash as written out by hand for a two-byte identifier.
  std::uint64_t h = 0x14650FB0739D0383ull;
  // Each byte is mixed in and then multiplied, with the product wrapping at 64 bits. Taking the
  // bytes as unsigned matters for identifiers with bytes above 0x7F, which a signed char would
  // extend with ones.
  for (unsigned char c : std::string("ab")) h = (h ^ c) * 0x100000001B3ull;
  EXPECT_EQ(update::install_spread_hash("ab"), h);
  // The same letters in another order must give another hash, which a plain sum of the bytes would
  // not.
  EXPECT_NE(update::install_spread_hash("ab"), update::install_spread_hash("ba"));
  for (const char* id : {"", "lin-1", "lin-abcdefghijklmnopqrstuvwxyz01", "\xff\xfe"}) {
    const std::uint64_t hash = update::install_spread_hash(id);
    EXPECT_GE(update::first_check_delay_seconds(hash), 120u) << id;
    EXPECT_LE(update::first_check_delay_seconds(hash), 240u) << id;
    // A time before 1970 is included because a remainder taken from a negative number is negative
    // and would put the delay below the range.
    for (std::int64_t t : {std::int64_t{0}, std::int64_t{1741597200}, std::int64_t{-5}}) {
      const auto next = update::next_check_delay_seconds(hash, t);
      EXPECT_GE(next, 21600u);
      EXPECT_LE(next, 22500u);
    }
  }
  // The later delays move with the clock.
  const std::uint64_t hash = update::install_spread_hash("lin-1");
  std::set<std::uint64_t> seen;
  // Fifty seconds in a row must give more than ten different delays, so a value fixed by the
  // identifier alone would fail.
  for (std::int64_t t = 0; t < 50; ++t) seen.insert(update::next_check_delay_seconds(hash, t));
  EXPECT_GT(seen.size(), 10u);
}

// `setup` brings about one reason to wait, and `busy` is the word the page gets for it.
struct BusyInstall {
  const char* name;
  std::function<void(Env&)> setup;
  const char* busy;
};

TEST(UpdateInstall, WaitsWhileSomethingMustNotBeInterrupted) {
  const std::vector<BusyInstall> cases = {
      {"live class page", [](Env& e) { e.state.live_page_open.set(true); }, "live_page"},
      {"held ring", [](Env& e) { e.state.current_ring.set(ring::RingPayload{}); }, "ring_open"},
      {"ring window",
       [](Env& e) {
         platform::WindowSpec w;
         w.label = "ring";
         w.url = "ql-app://localhost/ring.html";
         // ASSERT_TRUE returns from the function it stands in, so a failure here leaves only this
         // lambda and the case goes on. The held ring is not set, so the open window alone has to
         // count as busy.
         ASSERT_TRUE(e.app.create_window(w));
       },
       "ring_open"},
      {"class about to start",
       [](Env& e) {
         feed::Feed f;
         feed::Session s;
         s.key = "c";
         s.action = "join";
         s.status = "scheduled";
         // 540 s puts the class nine minutes ahead, and the clock does not move between here and
         // the install.
         s.starts_at = time::add_seconds(kNow, 540);
         f.sessions = {s};
         e.state.feed_cache.with([&](state::FeedCache& c) { c.feed = f; });
       },
       "class_now"},
  };
  for (const auto& c : cases) {
    Env e;
    e.updater->check_result = std::optional<UpdateHandle>(offer("0.1.8"));
    ASSERT_EQ(run_update(e.flow), "ready");
    // Applied once the package is ready, so the reason to wait meets the install and not the
    // download.
    c.setup(e);
    auto r = install_update(e.flow);
    ASSERT_TRUE(r) << c.name << ": " << r.error();
    // Waiting is a success that carries a reason, not an error. Both sides are dumped with sorted
    // keys, so the order they are written in here does not matter.
    EXPECT_EQ(r->dump(), json({{"busy", c.busy}, {"deferred", true}}).dump()) << c.name;
    EXPECT_TRUE(e.updater->installed.empty()) << c.name;
    EXPECT_TRUE(e.updates.state.copy().bytes.has_value()) << c.name << ": the package stays";
    EXPECT_TRUE(e.restarts.empty());
  }
}

TEST(UpdateInstall, InstallsTheSamePackageOnceNothingIsBusy) {
  Env e;
  e.updater->check_result = std::optional<UpdateHandle>(offer("0.1.8"));
  ASSERT_EQ(run_update(e.flow), "ready");
  // The first try is put off and must use nothing up, because the second one installs from the
  // same record without another download.
  e.state.live_page_open.set(true);
  ASSERT_TRUE(install_update(e.flow)->contains("deferred"));
  e.state.live_page_open.set(false);
  auto r = install_update(e.flow);
  ASSERT_TRUE(r) << r.error();
  // A null value marks a finished install, unlike the object with "deferred" that the first try
  // returned.
  EXPECT_EQ(*r, json(nullptr));
  ASSERT_EQ(e.updater->installed.size(), 1u);
  EXPECT_EQ(e.updater->installed[0], (std::vector<std::uint8_t>{1, 2, 3}));
  // The restart gets the path the updater returned, so it is the newly installed program that
  // starts.
  EXPECT_EQ(e.restarts, (std::vector<std::filesystem::path>{"/opt/new/quillora"}));
  EXPECT_NE(e.log_text().find("INFO  update: installing 0.1.8"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(e.dir.path() / "feed-cache.json")) << "the feed cache is saved first";
  ASSERT_FALSE(e.app.fake_notifier().shown().empty()) << "installing is shown";
  // The package has left the record.
  EXPECT_EQ(install_update(e.flow).error(), "no_update");
}

// Through the page's command: installing restarts the program and answers nothing (no value,
// no "no reply"); a refusal is answered.
TEST(UpdateInstall, TheCommandAnswersNothingWhenTheProgramRestarts) {
  Env e;
  TaskPool pool(1);
  Managed managed;
  Dispatcher dispatcher(pool, managed);
  dispatcher.attach(e.app);
  install_update_commands(dispatcher, e.flow);
  // Set last, once the dispatcher has its app and its commands, so no call can reach it half
  // prepared.
  e.handler = [&](platform::Invocation call) { return dispatcher.handle_invoke(std::move(call)); };

  auto refused = e.app.invoke("main", "update_install");
  e.app.pump();
  ASSERT_TRUE(refused->reply());
  EXPECT_EQ(refused->reply()->error, "no_update");

  e.updater->check_result = std::optional<UpdateHandle>(offer("0.1.8"));
  // The run is made directly on the test's thread; only the install goes through the page's
  // command.
  ASSERT_EQ(run_update(e.flow), "ready");
  auto installed = e.app.invoke("main", "update_install");
  e.app.pump();
  EXPECT_EQ(e.restarts, (std::vector<std::filesystem::path>{"/opt/new/quillora"}));
  // Zero replies means neither a value nor an error was sent to the page.
  EXPECT_EQ(installed->reply_count(), 0);
  // The streamed text is evaluated only when the check fails, which is when a reply exists, so
  // reading it there is valid.
  EXPECT_FALSE(installed->reply()) << "answered " << installed->reply()->value.dump() << installed->reply()->error;
}

TEST(UpdateInstall, TheInstallingNoticeIsInTheSettingsLanguage) {
  state::testing::use_source_ui_texts();
  const struct {
    const char* lang;
    std::string body;
  } cases[] = {
      {"en", "Installing the update to 0.1.8…"},
      // Opening with the version, still a right-to-left paragraph.
      {"ur", "\u200F\u2068" "0.1.8" "\u2069 کی اپ ڈیٹ انسٹال ہو رہی ہے…"},
  };
  for (const auto& c : cases) {
    Env e;
    // Each language gets its own Env, so the notice read below cannot come from the row before.
    e.state.settings.with([&](state::Settings& s) { s.lang = c.lang; });
    e.updater->check_result = std::optional<UpdateHandle>(offer("0.1.8"));
    ASSERT_EQ(run_update(e.flow), "ready");
    ASSERT_TRUE(install_update(e.flow));
    const auto shown = e.app.fake_notifier().shown();
    ASSERT_FALSE(shown.empty()) << c.lang;
    // The title is the program's name in both languages; only the body is translated.
    EXPECT_EQ(shown.back(), std::pair(std::string("Quillora"), c.body)) << c.lang;
  }
  // The version is digits and dots, so a Latin word here would mean that part of the notice stayed
  // untranslated.
  EXPECT_FALSE(testing::has_latin_words(cases[1].body));
}

// A new record holds no package, so the request is refused before the updater is asked.
TEST(UpdateInstall, NothingDownloadedAnswersNoUpdate) {
  Env e;
  auto r = install_update(e.flow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no_update");
}

TEST(UpdateInstall, FailedInstallTurnsToErrorSoTheNextRunDownloadsAgain) {
  Env e;
  e.updater->check_result = std::optional<UpdateHandle>(offer("0.1.8"));
  ASSERT_EQ(run_update(e.flow), "ready");
  e.updater->install_result = err("the package holds no executable quillora");
  auto r = install_update(e.flow);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the package holds no executable quillora");
  // The status has to leave "ready", since a run that finds it ready returns at once and the
  // package would never be fetched again.
  EXPECT_EQ(e.status(), "error");
  EXPECT_TRUE(e.restarts.empty());
  // The install result is still an error, but a run only checks and downloads, so it reaches
  // "ready" again.
  EXPECT_EQ(run_update(e.flow), "ready");
  EXPECT_EQ(e.updater->downloads, 2);
}

}  // namespace
}  // namespace ql::shell
