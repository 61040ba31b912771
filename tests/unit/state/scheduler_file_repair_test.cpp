// What is kept of a damaged scheduler.json: its list of rings nobody answered read entry by
// entry (a bad entry goes alone, with a log line; the fired keys beside it stay), bounded and
// without repeats, and a file cut short keeping the members whole before the cut.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "src/state/history_files.h"
#include "src/state/scheduler_file_repair.h"
#include "unit/state/state_test_support.h"

namespace ql::state {
namespace {

using testing::TempDir;
using testing::write_file;

const schedule::FiredMap kFired = {{"ring:a", 1800009900}, {"prelive:a", 1800009900}};
constexpr std::string_view kFiredText = R"("fired": {"ring:a": 1800009900, "prelive:a": 1800009900})";

std::string with_list(std::string_view list) {
  return "{" + std::string(kFiredText) + R"(, "alerts_primed": true, "unanswered": )" + std::string(list) + "}";
}

TEST(SchedulerFileRepair, ABadUnansweredEntryGoesAloneAndTheRestOfTheMemoryStays) {
  const struct {
    const char* label;
    std::string list;
    std::vector<UnansweredRing> kept;
    const char* logged;  // empty: nothing logged
  } cases[] = {
      {"every entry reads", R"([{"key": "ring:b"}, {"key": "alert:al-1", "shown": true}])",
       {{"ring:b", false}, {"alert:al-1", true}}, ""},
      {"a string", R"(["ring:a", {"key": "ring:b"}])", {{"ring:b", false}},
       "ring: scheduler.json: unanswered ring entry 0 dropped: invalid type: string \"ring:a\", expected struct UnansweredRing"},
      {"wrong types", R"([{"key": "ring:b"}, {"key": 5, "shown": "no"}])", {{"ring:b", false}},
       "unanswered ring entry 1 dropped: invalid type: integer `5`, expected a string"},
      {"a repeated member", R"([{"key": "ring:a", "key": "ring:b", "shown": true}, {"key": "ring:c"}])",
       {{"ring:c", false}}, "unanswered ring entry 0 dropped: duplicate field `key`"},
      {"no key", R"([{"shown": true}, {"key": "ring:b"}])", {{"ring:b", false}},
       "unanswered ring entry 0 dropped: missing field `key`"},
      {"a key that names no ring", R"([{"key": "prelive:a"}, {"key": "ring:"}, {"key": "live:b"}])",
       {{"live:b", false}}, "unanswered ring entry 1 dropped: its key names no ring"},
      {"not a list", R"({"key": "ring:x"})", {}, "the unanswered rings are not a list: none kept"},
      {"null", "null", {}, "the unanswered rings are not a list: none kept"},
      {"a ring listed twice, shown in one place",
       R"([{"key": "ring:b"}, {"key": "alert:al-1"}, {"key": "ring:b", "shown": true}])",
       {{"ring:b", true}, {"alert:al-1", false}}, "1 unanswered ring entries repeat a ring listed before: kept once"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Result<Scheduler> read = err("not read");
    const std::string logged = testing::logged_by([&] { read = read_scheduler_state(with_list(c.list)); });
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read->fired, kFired);
    EXPECT_TRUE(read->alerts_primed);
    EXPECT_EQ(read->unanswered, c.kept);
    if (std::string_view(c.logged).empty()) {
      EXPECT_EQ(logged, "");
    } else {
      EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    }
  }
}

// Past what a program can have waiting, the entries are none the program wrote: the first are
// kept, the rest counted in one line, and the dropped ones named a few at most.
TEST(SchedulerFileRepair, TheListIsBoundedAndItsLogShort) {
  std::string list = "[";
  for (int i = 0; i < 10'000; ++i) list += (i ? ", " : "") + std::string(R"({"key": "ring:k)") + std::to_string(i) + "\"}";
  for (int i = 0; i < 500; ++i) list += R"(, {"key": 7})";
  list += "]";
  Result<Scheduler> read = err("not read");
  const std::string logged = testing::logged_by([&] { read = read_scheduler_state(with_list(list)); });
  ASSERT_TRUE(read.ok()) << read.error();
  ASSERT_EQ(read->unanswered.size(), kMaxUnansweredRings);
  EXPECT_EQ(read->unanswered.front().key, "ring:k0");
  EXPECT_EQ(read->unanswered.back().key, "ring:k" + std::to_string(kMaxUnansweredRings - 1));
  EXPECT_NE(logged.find("9936 unanswered rings dropped: more than the 64 a program can have waiting"), std::string::npos)
      << logged;
  EXPECT_NE(logged.find("492 more unanswered ring entries dropped"), std::string::npos) << logged;
  EXPECT_LT(std::count(logged.begin(), logged.end(), '\n'), 12) << logged;
}

// A file cut short (a disk that lost its end): the members whole before the cut stay, and the
// entries of the unanswered list whole before it. A value the cut may have shortened (a number
// or a word at the very end) is not taken.
TEST(SchedulerFileRepair, AFileCutShortKeepsWhatWasWholeBeforeTheCut) {
  const std::string head = "{" + std::string(kFiredText);
  Scheduler fired_only;
  fired_only.fired = kFired;
  Scheduler primed = fired_only;
  primed.alerts_primed = true;
  Scheduler one_ring = primed;
  one_ring.unanswered = {{"ring:a", false}};
  Scheduler calling = fired_only;
  calling.ringing_call = 12;
  const struct {
    const char* label;
    std::string text;
    Scheduler kept;
  } cases[] = {
      {"inside the unanswered list", head + R"(, "alerts_primed": true, "unanswered": [{"key": "ring:a"}, {"key": "ri)",
       one_ring},
      {"right after a whole entry", head + R"(, "alerts_primed": true, "unanswered": [{"key": "ring:a"})", one_ring},
      {"after the list", head + R"(, "alerts_primed": true, "unanswered": [{"key": "ring:a"}])", one_ring},
      {"inside a word", head + R"(, "alerts_primed": tr)", fired_only},
      {"a number at the very end", head + R"(, "ringing_call": 12)", fired_only},
      {"a number and its comma", head + R"(, "ringing_call": 12,)", calling},
      {"inside a key", head + R"(, "alerts_primed": true, "unansw)", primed},
      {"inside the fired keys", R"({"fired": {"ring:a": 1800009900, "prel)", Scheduler{}},
      {"the opening only", "{", Scheduler{}},
      {"nothing", "", Scheduler{}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    write_file(dir.path() / "scheduler.json", c.text);
    Scheduler loaded;
    const std::string logged = testing::logged_by([&] { loaded = load_scheduler_state(dir.path()); });
    EXPECT_EQ(loaded, c.kept);
    const bool kept_some = !(c.kept == Scheduler{});
    EXPECT_NE(logged.find(kept_some ? "app: scheduler.json ends early (EOF while parsing"
                                    : "app: scheduler.json does not read ("),
              std::string::npos)
        << logged;
  }
  // Any other fault is no cut: the file says nothing to trust.
  EXPECT_EQ(scheduler_text_before_cut(head + R"(, "ringing_call": "12"})"), std::nullopt);
  EXPECT_EQ(scheduler_text_before_cut(head + R"(, "ringing_call": 12 "x")"), std::nullopt);
}

}  // namespace
}  // namespace ql::state
