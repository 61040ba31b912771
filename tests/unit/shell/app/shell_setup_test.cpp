// The setup hook on the headless backend: what it loads from the data folder, what it writes
// back, the credential store rule, the command-line link and what it starts.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/report/log_folder.h"
#include "core/url/url.h"
#include "src/shell/app/app_services.h"
#include "src/state/credentials.h"
#include "src/state/log_writer.h"
#include "tests/unit/shell/shell_fixture.h"

namespace ql::shell {
namespace {

using testing::ShellFixture;
namespace fs = std::filesystem;

// A file that is missing or can't be opened reads as an empty string, because the failed stream
// ends at once. The log checks rely on this: with no log yet, the size before the start counts as
// 0.
std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_text(const fs::path& p, const std::string& text) {
  // The stream's result is not checked, so a missing parent folder would lose the text silently.
  // Seeds such as offline/index.json need two levels made first.
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Where the fixture's fake folders put the program's data below its root; the first test checks
// this against the path the app state reports.
fs::path data_dir(const fs::path& root) { return root / "data"; }

// Names of the direct entries only, files and folders alike. A folder that can't be opened gives
// an empty set, since the error code keeps the iterator from throwing, and a set makes comparisons
// independent of directory order.
std::set<std::string> file_names(const fs::path& dir) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.insert(e.path().filename().string());
  return names;
}

// A full install record. The academy name is there so that tests can tell a dropped pairing, which
// keeps the name, from a record that was replaced as a whole.
std::string install_json(const std::string& id, bool paired) {
  return nlohmann::json{{"installId", id}, {"paired", paired}, {"deviceName", "Linux PC (desk)"},
                        {"academyName", "Bright Academy"}}
      .dump();
}

// Seeds install.json and, when given, the stored token of the identifier.
ShellFixture::Prepare seed(std::string install, std::string token_id = {}, std::string token = {}) {
  // Captured by copy: the returned function runs later, inside the fixture's constructor, when the
  // parameters of this call are gone.
  return [=](Shell&, platform::headless::HeadlessApp& app, const fs::path& root) {
    write_text(data_dir(root) / "install.json", install);
    // The token is filed under an account name derived from the identifier, so a token seeded for
    // one identifier is not found under another. An empty identifier leaves the store empty.
    if (!token_id.empty()) (void)app.fake_secrets().set(state::device_token_account(token_id), token);
  };
}

TEST(ShellSetup, EmptyDataFolderMakesANewUnpairedInstall) {
  ShellFixture f;
  ASSERT_TRUE(f.started.ok()) << f.started.error();
  auto st = f.shell->app_state();
  ASSERT_TRUE(st);
  EXPECT_EQ(st->data_dir(), data_dir(f.root));
  EXPECT_EQ(st->settings.copy(), state::default_settings());
  const state::Install install = st->install.copy();
  // 32 characters are the four of "lin-" and 28 more, well inside the limit of 64 that the
  // identifier test below checks.
  EXPECT_EQ(install.install_id.size(), 32u);
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(install.install_id.rfind("lin-", 0), 0u);
  EXPECT_FALSE(install.paired);
  EXPECT_FALSE(st->device_token.copy());
  // Only the new identifier is written.
  EXPECT_EQ(file_names(data_dir(f.root)), std::set<std::string>{"install.json"});
  auto stored = nlohmann::json::parse(read_text(data_dir(f.root) / "install.json"));
  EXPECT_EQ(stored["installId"], install.install_id);
  // The registration is waited for while the loop is pumped, not read straight after the start, so
  // it may arrive after setup has returned.
  EXPECT_TRUE(f.pump_until([&] { return f.scheme_registrations.load() == 1; }));
  EXPECT_TRUE(st->net.copy().online);
}

// Every case starts from a record that says paired; only the token in the store differs. The flag
// in memory, the token in memory and the flag on disk must then agree: a token that is missing or
// lacks the prefix "qld_" unpairs all three.
TEST(ShellSetup, StoredTokenDecidesWhetherThePairingHolds) {
  const std::string id = "lin-abcdefgh1234";
  struct Case {
    const char* what;
    std::string token_id;  // empty: nothing stored
    std::string token;
    bool paired_after;
  };
  const Case cases[] = {
      {"usable token", id, "qld_secret-token", true},
      {"no entry", "", "", false},
      {"token without the prefix", id, "abc_secret-token", false},
      {"the bare prefix is long enough", id, "qld_", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ShellFixture f({"quillora"}, seed(install_json(id, true), c.token_id, c.token));
    ASSERT_TRUE(f.started.ok()) << f.started.error();
    auto st = f.shell->app_state();
    EXPECT_EQ(st->install.copy().paired, c.paired_after);
    EXPECT_EQ(st->device_token.copy().has_value(), c.paired_after);
    auto stored = nlohmann::json::parse(read_text(data_dir(f.root) / "install.json"));
    EXPECT_EQ(stored["paired"], c.paired_after);
    // The pairing's names stay either way.
    EXPECT_EQ(stored["academyName"], "Bright Academy");
    // Losing the pairing does not renew the identifier; only an invalid one is replaced, as the
    // next test shows.
    EXPECT_EQ(stored["installId"], id);
  }
}

TEST(ShellSetup, InvalidIdentifierIsRenewedAndItsTokenIsNotFound) {
  // One identifier for each reason to refuse: three characters are too few, a space and a dot are
  // not allowed, and 65 characters are one too many.
  for (const std::string& bad : {std::string("abc"), std::string("lin abcdefgh"), std::string("lin.abcdefgh"), std::string(65, 'a')}) {
    SCOPED_TRACE(bad);
    // The record says paired and a usable token is filed under the very identifier being refused.
    // The install must still come up unpaired, so the old token must not carry over to the new
    // identifier.
    ShellFixture f({"quillora"}, seed(install_json(bad, true), bad, "qld_old-token"));
    ASSERT_TRUE(f.started.ok());
    const state::Install install = f.shell->app_state()->install.copy();
    EXPECT_NE(install.install_id, bad);
    EXPECT_TRUE(state::is_valid_install_id(install.install_id));
    EXPECT_FALSE(install.paired);
    EXPECT_EQ(install.academy_name, "Bright Academy");
  }
  // The upper edge from the other side: 64 characters are still valid, so the identifier is kept
  // as it is.
  ShellFixture kept({"quillora"}, seed(install_json(std::string(64, 'a'), false)));
  EXPECT_EQ(kept.shell->app_state()->install.copy().install_id, std::string(64, 'a'));
}

TEST(ShellSetup, UnpairedInstallNeverAsksTheStore) {
  const std::string id = "lin-abcdefgh1234";
  // Written out instead of using the seed helper, because the store has to be made to fail before
  // setup runs.
  ShellFixture f({"quillora"}, [&](Shell&, platform::headless::HeadlessApp& app, const fs::path& root) {
    write_text(data_dir(root) / "install.json", install_json(id, false));
    app.fake_secrets().store_fails = true;
  });
  ASSERT_TRUE(f.started.ok());
  EXPECT_FALSE(f.shell->app_state()->install.copy().paired);
  EXPECT_EQ(file_names(data_dir(f.root)), std::set<std::string>{"install.json"});
  // Matches the compact form without a space after the colon, which is how the seed's dump writes
  // it.
  EXPECT_NE(read_text(data_dir(f.root) / "install.json").find("\"paired\":false"), std::string::npos);
}

TEST(ShellSetup, SettingsAreNormalisedInMemoryOnly) {
  // A volume of 150 is above the range and loads as 100, while the two valid values load
  // unchanged. The file is later compared as raw text, so even a rewrite with equal values but
  // another layout would fail.
  const std::string text = R"({"ringVolume":150,"keepInTray":false,"lang":"ur"})";
  ShellFixture f({"quillora"}, [&](Shell&, platform::headless::HeadlessApp&, const fs::path& root) {
    write_text(data_dir(root) / "settings.json", text);
  });
  ASSERT_TRUE(f.started.ok());
  const state::Settings s = f.shell->app_state()->settings.copy();
  EXPECT_EQ(s.ring_volume, 100);
  EXPECT_EQ(s.lang, "ur");
  EXPECT_FALSE(s.keep_in_tray);
  EXPECT_EQ(read_text(data_dir(f.root) / "settings.json"), text);
  // The close rule reads the loaded setting: closing the main window ends the program.
  f.app->simulate_close_request("main");
  EXPECT_EQ(f.app->exit_code(), 0);
}

TEST(ShellSetup, LeftoverTemporaryFoldersAreRemoved) {
  ShellFixture f({"quillora"}, [](Shell&, platform::headless::HeadlessApp&, const fs::path& root) {
    write_text(root / "runtime" / "Quillora-open" / "old.pdf", "x");
    write_text(root / "runtime" / "Quillora-dl" / "part" / "file.bin", "y");
    // A neighbour in the same runtime folder: it must survive, which shows that the clean-up takes
    // the two named folders and not everything beside them.
    write_text(root / "runtime" / "keep.txt", "z");
  });
  ASSERT_TRUE(f.started.ok());
  EXPECT_FALSE(fs::exists(f.root / "runtime" / "Quillora-open"));
  EXPECT_FALSE(fs::exists(f.root / "runtime" / "Quillora-dl"));
  EXPECT_TRUE(fs::exists(f.root / "runtime" / "keep.txt"));
}

// Encrypted files that no index entry names (a save whose index write failed, a crash between
// the two) are removed at start. Nothing is removed when the index itself cannot be read: the
// files' entries may only be lost for now.
TEST(ShellSetup, ContainersNoEntryNamesAreRemovedAtStart) {
  const std::string listed(32, 'a'), unlisted(32, 'b');
  // Only the first of the two 32-character identifiers is named here, so the container of the
  // second has no entry.
  const std::string index = R"({"entries": [{"id": ")" + listed + R"(", "fileName": "a.pdf", "size": 1}]})";
  struct Case {
    const char* what;
    std::optional<std::string> index;  // none: no index file
    std::set<std::string> left;
  };
  // With a readable index only the unlisted container goes. With no index file nothing is listed,
  // so both go. With a truncated index both stay. ABC.bin stays in each case although no entry
  // names it, so the ending .bin alone does not mark a file for removal.
  const Case cases[] = {
      {"index lists one", index, {"index.json", listed + ".bin", "notes.txt", "ABC.bin"}},
      {"no index file", std::nullopt, {"notes.txt", "ABC.bin"}},
      {"index unreadable", std::string("{\"entries\": "),
       {"index.json", listed + ".bin", unlisted + ".bin", "notes.txt", "ABC.bin"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ShellFixture f({"quillora"}, [&](Shell&, platform::headless::HeadlessApp&, const fs::path& root) {
      const fs::path offline = data_dir(root) / "offline";
      // Leaving the file out is a case of its own: a missing index counts as an empty one, whereas
      // a broken one stops the removal.
      if (c.index) write_text(offline / "index.json", *c.index);
      for (const std::string& name : {listed + ".bin", unlisted + ".bin", std::string("notes.txt"), std::string("ABC.bin")}) {
        write_text(offline / name, "x");
      }
    });
    ASSERT_TRUE(f.started.ok()) << f.started.error();
    EXPECT_EQ(file_names(data_dir(f.root) / "offline"), c.left);
  }
}

// A failed setup step ends the program through the crash hook: the panic message on standard
// error and, once the log folder is known, the log line and last-crash.json.
// A suite of its own, so it runs in a process where no earlier test has set the process's
// one-time log folder (ctest starts a process per suite).
TEST(ShellSetupDeathTest, FailedSetupStepEndsStartUpThroughTheCrashHook) {
  // Forked without re-running the test, so the child writes into this test's folder; no thread
  // exists yet here (the shell and its workers start inside the child).
  GTEST_FLAG_SET(death_test_style, "fast");
  struct Case {
    const char* name;
    bool no_folders;        // no data folder anywhere: fails before the log folder exists
    const char* message;    // after "error encountered during setup hook: "
  };
  const Case cases[] = {
      {"no data folder", true, ""},
      {"main window cannot be made", false, "a window labelled main already exists"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made in the parent process, so the path is known on both sides of the fork and the files the
    // child leaves can be read after it has died.
    const fs::path root = testing::make_temp_root();
    ASSERT_FALSE(root.empty());
    // The whole start runs in the child, so the hook and the log folder set there don't reach this
    // process. The pattern is matched against the child's standard error; its "hook: " part is
    // printed only by the callback, so a match proves that the message passed through the hook.
    EXPECT_DEATH(
        {
          state::install_log_panic_hook("0.0.0-test", [](std::string_view message, std::string_view) {
            std::fprintf(stderr, "hook: %.*s\n", static_cast<int>(message.size()), message.data());
          });
          ShellFixture f({"quillora"}, [&](Shell&, platform::headless::HeadlessApp& app, const fs::path&) {
            // An empty root stands for a system without a data folder. Otherwise the child's
            // folders point at the parent's directory, where the log is read afterwards.
            app.fake_folders().set_root(c.no_folders ? fs::path() : root);
            // Takes the label "main" before setup runs, so that setup's own main window is
            // refused. By then the log folder exists, which is why this case also checks the
            // files.
            if (!c.no_folders) {
              platform::WindowSpec taken;
              taken.label = "main";
              (void)app.create_window(std::move(taken));
            }
          });
          std::fprintf(stderr, "setup returned\n");
        },
        std::string("hook: error encountered during setup hook: ") + c.message);
    // Empty in the case without folders, where no log can exist; only the other branch looks into
    // it.
    const std::string log = read_text(root / "logs" / "quillora.log");
    if (c.no_folders) {
      EXPECT_FALSE(fs::exists(root / "logs"));
    } else {
      // "<time> ERROR panic: panic at <file:line>: <message>"
      const std::size_t line = log.find("ERROR panic: panic at ");
      // The position is kept so that the next search starts at the panic line and can't match the
      // message in an earlier one.
      ASSERT_NE(line, std::string::npos) << log;
      EXPECT_NE(log.find(std::string(": error encountered during setup hook: ") + c.message, line), std::string::npos)
          << log;
      // Parsed with exceptions off: a missing or broken file gives a value that is not an object,
      // and the check below then fails with the file's text instead of a thrown error.
      const auto crash = nlohmann::json::parse(read_text(root / "logs" / "last-crash.json"), nullptr, false);
      ASSERT_TRUE(crash.is_object()) << read_text(root / "logs" / "last-crash.json");
      // The message is looked for in the whole record as text, so the check does not depend on
      // which field holds it.
      EXPECT_NE(crash.dump().find(std::string("error encountered during setup hook: ") + c.message), std::string::npos)
          << crash.dump();
    }
    // With an error code a failed removal is ignored rather than thrown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
}

TEST(ShellSetup, MainWindowAddressAndCaptureProtection) {
  struct Case {
    std::string feed_cache;  // empty: none
    bool protection;
  };
  // Protection is on unless the cached feed names a teacher: no cache and a student's cache both
  // leave it on, so an unknown role gets the stricter treatment.
  const Case cases[] = {
      {"", true},
      {R"({"offsetMs":0,"feed":{"v":1,"user":{"role":"teacher"}}})", false},
      {R"({"offsetMs":0,"feed":{"v":1,"user":{"role":"student"}}})", true},
  };
  for (const auto& c : cases) {
    ShellFixture f({"quillora"}, [&](Shell&, platform::headless::HeadlessApp&, const fs::path& root) {
      if (!c.feed_cache.empty()) write_text(data_dir(root) / "feed-cache.json", c.feed_cache);
    });
    ASSERT_TRUE(f.started.ok());
    EXPECT_EQ(f.app->window_state("main")->capture_protection, c.protection) << c.feed_cache;
    auto base = f.shell->app_state()->ui_base_url.copy();
    ASSERT_TRUE(base);
    EXPECT_EQ(base->href(), "ql-app://localhost/index.html");
  }
}

TEST(ShellSetup, CommandLineLinkIsHandledOnceTheWindowExists) {
  struct Case {
    std::vector<std::string> args;
    std::string url;
  };
  // The first link that can be acted on wins. In the second case "quillora:nonsense" is passed
  // over, the open link is taken and the home link after it is ignored. In the third no sign-in
  // was started in this run, so the code has nothing to belong to and the sign-in page reports it
  // as expired.
  const Case cases[] = {
      {{"quillora", "--hidden", "quillora://home"}, "ql-app://localhost/index.html#/home"},
      {{"quillora", "quillora:nonsense", "quillora://open?path=/student/classes", "quillora://home"},
       "https://app.quillora.example/student/classes"},
      {{"quillora", "quillora://paired?code=abcdefghij0123456789"}, "ql-app://localhost/index.html#/signin?error=expired"},
  };
  for (const auto& c : cases) {
    ShellFixture f(c.args);
    ASSERT_TRUE(f.started.ok());
    auto w = f.app->window_state("main");
    EXPECT_EQ(w->url, c.url) << c.args.back();
    EXPECT_TRUE(w->visible) << "a link brings the window forward even with --hidden";
  }
}

// install.json's inode: a write replaces the file (temporary file and rename).
ino_t inode_of(const fs::path& p) {
  struct stat st {};
  // A file that can't be found gives 0, which differs from the inode of the seeded file, so a
  // deleted record would also count as changed.
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ShellSetup, PairedInstallByWhatTheStoreSays) {
  const std::string id = "lin-abcdefgh1234";
  struct Case {
    const char* what;
    std::optional<std::string> token;  // none: nothing stored
    bool store_fails;
    bool paired_after;
    bool token_in_memory;
    bool rewritten;
  };
  // A store that answers and has no usable token ends the pairing and rewrites the record. A store
  // that fails says nothing about the token, so the install stays paired without a token in memory
  // and the file is left alone. The prefix is case-sensitive: "QLD_secret" is refused.
  const Case cases[] = {
      {"entry missing", std::nullopt, false, false, false, true},
      {"short token", std::string("qld"), false, false, false, true},
      {"wrong prefix", std::string("QLD_secret"), false, false, false, true},
      {"store error", std::nullopt, true, true, false, false},
      {"usable token", std::string("qld_secret"), false, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ino_t seeded = 0;
    // The log folder is set once per process: an earlier fixture's folder may be gone.
    std::size_t log_before = 0;
    // The folder is asked for on each call, since it may be set only while the fixture starts; a
    // path worked out here once could be the wrong one.
    auto log_file = [] { return report::log_folder().value_or(fs::path()) / "quillora.log"; };
    ShellFixture f({"quillora"}, [&](Shell&, platform::headless::HeadlessApp& app, const fs::path& root) {
      // The folder may have been removed together with an earlier fixture's root, and the log of
      // this start needs it to exist.
      if (auto dir = report::log_folder()) fs::create_directories(*dir);
      // Taken before setup runs, so that cutting the log at this size later leaves only the lines
      // of this case.
      log_before = read_text(log_file()).size();
      write_text(data_dir(root) / "install.json", install_json(id, true));
      // Read after the seed is written and before setup loads it, so a later difference can only
      // come from the program's own write.
      seeded = inode_of(data_dir(root) / "install.json");
      if (c.token) (void)app.fake_secrets().set(state::device_token_account(id), *c.token);
      app.fake_secrets().store_fails = c.store_fails;
    });
    ASSERT_TRUE(f.started.ok()) << f.started.error();
    auto st = f.shell->app_state();
    EXPECT_EQ(st->install.copy().paired, c.paired_after);
    EXPECT_EQ(st->device_token.copy().has_value(), c.token_in_memory);
    // The inode shows a rewrite even when the content would be the same, which comparing the text
    // could not.
    EXPECT_EQ(inode_of(data_dir(f.root) / "install.json") != seeded, c.rewritten);
    auto stored = nlohmann::json::parse(read_text(data_dir(f.root) / "install.json"));
    EXPECT_EQ(stored["paired"], c.paired_after);
    const std::string log = read_text(log_file()).substr(log_before);
    // Comparing two truth values checks both directions: the line must appear when the store fails
    // and must be absent when it does not.
    EXPECT_EQ(log.find("credential store unavailable") != std::string::npos, c.store_fails) << log;
    EXPECT_EQ(log.find("qld_secret"), std::string::npos) << "no secret in the log";
  }
}

// A desktop without a tray host or a notification service: the program still starts and says
// what is missing in its log, the notification failure once however often it happens.
TEST(ShellSetup, MissingTrayHostAndNotificationServiceAreLogged) {
  struct Case {
    const char* what;
    bool tray_host;
    bool notifications;
  };
  // Each service is taken away alone, so a message that appears for the wrong one is caught as
  // well.
  const Case cases[] = {{"both there", true, true}, {"no tray host", false, true}, {"no notifications", true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t log_before = 0;
    auto log_file = [] { return report::log_folder().value_or(fs::path()) / "quillora.log"; };
    ShellFixture f({"quillora"}, [&](Shell&, platform::headless::HeadlessApp& app, const fs::path&) {
      if (auto dir = report::log_folder()) fs::create_directories(*dir);
      log_before = read_text(log_file()).size();
      app.fake_tray().host_present = c.tray_host;
      app.fake_notifier().fail = !c.notifications;
    });
    ASSERT_TRUE(f.started.ok()) << f.started.error();
    // Two notifications are sent so that a failing service has the chance to be logged twice; the
    // check below allows one line.
    f.shell->services()->show_notification("One", "first");
    f.shell->services()->show_notification("Two", "second");
    // The start is capped at the log's present size, because taking a substring from beyond the
    // end throws.
    const std::string log = read_text(log_file()).substr(std::min(log_before, read_text(log_file()).size()));
    EXPECT_EQ(log.find("no tray host") != std::string::npos, !c.tray_host) << log;
    const std::size_t first = log.find("desktop notifications are not shown");
    EXPECT_EQ(first != std::string::npos, !c.notifications) << log;
    if (first != std::string::npos) {
      // Searching again from one character after the first hit finds any second line.
      EXPECT_EQ(log.find("desktop notifications are not shown", first + 1), std::string::npos) << "said once: " << log;
    }
  }
}

TEST(ShellSetup, EachCorruptFileFallsBackToItsDefault) {
  // JSON cut off after a colon, so parsing fails instead of giving an object with odd fields.
  const char* kCorrupt = "{\"broken\": ";
  // One file is broken at a time and the others are absent, so all the defaults can be checked in
  // each round, whichever file it is.
  for (const std::string file : {"settings.json", "install.json", "feed-cache.json", "scheduler.json", "history.json",
                                 "offline/index.json"}) {
    SCOPED_TRACE(file);
    ShellFixture f({"quillora"}, [&](Shell&, platform::headless::HeadlessApp&, const fs::path& root) {
      write_text(data_dir(root) / file, kCorrupt);
    });
    ASSERT_TRUE(f.started.ok()) << f.started.error();
    auto st = f.shell->app_state();
    EXPECT_EQ(st->settings.copy(), state::default_settings());
    EXPECT_FALSE(st->install.copy().paired);
    // A broken install record can't supply an identifier, so a new valid one is made, as for an
    // empty data folder.
    EXPECT_TRUE(state::is_valid_install_id(st->install.copy().install_id));
    EXPECT_EQ(st->feed_cache.copy(), state::FeedCache{});
    EXPECT_EQ(st->scheduler.copy(), state::Scheduler{});
    EXPECT_TRUE(st->history.copy().empty());
    EXPECT_TRUE(st->offline_entries.copy().empty());
    // Only a renewed install record is written; other bad files stay until their next save.
    if (file != "install.json") {
      EXPECT_EQ(read_text(data_dir(f.root) / file), kCorrupt);
    }
  }
}

TEST(ShellSetup, CommandLineTable) {
  struct Case {
    std::vector<std::string> args;
    bool visible;
    std::string url;
  };
  const std::string local = "ql-app://localhost/index.html";
  // The option must match exactly: another case, a value or a leading space leaves the window
  // visible. A link that is acted on overrides --hidden, but a refused one does not, so the last
  // row stays hidden at the local page. The path "/billing/../x" is refused and the next link is
  // used.
  const Case cases[] = {
      {{"quillora"}, true, local},
      {{"quillora", "--hidden"}, false, local},
      {{"quillora", "--Hidden"}, true, local},
      {{"quillora", "--hidden=1"}, true, local},
      {{"quillora", " --hidden"}, true, local},
      {{"--hidden"}, true, local},  // the program's own name is not an argument
      {{"quillora", "quillora://open?path=/student", "quillora://open?path=/parent"}, true,
       "https://app.quillora.example/student"},
      {{"quillora", "quillora://open?path=/billing/../x", "quillora://open?path=/parent"}, true,
       "https://app.quillora.example/parent"},
      {{"quillora", "--hidden", "quillora://open?path=/teacher"}, true, "https://app.quillora.example/teacher"},
      {{"quillora", "--hidden", "quillora://open?path=//evil.example/"}, false, local},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const auto& a : c.args) joined += a + " ";
    SCOPED_TRACE(joined);
    ShellFixture f(c.args);
    ASSERT_TRUE(f.started.ok());
    auto w = f.app->window_state("main");
    ASSERT_TRUE(w);
    // The window's present state, as opposed to the description checked below, which holds what
    // was asked for when it was created. That one is hidden even in the rows that end up visible.
    EXPECT_EQ(w->visible, c.visible);
    EXPECT_EQ(w->url, c.url);
    EXPECT_EQ(w->desc.width, 1320);
    EXPECT_EQ(w->desc.height, 860);
    EXPECT_EQ(w->desc.min_width, 1024);
    EXPECT_EQ(w->desc.min_height, 660);
    EXPECT_TRUE(w->desc.center);
    EXPECT_FALSE(w->desc.visible) << "built hidden, shown afterwards";
    EXPECT_EQ(w->desc.title, "Quillora");
  }
}

// Follows one pairing request from the local page: the reply is Ok, a pending sign-in is kept in
// the app state, and the main window has moved to the connect page with the details in its query.
TEST(ShellSetup, BeginPairingOpensTheConnectPage) {
  ShellFixture f;
  ASSERT_TRUE(f.started.ok());
  auto reply = f.call("main", "begin_pairing");
  ASSERT_TRUE(reply);
  ASSERT_EQ(reply->kind, platform::Reply::Kind::Ok) << reply->error;
  auto st = f.shell->app_state();
  auto pending = st->pending_sign_in.copy();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->verifier.size(), 64u);
  auto address = url::parse(f.app->window_state("main")->url);
  ASSERT_TRUE(address);
  EXPECT_EQ(address->origin(), "https://app.quillora.example");
  EXPECT_EQ(address->path_string(), "/desktop/connect");
  auto pairs = url::form_urlencoded_parse(address->query.value_or(""));
  // The number and the order of the pairs are both fixed here. For the challenge only the name is
  // checked, not its value.
  ASSERT_EQ(pairs.size(), 3u);
  EXPECT_EQ(pairs[0].first, "challenge");
  EXPECT_EQ(pairs[1], (url::Pair{"platform", "linux"}));
  // Must be the identifier held in the app state, so that the connect page is told about this very
  // install.
  EXPECT_EQ(pairs[2], (url::Pair{"install_id", st->install.copy().install_id}));

  // Only the local interface may start it.
  auto remote = f.call("main", "begin_pairing", nlohmann::json::object(), "https://app.quillora.example/student");
  ASSERT_TRUE(remote);
  EXPECT_EQ(remote->kind, platform::Reply::Kind::Error);
}

}  // namespace
}  // namespace ql::shell
