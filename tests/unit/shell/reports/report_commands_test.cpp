// The report commands on a headless shell: what goes into a report from the state, saving it for
// support, forgetting the crash, the interface's errors, the Help view's facts, the log folder.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/report/log_folder.h"
#include "core/text/utf8.h"
#include "core/time/clock.h"
#include "src/server/http_client.h"
#include "src/shell/reports/report_commands.h"
#include "src/shell/reports/save_folder.h"
#include "src/state/log_writer.h"
#include "unit/shell/shell_fixture.h"
#include "unit/state/state_test_support.h"

namespace ql::shell {
namespace {

using nlohmann::json;
using platform::Reply;
using state::testing::read_file;
using state::testing::write_file;

// 2026-03-09T09:05:30Z
const time::Instant kNow = time::Instant::from_unix(1773047130);

// A headless shell with its own log folder cell, clock and log writer, on which the tests call the
// report commands. The members are built in the order they stand in, so cell and clock must stay
// above log, which is constructed from them, and they outlive it on the way down. The cell starts
// without a folder; a test that needs log files calls set_log_folder first.
struct ReportEnv {
  testing::ShellFixture f;
  report::LogFolderCell cell;
  time::FakeClock clock{kNow};
  state::LogWriter log{cell, clock};
  std::shared_ptr<state::AppState> state;

  ReportEnv() {
    // The tests write the state directly; a poller cycle that starts late on a loaded machine
    // would rewrite what they wrote. Report commands need none of the background threads.
    // A stopping thread may be waiting on the main thread, so the loop is pumped meanwhile.
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
      f.shell->stop_background();
      stopped = true;
    });
    f.pump_until([&] { return stopped.load(); }, std::chrono::seconds(60));
    // The join comes whether or not the pump ended in time, because the thread writes to stopped,
    // a local that must not go away while the thread still runs.
    stopper.join();
    state = f.shell->app_state();
    // The commands get this fixture's log and clock, so a test decides the log folder, the time
    // and the zone even after they are installed.
    install_report_commands(f.shell->dispatcher(), {*state, log, clock});
  }
  std::filesystem::path logs() const { return f.root / "own-logs"; }
  // Creates the folder before the cell names it, so nothing that reads the cell finds a path that
  // does not exist yet.
  void set_log_folder() {
    std::filesystem::create_directories(logs());
    cell.set(logs());
  }
  // Sends the command as the window "main", with an empty object when a test gives no arguments.
  // Tests assert that the optional holds a reply before they read it.
  std::optional<Reply> call(const std::string& command, json args = json::object()) {
    return f.call("main", command, std::move(args));
  }
};

// One family with two sessions: s1 has a child and a teacher, s2 only a teacher. Each name
// differs, so a test can tell from the result where it came from. User id 42 is the one that
// device check records are matched against.
feed::Feed family_feed() {
  feed::Feed fd;
  fd.user.id = 42;
  fd.user.role = "parent";
  fd.user.display_name = "Omar Farooq";
  fd.academy.name = "Crescent Academy";
  feed::Session a;
  a.key = "s1";
  a.teacher = "Sir Bilal";
  feed::Child child;
  child.first_name = "Zainab";
  a.child = child;
  feed::Session b;
  b.key = "s2";
  b.teacher = "Mrs Ayesha Noor";
  fd.sessions = {a, b};
  return fd;
}

// The memory is the same in each record, so user, quality and cores are what tell two of them
// apart.
state::DeviceCheckRecord check_for(std::uint64_t user, std::string quality, std::uint32_t cores) {
  state::DeviceCheckRecord r;
  r.user_id = user;
  r.sys_quality = std::move(quality);
  r.sys_cores = cores;
  r.sys_ram_mb = 8192;
  return r;
}

TEST(ReportCommands, NamesComeFromTheInstallTheFeedAndTheLogin) {
  ReportEnv env;
  ASSERT_TRUE(env.f.started.ok()) << env.f.started.error();
  // The login name is read from the environment, so it is fixed here; otherwise the last expected
  // name would depend on who runs the test.
  setenv("USER", "hamza", 1);
  env.state->install.with([](state::Install& i) {
    i.device_name = "Nadia's Laptop";
    i.academy_name = "Crescent Branch";
  });
  env.state->feed_cache.with([](state::FeedCache& c) { c.feed = family_feed(); });
  const report::ReportInputs in = gather_report_inputs({*env.state, env.log, env.clock}, "");
  // Comparing whole vectors also checks the order: install names, then the feed's user and
  // academy, then child before teacher for each session, and the login name last. Session s2 has
  // no child and adds only its teacher, not an empty name.
  EXPECT_EQ(in.names, (std::vector<std::string>{"Nadia's Laptop", "Crescent Branch", "Omar Farooq",
                                                "Crescent Academy", "Zainab", "Sir Bilal", "Mrs Ayesha Noor",
                                                "hamza"}));
  EXPECT_EQ(in.role, "parent");

  // With USER gone, the name has to come from the password database. Its value depends on the
  // machine, so the test asks only that it is there and not empty.
  unsetenv("USER");
  const auto from_passwd = current_user_name();
  ASSERT_TRUE(from_passwd.has_value()) << "the password database names the running user";
  EXPECT_FALSE(from_passwd->empty());
}

TEST(ReportCommands, SystemRecordBelongsToTheFeedsUser) {
  ReportEnv env;
  ASSERT_TRUE(env.f.started.ok());
  // The context is built once; the state changes made below through env.state still show in each
  // later build_report.
  const ReportContext ctx{*env.state, env.log, env.clock};
  env.state->settings.with([](state::Settings& s) { s.device_check = {check_for(7, "good", 4)}; });
  env.state->feed_cache.with([](state::FeedCache& c) { c.feed = family_feed(); });
  EXPECT_TRUE(build_report(ctx, "")["system"].is_null()) << "a record of another user only";

  // The record for user 42 stands second, so taking the first one would give 4 cores and "good"
  // instead of 2 and "weak".
  env.state->settings.with([](state::Settings& s) { s.device_check = {check_for(7, "good", 4), check_for(42, "weak", 2)}; });
  EXPECT_EQ(build_report(ctx, "")["system"], (json{{"cores", 2}, {"quality", "weak"}, {"ramTotalMb", 8192}}));

  // Without a feed the record of user 0 counts.
  env.state->feed_cache.with([](state::FeedCache& c) { c.feed.reset(); });
  env.state->settings.with([](state::Settings& s) { s.device_check = {check_for(0, "ok", 6)}; });
  const json r = build_report(ctx, "");
  EXPECT_EQ(r["system"]["cores"], 6);
  EXPECT_TRUE(r["state"]["role"].is_null());
  EXPECT_FALSE(r["settings"].empty()) << "the settings are copied without a feed";
}

TEST(ReportCommands, PreviewReadsBothLogFilesAndTheCrash) {
  ReportEnv env;
  ASSERT_TRUE(env.f.started.ok());
  env.set_log_folder();
  // The file ending in .1 holds the older lines and has to come first in the report. Its CRLF
  // endings and blank line check that neither a carriage return nor an empty entry reaches the
  // list.
  write_file(env.logs() / "quillora.log.1", "older line\r\n\r\n");
  write_file(env.logs() / "quillora.log", "newer line\n");
  write_file(env.logs() / "last-crash.json", R"({"at":"2026-03-08T10:00:00Z","message":"boom","version":"0.1.6"})");
  auto r = env.call("report_preview", {{"note", "it froze"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->kind, Reply::Kind::Ok) << r->error;
  EXPECT_EQ(r->value["endpoint"], false);
  const json report = r->value["report"];
  // The size is that of the compact text, not of the indented text that report_send writes to
  // disk.
  EXPECT_EQ(r->value["bytes"], report::report_compact(report).size());
  EXPECT_EQ(report["log"], json::array({"older line", "newer line"}));
  EXPECT_EQ(report["crash"]["version"], "0.1.6");
  EXPECT_EQ(report["note"], "it froze");
  EXPECT_EQ(report["created_at"], "2026-03-09T09:05:30Z");
  const std::string id = report["report_id"];
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // The second call carries no note, which must give an empty string in the report, neither null
  // nor the note of the call before.
  auto again = env.call("report_preview");
  ASSERT_TRUE(again);
  EXPECT_NE(again->value["report"]["report_id"], report["report_id"]) << "each preview is a new report";
  EXPECT_EQ(again->value["report"]["note"], "");
}

TEST(ReportCommands, SendSavesToDownloadsForgetsTheCrashAndRevealsTheFile) {
  ReportEnv env;
  ASSERT_TRUE(env.f.started.ok());
  env.set_log_folder();
  write_file(env.logs() / "last-crash.json", R"({"at":"x","message":"boom","version":"0.1.7"})");
  ASSERT_TRUE(env.clock.set_zone("Asia/Karachi"));  // 14:05 local
  // Karachi is five hours ahead of UTC, so 09:05:30Z becomes 1405 in the name, with the seconds
  // dropped. This name is taken beforehand, which forces the " (1)" in the expected path.
  const std::filesystem::path older = env.f.root / "Downloads" / "Quillora-report-20260309-1405.json";
  write_file(older, "an older report of the same minute");
  const std::filesystem::path expected = env.f.root / "Downloads" / "Quillora-report-20260309-1405 (1).json";

  auto r = env.call("report_send", {{"note", "please help"}});
  ASSERT_TRUE(r);
  ASSERT_EQ(r->kind, Reply::Kind::Ok) << r->error;
  EXPECT_EQ(r->value, (json{{"folder", "Downloads"}, {"saved", expected.string()}, {"sent", false}}));
  const std::string saved = read_file(expected);
  const json parsed = json::parse(saved);
  EXPECT_EQ(parsed["note"], "please help");
  EXPECT_EQ(parsed["crash"]["message"], "boom");
  // Searching backwards from position 0 can only match at the start, so this tests a prefix:
  // two-space indentation, with "app" as the first key.
  EXPECT_EQ(saved.rfind("{\n  \"app\": {", 0), 0u);
  EXPECT_EQ(read_file(older), "an older report of the same minute");
  // The crash record is gone once the report that contains it is on disk.
  EXPECT_FALSE(std::filesystem::exists(env.logs() / "last-crash.json"));
  EXPECT_NE(read_file(env.logs() / "quillora.log").find("report: report saved to Downloads"), std::string::npos);
  // The reveal may come after the reply, so the loop is pumped until the opener has recorded
  // something; calling back() on an empty list would be undefined.
  ASSERT_TRUE(env.f.pump_until([&] { return !env.f.app->fake_opener().opened().empty(); }));
  EXPECT_EQ(env.f.app->fake_opener().opened().back(), "reveal " + expected.string());

  auto after = env.call("report_preview");
  ASSERT_TRUE(after);
  EXPECT_TRUE(after->value["report"]["crash"].is_null());
}

TEST(ReportCommands, SaveFallsBackToDocumentsAndNamesTheFolderUsed) {
  state::testing::TempDir dir;
  const time::Zone utc;
  // 2026-01-02T09:05:00Z: leading zeros in month, day and hour.
  const time::Instant at = time::Instant::from_unix(1767344700);
  // Without a Downloads folder the second path is used. The test has not created Docs, so the save
  // has to make it. The default zone leaves the time at 09:05, as the file name shows.
  auto docs = save_report(std::nullopt, dir.path() / "Docs", std::nullopt, "{}", at, utc);
  ASSERT_TRUE(docs) << docs.error();
  EXPECT_EQ(docs->folder_word, "Documents");
  EXPECT_EQ(docs->path, dir.path() / "Docs" / "Quillora-report-20260102-0905.json");
  EXPECT_EQ(read_file(docs->path), "{}");

  auto none = save_report(std::nullopt, std::nullopt, std::nullopt, "{}", at, utc);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no_folder");

  // A Downloads folder that is configured but missing is made; a failed write answers its code
  // (here something stands at every name the report could take).
  auto made = save_report(dir.path() / "new" / "Downloads", std::nullopt, std::nullopt, "{}", at, utc);
  ASSERT_TRUE(made) << made.error();
  EXPECT_EQ(made->folder_word, "Downloads");
  const auto blocked = dir.path() / "blocked";
  std::filesystem::create_directories(blocked / "Quillora-report-20260102-0905.json");
  // The plain name counts as the first try, so the numbers run from 1 to kNewFileTries - 1. One
  // name fewer would leave a free one, and the save would succeed.
  for (int n = 1; n < kNewFileTries; ++n) {
    std::filesystem::create_directory(blocked / ("Quillora-report-20260102-0905 (" + std::to_string(n) + ").json"));
  }
  auto refused = save_report(blocked, std::nullopt, std::nullopt, "{}", at, utc);
  ASSERT_FALSE(refused);
  // A folder was found here but no name in it was free, hence a different code from the no_folder
  // above.
  EXPECT_EQ(refused.error(), "save_failed");
}

// Reports saved in the same minute each keep their own file; whatever already has a name (a
// report, a folder, a link to elsewhere) is neither replaced nor followed.
TEST(ReportCommands, ReportsOfTheSameMinuteKeepTheirOwnFiles) {
  state::testing::TempDir dir;
  const time::Zone utc;
  const time::Instant at = time::Instant::from_unix(1767344700);  // 2026-01-02T09:05:00Z
  const auto dl = dir.path() / "Downloads";
  std::filesystem::create_directories(dl);
  const std::vector<std::string> bodies = {"{\"first\": 1}", "{\"second\": 2}", "{\"third\": 3}"};
  std::vector<std::filesystem::path> paths;
  for (const auto& body : bodies) {
    // The same instant is passed each time, so each save after the first meets the names taken by
    // the earlier ones and moves on to the next number.
    auto saved = save_report(dl, std::nullopt, std::nullopt, body, at, utc);
    ASSERT_TRUE(saved) << saved.error();
    paths.push_back(saved->path);
  }
  const std::vector<std::filesystem::path> want = {dl / "Quillora-report-20260102-0905.json",
                                                   dl / "Quillora-report-20260102-0905 (1).json",
                                                   dl / "Quillora-report-20260102-0905 (2).json"};
  EXPECT_EQ(paths, want);
  // The files are read only after the last save, so a later report that overwrote an earlier one
  // would show here.
  for (std::size_t i = 0; i < bodies.size(); ++i) EXPECT_EQ(read_file(want[i]), bodies[i]) << i;

  // A link standing at the next name is passed over, and its target keeps its bytes.
  write_file(dir.path() / "elsewhere", "keep");
  // Numbers up to (2) are taken, so (3) is the next candidate. Writing through the link would
  // replace "keep" in a file outside the folder; the report has to go to (4).
  std::filesystem::create_symlink(dir.path() / "elsewhere", dl / "Quillora-report-20260102-0905 (3).json");
  auto past_link = save_report(dl, std::nullopt, std::nullopt, "{}", at, utc);
  ASSERT_TRUE(past_link) << past_link.error();
  EXPECT_EQ(past_link->path, dl / "Quillora-report-20260102-0905 (4).json");
  EXPECT_EQ(read_file(dir.path() / "elsewhere"), "keep");
}

// Without user folders configured, a file still lands where a desktop user looks for it.
TEST(ReportCommands, SaveFolderFallsBackToTheHomeFolder) {
  state::testing::TempDir dir;
  // This home exists but has no Downloads folder, so the third case has to create one.
  const auto home = dir.path() / "home";
  std::filesystem::create_directories(home);
  write_file(dir.path() / "a-file", "x");
  struct Case {
    const char* what;
    std::optional<std::filesystem::path> downloads, documents, home;
    std::optional<std::filesystem::path> want;  // nothing: no folder
    const char* word;
  };
  // The cases share one tree and run in order. The third creates home/Downloads, so the case where
  // that name is a file needs a separate home2. Its files are made below the table, which is early
  // enough because the table only holds paths.
  const Case cases[] = {
      {"Downloads", dir.path() / "Dl", dir.path() / "Docs", home, dir.path() / "Dl", "Downloads"},
      {"Documents", std::nullopt, dir.path() / "Docs", home, dir.path() / "Docs", "Documents"},
      {"neither: Downloads in home, made", std::nullopt, std::nullopt, home, home / "Downloads", "Downloads"},
      {"Downloads is a file: Documents", dir.path() / "a-file", dir.path() / "Docs", home, dir.path() / "Docs", "Documents"},
      {"home's Downloads is a file: home", std::nullopt, std::nullopt, dir.path() / "home2", dir.path() / "home2", "home"},
      {"nothing at all", std::nullopt, std::nullopt, std::nullopt, std::nullopt, ""},
  };
  std::filesystem::create_directories(dir.path() / "home2");
  write_file(dir.path() / "home2" / "Downloads", "x");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto got = save_folder(c.downloads, c.documents, c.home);
    if (!c.want) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error(), "no_folder");
      // A failed result has no path or word to read, so the remaining checks are skipped.
      continue;
    }
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->path, *c.want);
    EXPECT_EQ(got->word, c.word);
    // The test never creates Dl, Docs or home/Downloads itself, so this shows that save_folder
    // makes the folder it returns.
    EXPECT_TRUE(std::filesystem::is_directory(got->path));
  }
  // Through the command: a desktop with no user folders configured.
  ReportEnv env;
  ASSERT_TRUE(env.f.started.ok());
  // With the user folders unset, the report has to land in Downloads under the home folder. Only
  // that part of the path is compared below, since the rest holds the temporary root and the time.
  env.f.app->fake_folders().special_dirs_unset = true;
  auto sent = env.call("report_send");
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->kind, platform::Reply::Kind::Ok) << sent->error;
  EXPECT_NE(sent->value["saved"].get<std::string>().find("/home/Downloads/Quillora-report-"), std::string::npos)
      << sent->value;
}

TEST(ReportCommands, DismissForgetsTheCrash) {
  ReportEnv env;
  ASSERT_TRUE(env.f.started.ok());
  env.set_log_folder();
  // The record has no message or version; dismissing it must work on an incomplete one too.
  write_file(env.logs() / "last-crash.json", R"({"at":"x"})");
  auto r = env.call("report_dismiss");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, json(nullptr));
  EXPECT_FALSE(std::filesystem::exists(env.logs() / "last-crash.json"));
  // Again, with nothing to delete, still answers null.
  r = env.call("report_dismiss");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->kind, Reply::Kind::Ok);
}

TEST(ReportCommands, ScriptErrorsGoToTheLogCutAndRedacted) {
  ReportEnv env;
  ASSERT_TRUE(env.f.started.ok());
  env.set_log_folder();
  // The user name stands near the start, ahead of 600 letters, so its absence from the log comes
  // from redaction and not from cutting the end.
  auto r = env.call("report_error", {{"message", "TypeError at /home/hamza/x " + std::string(600, 'e')}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, json(nullptr));
  const std::string logged = read_file(env.logs() / "quillora.log");
  // Only the name inside the path is replaced; the rest of the path and the start of the message
  // stay readable.
  EXPECT_NE(logged.find("ERROR ui: TypeError at /home/[user]/x eee"), std::string::npos) << logged;
  EXPECT_EQ(logged.find("hamza"), std::string::npos);
}

TEST(ReportCommands, LogFolderOpensOnlyOnceKnown) {
  ReportEnv env;
  ASSERT_TRUE(env.f.started.ok());
  // The cell has no folder yet, so the command answers no_log instead of opening anything.
  auto r = env.call("log_open_folder");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, "no_log");
  env.set_log_folder();
  r = env.call("log_open_folder");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->value, json(nullptr));
  // The opener is given the log file itself, not its folder. Here it has run by the time the reply
  // arrives, so no further pumping is needed.
  EXPECT_EQ(env.f.app->fake_opener().opened().back(), "reveal " + (env.logs() / "quillora.log").string());
  env.f.app->fake_opener().fail = true;
  // The opener's own error text is passed on as the reply's error.
  r = env.call("log_open_folder");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, "no file manager");
}

TEST(ReportCommands, DiagnosticsDescribeTheInstallation) {
  ReportEnv env;
  ASSERT_TRUE(env.f.started.ok());
  env.state->install.with([](state::Install& i) {
    i.paired = true;
    i.status = "";
  });
  env.state->feed_cache.with([](state::FeedCache& c) {
    c.offset_ms = -1500;
    // The second argument is in nanoseconds: 120'000'000 is 0.120 s, which gives the ".120Z"
    // below. The seconds lie 130 before kNow, so 09:05:30 becomes 09:03:20.
    c.last_sync = time::Instant::from_unix(1773047000, 120'000'000);
  });
  env.state->net.with([](state::NetStatus& n) { n.online = false; });
  // Three default entries are enough, since the answer gives only their number.
  env.state->offline_entries.with([](auto& e) { e.resize(3); });
  auto r = env.call("diagnostics");
  ASSERT_TRUE(r);
  // The dumped texts are compared because json equality treats -1500 and -1500.0 as the same; the
  // text also fixes the form of each number.
  EXPECT_EQ(r->value.dump(), json({{"app", server::user_agent()},
                                   {"clockOffsetMs", -1500},
                                   {"lastSync", "2026-03-09T09:03:20.120Z"},
                                   {"offlineFiles", 3},
                                   {"online", false},
                                   {"os", "linux x86_64"},
                                   {"paired", true},
                                   {"status", ""}})
                                 .dump());
}

TEST(ReportCommands, RemotePagesAreRefused) {
  ReportEnv env;
  ASSERT_TRUE(env.f.started.ok());
  // With the folder known, log_open_folder has no other reason to fail, so the error must come
  // from the page check and not be no_log.
  env.set_log_folder();
  env.f.app->navigate("main", "https://app.quillora.example/student");
  // The navigation has to take effect before the first call, or the window would still be on its
  // local page.
  env.f.app->pump();
  for (const char* command :
       {"report_preview", "report_send", "report_dismiss", "diagnostics", "log_open_folder"}) {
    // The message claims the local page, but the window has left it.
    auto r = env.f.call("main", command, json::object(), "ql-app://localhost/index.html");
    ASSERT_TRUE(r) << command;
    EXPECT_EQ(r->error, "forbidden") << command;
  }
  auto r = env.f.call("main", "report_error", {{"message", "x"}}, "ql-app://localhost/index.html");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->error, "forbidden");
  // The refused report_send stopped before it touched the disk: not even the target folder was
  // made.
  EXPECT_FALSE(std::filesystem::exists(env.f.root / "Downloads"));
}

}  // namespace
}  // namespace ql::shell
