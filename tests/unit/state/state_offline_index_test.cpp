// offline/index.json: exact bytes, reading rules (any fault gives an empty list) and the saver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <optional>

#include <filesystem>
#include <string>
#include <vector>

#include "core/time/rfc3339.h"
#include "src/state/app_state.h"
#include "src/state/offline_index.h"
#include "unit/state/state_test_support.h"

namespace ql::state {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Checks the list of offline entries in both directions: entries built in memory become JSON text,
// and text or files on disk become entries again. This helper gives each of the eight stored
// members a fixed value, so a lost or swapped member shows up when whole records are compared. The
// size is the largest 64-bit unsigned number, and the time has half a second that must be written
// as ".500Z". Tests that touch the disk each work in their own temporary folder, and the save
// tests fill offline_entries before calling save_offline_index, which writes what the state holds
// at that moment.
offline::Entry entry(std::string id, std::string title) {
  offline::Entry e;
  e.id = std::move(id);
  e.title = std::move(title);
  e.file_name = "notes.pdf";
  e.mime = "application/pdf";
  e.size = 18446744073709551615ull;
  e.saved_at = time::parse_rfc3339("2026-05-01T09:30:00.5Z").value();
  e.source_path = "/rtc/class_files/7";
  e.kind = "pdf";
  return e;
}

constexpr std::string_view kTwoEntries = R"({
  "entries": [
    {
      "id": "0123456789abcdef0123456789abcdef",
      "title": "Week 2 \u00e9",
      "fileName": "notes.pdf",
      "mime": "application/pdf",
      "size": 18446744073709551615,
      "savedAt": "2026-05-01T09:30:00.500Z",
      "sourcePath": "/rtc/class_files/7",
      "kind": "pdf"
    },
    {
      "id": "ffffffffffffffffffffffffffffffff",
      "title": "",
      "fileName": "",
      "mime": "",
      "size": 0,
      "savedAt": null,
      "sourcePath": "",
      "kind": ""
    }
  ]
})";

TEST(StateOfflineIndex, ExactBytesOfEmptyAndFullIndex) {
  EXPECT_EQ(index_to_text(offline::Index{}), "{\n  \"entries\": []\n}");
  offline::Index index;
  index.entries.push_back(entry("0123456789abcdef0123456789abcdef", "Week 2 \xC3\xA9"));
  // Setting nothing but the id shows how untouched members are written: empty strings, a size of
  // 0, and null for a time that is not set.
  index.entries.emplace_back().id = "ffffffffffffffffffffffffffffffff";
  std::string want(kTwoEntries);
  // Non-ASCII text is written as UTF-8, not escaped.
  want.replace(want.find("\\u00e9"), 6, "\xC3\xA9");
  EXPECT_EQ(index_to_text(index), want);
  auto back = index_from_text(kTwoEntries);
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, index);
}

TEST(StateOfflineIndex, ReadingKeepsFileOrderAndDefaultsAbsentMembers) {
  TempDir dir;
  EXPECT_TRUE(read_index_entries(dir.path()).empty());
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "offline"));  // reading creates nothing

  write_file(dir.path() / "offline" / "index.json",
             R"({"other": [1], "entries": [{"id": "b", "size": 2, "x": {}}, {"id": "a", "title": "t"}]})");
  auto entries = read_index_entries(dir.path());
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].id, "b");
  EXPECT_EQ(entries[0].size, 2u);
  EXPECT_EQ(entries[0].kind, "");
  EXPECT_EQ(entries[0].saved_at, std::nullopt);
  EXPECT_EQ(entries[1].id, "a");

  write_file(dir.path() / "offline" / "index.json", "{}");
  EXPECT_TRUE(read_index_entries(dir.path()).empty());
}

TEST(StateOfflineIndex, AnyFaultGivesAnEmptyList) {
  // Each text breaks the reader in one way: a wrong number form, a repeated key, null where a
  // value is needed, trailing text or a leading byte order mark. Several hold an entry with a
  // usable id, so a reader that kept the good parts would return one entry and fail the test.
  const std::vector<std::string> faulty = {
      R"({"entries": [{"id": "a", "size": -1}]})",
      R"({"entries": [{"id": "a", "size": 1.5}]})",
      R"({"entries": [{"id": "a", "savedAt": "soon"}]})",
      R"({"entries": [{"id": null}]})",
      R"({"entries": [{"id": "a", "id": "b"}]})",
      R"({"entries": [], "entries": []})",
      R"({"entries": null})",
      R"({"entries": [5]})",
      R"({"entries": [{"id": "a"}]} x)",
      "\xEF\xBB\xBF{\"entries\": []}",
      "[",
  };
  TempDir dir;
  for (const auto& text : faulty) {
    SCOPED_TRACE(text);
    // A good file goes in first and must yield one entry. Otherwise a wrong path would also read
    // as empty, and the check after the faulty text would prove nothing.
    write_file(dir.path() / "offline" / "index.json", R"({"entries": [{"id": "keep"}]})");
    ASSERT_EQ(read_index_entries(dir.path()).size(), 1u);
    write_file(dir.path() / "offline" / "index.json", text);
    EXPECT_TRUE(read_index_entries(dir.path()).empty());
  }
}

// A FIFO or a folder where index.json belongs reads as unreadable, at once (start-up reads it
// on the main thread).
TEST(StateOfflineIndex, NonRegularIndexReadsAsUnreadableWithoutWaiting) {
  TempDir dir;
  const auto path = dir.path() / "offline" / "index.json";
  std::filesystem::create_directories(path.parent_path());
  // This reader separates two cases that read_index_entries reports alike: a missing file gives an
  // empty list, while something unreadable gives nullopt.
  EXPECT_EQ(read_index_if_readable(dir.path()), std::optional<std::vector<offline::Entry>>(std::vector<offline::Entry>{}))
      << "no file: no entries";
  for (const bool fifo : {true, false}) {
    SCOPED_TRACE(fifo ? "FIFO" : "folder");
    std::filesystem::remove_all(path);
    if (fifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    } else {
      std::filesystem::create_directory(path);
    }
    // The read runs on its own thread so that a blocked open shows up as a timeout after three
    // seconds instead of hanging the test program.
    auto reading = std::async(std::launch::async, [&] { return read_index_if_readable(dir.path()); });
    const bool finished = reading.wait_for(std::chrono::seconds(3)) == std::future_status::ready;
    if (!finished) {
      // Opening the write end releases a reader stuck in open on the FIFO. Without it the future
      // from std::async would block in its destructor when the failed assertion leaves the test.
      // O_NONBLOCK keeps this open from waiting itself when no reader is there.
      const int w = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    ASSERT_TRUE(finished) << "the read waited on the FIFO";
    EXPECT_EQ(reading.get(), std::nullopt);
  }
}

TEST(StateOfflineIndex, SaveCreatesTheFolderAndKeepsTheOrderInMemory) {
  TempDir dir;
  AppState state(dir.path(), nullptr);
  state.offline_entries.set({entry("new", "newest"), entry("old", "oldest")});
  save_offline_index(state);
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "offline"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "offline" / "index.tmp"));
  auto back = read_index_entries(dir.path());
  EXPECT_EQ(back, state.offline_entries.copy());
  EXPECT_EQ(back.front().id, "new");
  EXPECT_EQ(read_file(dir.path() / "offline" / "index.json").back(), '}');

  // A removed folder (sign-out) comes back with the next save.
  std::filesystem::remove_all(dir.path() / "offline");
  state.offline_entries.set({});
  save_offline_index(state);
  EXPECT_EQ(read_file(dir.path() / "offline" / "index.json"), "{\n  \"entries\": []\n}");
}

TEST(StateOfflineIndex, FailedSaveLeavesThePreviousFile) {
  TempDir dir;
  AppState state(dir.path(), nullptr);
  state.offline_entries.set({entry("a", "first")});
  save_offline_index(state);
  const auto before = read_file(dir.path() / "offline" / "index.json");
  // A folder under the temporary file's name makes the write fail before anything can replace
  // index.json. The list is then emptied, so a save that got through would change the bytes
  // compared below.
  std::filesystem::create_directory(dir.path() / "offline" / "index.tmp");
  state.offline_entries.set({});
  save_offline_index(state);
  EXPECT_EQ(read_file(dir.path() / "offline" / "index.json"), before);
}

}  // namespace
}  // namespace ql::state
