// The offline, calendar and system-check commands in a started headless shell: the origin
// guard, the argument rules, answers as the page receives them (raw bytes for offline_read),
// and a captured download that ends as a stored entry.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/crypto/base64.h"
#include "src/platform/download_latch.h"
#include "src/shell/offline/offline_store.h"
#include "tests/unit/shell/shell_fixture.h"
#include "unit/state/state_test_support.h"

namespace ql::shell {
namespace {

using nlohmann::json;
using platform::Reply;
using testing::ShellFixture;
namespace fs = std::filesystem;

// The address the calls claim to come from. It stays local even in the tests that move the window
// elsewhere.
constexpr const char* kPage = "ql-app://localhost/index.html";

class OfflineCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(f.started.ok()) << f.started.error(); }
  // The state behind the bridge, for checking what a command really did and not just what it
  // answered.
  std::shared_ptr<state::AppState> st() { return f.shell->app_state(); }
  ShellFixture f;
};

TEST_F(OfflineCommandsTest, EveryCommandRefusesAForeignPage) {
  // The arguments have the right kinds for each command. Decoding comes before the origin guard,
  // so a broken one would be answered with an argument error instead of "forbidden".
  const std::vector<std::pair<std::string, json>> calls = {
      {"offline_list", json::object()},
      {"offline_read", {{"id", std::string(32, 'a')}}},
      {"offline_delete", {{"id", std::string(32, 'a')}}},
      {"offline_open_external", {{"id", std::string(32, 'a')}}},
      {"offline_store", {{"name", "a.pdf"}, {"title", "t"}, {"dataB64", "aGk="}}},
      {"export_calendar", json::object()},
      {"sys_check", {{"hwAccel", true}}},
  };
  f.app->navigate("main", "https://app.quillora.example/student");
  f.app->pump();
  for (const auto& [command, args] : calls) {
    auto r = f.call("main", command, args, kPage);
    ASSERT_TRUE(r) << command;
    EXPECT_EQ(r->error, "forbidden") << command;
  }
  // A refused call must also leave nothing behind: no entry from offline_store and no file from
  // export_calendar.
  EXPECT_TRUE(st()->offline_entries.copy().empty());
  EXPECT_FALSE(fs::exists(f.root / "Downloads" / "Quillora-schedule.ics"));
}

TEST_F(OfflineCommandsTest, StoreReadDeleteAndOpenThroughTheBridge) {
  auto bad = f.call("main", "offline_store", {{"name", "a.pdf"}, {"title", "t"}, {"dataB64", "aGk"}}, kPage);
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->error, "bad data") << "padding is required";
  auto missing_arg = f.call("main", "offline_store", {{"name", "a.pdf"}, {"title", "t"}}, kPage);
  ASSERT_TRUE(missing_arg);
  EXPECT_EQ(missing_arg->kind, Reply::Kind::Error);
  EXPECT_NE(missing_arg->error.find("dataB64"), std::string::npos) << missing_arg->error;

  const std::string content = "%PDF-1.4 week 2\n";
  auto stored = f.call("main", "offline_store",
                       {{"name", "Week 2.pdf"}, {"title", ""}, {"dataB64", crypto::base64_encode(content)}}, kPage);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->kind, Reply::Kind::Ok) << stored->error;
  ASSERT_EQ(stored->value["entries"].size(), 1u);
  // The total counts the 16 bytes of the file as the page sent it, not the size of the encrypted
  // container. The quota is 750 * 1024 * 1024 bytes.
  EXPECT_EQ(stored->value["total"], content.size());
  EXPECT_EQ(stored->value["quota"], 786432000);
  const std::string id = stored->value["entries"][0]["id"];
  // An empty title is replaced by the file name, so an entry always has something to show.
  EXPECT_EQ(stored->value["entries"][0]["title"], "Week 2.pdf");

  auto list = f.call("main", "offline_list", json::object(), kPage);
  ASSERT_TRUE(list);
  // Storing answers with the same state that offline_list gives, so a page can use either one to
  // refresh its list.
  EXPECT_EQ(list->value, stored->value);

  auto read = f.call("main", "offline_read", {{"id", id}}, kPage);
  ASSERT_TRUE(read);
  ASSERT_EQ(read->kind, Reply::Kind::Bytes) << read->error;
  EXPECT_EQ(std::string(read->data.begin(), read->data.end()), content);

  auto bad_id = f.call("main", "offline_read", {{"id", "xyz"}}, kPage);
  ASSERT_TRUE(bad_id);
  // A malformed id is told apart from one that matches no entry: after the deletion below, the
  // same read with the real id answers "not found".
  EXPECT_EQ(bad_id->error, "bad id");

  auto opened = f.call("main", "offline_open_external", {{"id", id}}, kPage);
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->kind, Reply::Kind::Ok) << opened->error;
  EXPECT_TRUE(opened->value.is_null());
  ASSERT_EQ(f.app->fake_opener().opened().size(), 1u);
  // The opener gets the path in URL form, with the space of the name as %20. Each id has a folder
  // of its own, so the copy can keep the name the user knows.
  EXPECT_NE(f.app->fake_opener().opened()[0].find("/Quillora-open/" + id + "/Week%202.pdf"), std::string::npos);

  auto deleted = f.call("main", "offline_delete", {{"id", id}}, kPage);
  ASSERT_TRUE(deleted);
  // nlohmann's default object keeps its keys sorted, which makes this text stable. The total is
  // back to 0, so a deletion gives its bytes back to the quota.
  EXPECT_EQ(deleted->value.dump(), R"({"entries":[],"quota":786432000,"total":0})");
  auto gone = f.call("main", "offline_read", {{"id", id}}, kPage);
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->error, "not found");

  // The user heard about the save, and every page got the state afterwards.
  const auto shown = f.app->fake_notifier().shown();
  ASSERT_FALSE(shown.empty());
  // The last notice is still the one about the save, so neither opening nor deleting the file
  // showed another.
  EXPECT_EQ(shown.back().first, "Saved for offline");
  EXPECT_EQ(shown.back().second, "Week 2.pdf is now on this computer (encrypted).");
}

// The log tells what was done, in one line each and without the file's title (it may name a
// person): a save and a deletion of an offline file, a calendar export, the example switched
// on and off.
TEST_F(OfflineCommandsTest, EachStepLeavesOneLogLine) {
  // The log belongs to the whole process and may hold lines of earlier tests, so only the text
  // written after this point is read.
  const std::uintmax_t offset = testing::process_log_size();
  auto stored = f.call("main", "offline_store",
                       {{"name", "Bilal notes.pdf"}, {"title", "Bilal's notes"}, {"dataB64", crypto::base64_encode("%PDF-1.4 x")}},
                       kPage);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->kind, Reply::Kind::Ok) << stored->error;
  const std::string id = stored->value["entries"][0]["id"];
  ASSERT_EQ(f.call("main", "offline_delete", {{"id", id}}, kPage)->kind, Reply::Kind::Ok);
  auto exported = f.call("main", "export_calendar", json::object(), kPage);
  ASSERT_TRUE(exported);
  ASSERT_EQ(exported->kind, Reply::Kind::Ok) << exported->error;
  ASSERT_EQ(f.call("main", "set_demo", {{"role", "student"}}, kPage)->kind, Reply::Kind::Ok);
  ASSERT_EQ(f.call("main", "set_demo", {{"role", nullptr}}, kPage)->kind, Reply::Kind::Ok);

  const std::string logged = testing::process_log_since(offset);
  // Listed in the order of the calls above. The calendar line has no line end here because the
  // path follows it.
  const char* const lines[] = {
      "INFO  offline: file saved offline\n",
      "INFO  offline: offline file deleted\n",
      "INFO  app: calendar exported to ",
      "INFO  app: demo mode on: student\n",
      "INFO  app: demo mode off\n",
  };
  std::size_t at = 0;
  for (const char* line : lines) {
    // Each search begins at the previous match, which enforces the order. The second search, one
    // character further on, must fail, so a step that logs its line again is caught.
    const auto found = logged.find(line, at);
    ASSERT_NE(found, std::string::npos) << line << " after the lines before it\n" << logged;
    EXPECT_EQ(logged.find(line, found + 1), std::string::npos) << "once: " << line;
    at = found;
  }
  // The file name and the title sent above both contain this word, so either one reaching the log
  // would be noticed.
  EXPECT_EQ(logged.find("Bilal"), std::string::npos) << logged;
}

// The example (demo mode) is shown, never kept: adding a file writes no file and no key, and a
// question sent in the example shows in its list until the example ends.
TEST_F(OfflineCommandsTest, TheExampleWritesNothingReal) {
  ASSERT_EQ(f.call("main", "set_demo", {{"role", "student"}}, kPage)->kind, Reply::Kind::Ok);
  // The entry in the secret store is named after the installation, so this id is needed below to
  // look for the encryption key.
  const std::string install_id = st()->install.copy().install_id;
  auto stored = f.call("main", "offline_store",
                       {{"name", "Notes.pdf"}, {"title", ""}, {"dataB64", crypto::base64_encode("%PDF-1.4 x")}}, kPage);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->error, "example");
  // Three separate traces are ruled out: an entry in memory, a folder on disk and a key in the
  // secret store.
  EXPECT_TRUE(st()->offline_entries.copy().empty());
  EXPECT_FALSE(fs::exists(st()->data_dir() / "offline"));
  EXPECT_EQ(f.app->fake_secrets().get("offline-key:" + install_id).status, platform::SecretLookup::Status::NoEntry);

  const json question = {{"sessionKey", "c1-example"}, {"text", "Why is the sky blue? (mine)"},
                         {"idempotencyKey", "0123456789abcdef0123"}};
  auto sent = f.call("main", "doubt_send", question, kPage);
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->kind, Reply::Kind::Ok) << sent->error;
  auto list = f.call("main", "doubts_list", json::object(), kPage);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->kind, Reply::Kind::Ok) << list->error;
  const json& doubts = list->value["doubts"];
  // At least three means the example brings questions of its own beside the one just sent, which
  // must come first in the list.
  ASSERT_GE(doubts.size(), 3u);
  EXPECT_EQ(doubts[0]["text"], "Why is the sky blue? (mine)");
  EXPECT_EQ(doubts[0]["id"], sent->value["id"]);
  EXPECT_EQ(doubts[0]["status"], "open");

  // A new example starts without it.
  ASSERT_EQ(f.call("main", "set_demo", {{"role", "parent"}}, kPage)->kind, Reply::Kind::Ok);
  ASSERT_EQ(f.call("main", "set_demo", {{"role", "student"}}, kPage)->kind, Reply::Kind::Ok);
  auto again = f.call("main", "doubts_list", json::object(), kPage);
  ASSERT_TRUE(again);
  for (const json& d : again->value["doubts"]) EXPECT_NE(d["text"], "Why is the sky blue? (mine)");
}

// The save an academy page asks for (its download, captured for the store) during the example
// stores nothing, and a deletion asked for meanwhile leaves the person's file where it is.
TEST_F(OfflineCommandsTest, APageSaveDuringTheExampleStoresNothing) {
  // A real file is stored before the example begins, so that there is something a wrong save or
  // deletion could damage.
  auto mine = f.call("main", "offline_store",
                     {{"name", "Mine.pdf"}, {"title", ""}, {"dataB64", crypto::base64_encode("%PDF-1.4 mine")}}, kPage);
  ASSERT_TRUE(mine);
  ASSERT_EQ(mine->kind, Reply::Kind::Ok) << mine->error;
  const auto before = st()->offline_entries.copy();
  ASSERT_EQ(before.size(), 1u);
  ASSERT_EQ(f.call("main", "set_demo", {{"role", "student"}}, kPage)->kind, Reply::Kind::Ok);

  // Announces that the next download of this address is meant for the store. The matching download
  // is then redirected to a path of the shell's choice instead of the usual download.
  register_pending_save(*st(), f.shell->services()->clock(), "https://app.quillora.example/homework/6/file", "W6");
  auto redirect = f.app->simulate_download("main", {"https://app.quillora.example/homework/6/file", "w6.pdf"});
  ASSERT_TRUE(redirect);
  // Plays the part of the webview, which would write the file at the redirected path before
  // reporting the end. finished() must come after it, or there would be nothing to pick up.
  state::testing::write_file(redirect->path, "page bytes");
  platform::DownloadLatch latch(std::move(redirect->on_finished));
  latch.finished();
  // The downloaded file disappears even though nothing is stored. Its absence is the sign that the
  // background work is over; checking earlier could pass simply because nothing had happened yet.
  ASSERT_TRUE(f.pump_until([&] { return !fs::exists(redirect->path); }));
  f.app->pump();

  auto removed = f.call("main", "offline_delete", {{"id", before[0].id}}, kPage);
  ASSERT_TRUE(removed);
  EXPECT_EQ(removed->error, "example");
  const auto after = st()->offline_entries.copy();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].id, before[0].id);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(st()->data_dir() / "offline")) ++files;
  // One stored file makes two files on disk. A third would mean that the page's save had been
  // kept, and fewer that the real entry had lost something.
  EXPECT_EQ(files, 2u) << "the person's container and the list, nothing more";
}

// The program's end takes the plain copies "Open in another app" made with it.
TEST_F(OfflineCommandsTest, OpenedCopiesGoWhenTheProgramEnds) {
  auto stored = f.call("main", "offline_store",
                       {{"name", "Sheet.pdf"}, {"title", ""}, {"dataB64", crypto::base64_encode("sheet")}}, kPage);
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->kind, Reply::Kind::Ok) << stored->error;
  const std::string id = st()->offline_entries.copy()[0].id;
  auto opened = f.call("main", "offline_open_external", {{"id", id}}, kPage);
  ASSERT_TRUE(opened);
  ASSERT_EQ(opened->kind, Reply::Kind::Ok) << opened->error;
  // The copy handed to the other program is readable, unlike the stored container, and lies in the
  // runtime folder under the id of its entry.
  const fs::path copy = open_copy_folder(f.root / "runtime", id) / "Sheet.pdf";
  ASSERT_TRUE(fs::exists(copy));
  // Called directly, so the result can be checked while the fixture still exists. The whole folder
  // for opened copies goes, not just this one file.
  f.shell->remove_temp_files_at_end();
  EXPECT_FALSE(fs::exists(f.root / "runtime" / kOpenTempFolder));
}

TEST_F(OfflineCommandsTest, SysCheckAndCalendarAnswer) {
  auto checked = f.call("main", "sys_check", {{"hwAccel", false}}, kPage);
  ASSERT_TRUE(checked);
  ASSERT_EQ(checked->kind, Reply::Kind::Ok) << checked->error;
  // A page reporting no hardware acceleration is enough here for the weak grade and the low
  // performance mode.
  EXPECT_EQ(checked->value["quality"], "weak");
  EXPECT_EQ(checked->value["lowPerf"], true);
  EXPECT_EQ(checked->value["hwAccel"], false);
  auto absent = f.call("main", "sys_check", json::object(), kPage);
  ASSERT_TRUE(absent);
  // An omitted value comes back as null, not false: "not told" and "switched off" stay different
  // answers.
  EXPECT_TRUE(absent->value["hwAccel"].is_null());
  auto wrong = f.call("main", "sys_check", {{"hwAccel", "yes"}}, kPage);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(wrong->kind, Reply::Kind::Error);

  auto cal = f.call("main", "export_calendar", json::object(), kPage);
  ASSERT_TRUE(cal);
  ASSERT_EQ(cal->kind, Reply::Kind::Ok) << cal->error;
  // Nothing has been loaded into the schedule, and an empty one is no error: the export still
  // succeeds and names its file.
  EXPECT_EQ(cal->value["events"], 0);
  EXPECT_EQ(cal->value["path"], (f.root / "Downloads" / "Quillora-schedule.ics").string());
}

TEST_F(OfflineCommandsTest, CapturedDownloadBecomesAnEncryptedEntry) {
  register_pending_save(*st(), f.shell->services()->clock(), "https://app.quillora.example/homework/4/file",
                        "Worksheet 4");
  // Another window's downloads and unmatched downloads are left to the webview.
  EXPECT_FALSE(f.app->simulate_download("ring", {"https://app.quillora.example/homework/4/file", "w.pdf"}));
  // The fragment "#p=1" is left out of the comparison with the announced address.
  auto redirect = f.app->simulate_download("main", {"https://app.quillora.example/homework/4/file#p=1", "w4.pdf"});
  ASSERT_TRUE(redirect);
  EXPECT_FALSE(f.app->simulate_download("main", {"https://app.quillora.example/other.pdf", "o.pdf"}));

  const std::string served = "worksheet bytes";
  state::testing::write_file(redirect->path, served);
  platform::DownloadLatch latch(std::move(redirect->on_finished));
  latch.finished();
  // The store works in the background, so the test pumps until the entry shows up instead of
  // looking right after finished().
  ASSERT_TRUE(f.pump_until([&] { return !st()->offline_entries.copy().empty(); }));
  const auto entry = st()->offline_entries.copy()[0];
  // The title comes from the announcement and the file name from the download. The source path
  // keeps neither the host nor the fragment of the address.
  EXPECT_EQ(entry.title, "Worksheet 4");
  EXPECT_EQ(entry.file_name, "w4.pdf");
  EXPECT_EQ(entry.source_path, "/homework/4/file");
  auto read = f.call("main", "offline_read", {{"id", entry.id}}, kPage);
  ASSERT_TRUE(read);
  EXPECT_EQ(std::string(read->data.begin(), read->data.end()), served);
  // The readable download must be gone once its encrypted entry exists, or the plain content would
  // stay on disk.
  EXPECT_FALSE(fs::exists(redirect->path));
}

// A finished download is stored on a thread of its own: with every shared worker busy (slow
// server calls, test rings), the file is still stored at once.
TEST_F(OfflineCommandsTest, ACapturedDownloadIsStoredWhileEveryWorkerIsBusy) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> busy{0};
  // Four tasks are meant to fill the shared pool. If it gets more workers, this number and the one
  // below must grow too, or a free worker could do the storing and the test would prove nothing.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(f.shell->tasks().spawn([&, released] {
      ++busy;
      released.wait();
    }));
  }
  // Spawning only queues a task, so the test waits until all four are inside theirs before the
  // download begins.
  ASSERT_TRUE(f.pump_until([&] { return busy.load() == 4; }));

  register_pending_save(*st(), f.shell->services()->clock(), "https://app.quillora.example/homework/5/file", "W5");
  auto redirect = f.app->simulate_download("main", {"https://app.quillora.example/homework/5/file", "w5.pdf"});
  ASSERT_TRUE(redirect);
  state::testing::write_file(redirect->path, "bytes");
  platform::DownloadLatch latch(std::move(redirect->on_finished));
  latch.finished();
  // The result is kept and the workers are released before it is judged, so the answer belongs to
  // the time when all four were blocked. A store that needs one of them runs into the three
  // seconds and gives false.
  const bool stored = f.pump_until([&] { return !st()->offline_entries.copy().empty(); }, std::chrono::seconds(3));
  release.set_value();
  EXPECT_TRUE(stored) << "the store waited for a shared worker";
}

}  // namespace
}  // namespace ql::shell
