// The calendar export: the text against a golden file (and a second iCalendar reader when one
// is installed), the window, alarms, grouping, escaping and folding rules, the schedule rows,
// and the command's file and answer.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/time/rfc3339.h"
#include "src/platform/headless/headless_app.h"
#include "src/shell/offline/calendar_export.h"
#include "src/state/app_state.h"
#include "unit/state/fake_shell_services.h"
#include "unit/state/state_test_support.h"

namespace ql::shell {
namespace {

namespace fs = std::filesystem;

// The labels come from the interface's text tables, as in the program.
const bool kTextsLoaded = (state::testing::use_source_ui_texts(), true);
using history::Item;
using state::testing::read_file;
using state::testing::TempDir;
using state::testing::write_file;

// Tests the calendar export from the inside out. build_calendar turns items, names, role, host and
// a given time into text; apply_schedule_rows merges the feed's schedule into the items;
// export_calendar takes both from the app state, writes the file and asks the opener to open it.
// Several of the text tests share golden_items() and the fixed kNow, so the golden file, the
// counted lines and the second reader all describe the same five events. A change to those items
// or to kNow therefore means a new golden file and new counts.
time::Instant at(const char* text) { return time::parse_rfc3339(text).value(); }

// Leaves end, teacher and child unset. That matters to the tests: an event without an end is
// written as one hour long, and one without a teacher gets no teacher line.
Item item(std::string key, std::string title, const char* starts, std::string status = "scheduled") {
  Item i;
  i.key = std::move(key);
  i.title = std::move(title);
  i.starts_at = at(starts);
  i.status = std::move(status);
  return i;
}

const fs::path kGolden = fs::path(QUILLORA_SOURCE_DIR) / "testdata" / "calendar" / "parent-week.ics";
// Every expected window and alarm is reckoned from this time. The class of 1 December lies 13 days
// and an hour before it and is exported; that of 29 November lies 15 days and an hour before it
// and is not.
constexpr const char* kNow = "2026-12-14T10:00:00Z";

// Two children in one class, an older class without an end, one too old, a cancelled one, one
// whose status only looks cancelled, and a long Urdu title.
std::vector<Item> golden_items() {
  // The title holds the three characters that must be escaped: semicolon, comma and backslash (a
  // single one, written "\\" in C++).
  Item ali = item("c1-20261214T1100Z-s5", "Maths; Algebra, part \\1", "2026-12-14T11:00:00Z");
  ali.ends_at = at("2026-12-14T11:45:00Z");
  ali.teacher = "Ms. Khan";
  ali.child_name = "Ali";
  // A copy of Ali's item, so that only the key's ending and the child differ. Both keys shorten to
  // c1-20261214T1100Z, which is what joins the two into one event.
  Item sara = ali;
  sara.key = "c1-20261214T1100Z-s6";
  sara.child_name = "Sara";
  Item older = item("c2-20261201T0900Z", "Physics", "2026-12-01T09:00:00Z", "ended");
  Item too_old = item("c3-20261129T0900Z", "Chemistry", "2026-11-29T09:00:00Z", "ended");
  Item cancelled = item("c4-20261215T0800Z", "Biology", "2026-12-15T08:00:00Z", "cancelled");
  // Set to an empty text, not left unset. Only this item gives a teacher line with nothing after
  // the colon; the older, "English" and Urdu ones, which never get a teacher, must not add to that
  // count.
  cancelled.teacher = "";
  Item capital = item("c5-20261216T0800Z", "English", "2026-12-16T08:00:00Z", "Cancelled");
  Item urdu = item("c6-20261217T0800Z", "اردو ادب: غالب کی غزلیں اور ان کا پس منظر", "2026-12-17T08:00:00Z");
  urdu.ends_at = at("2026-12-17T09:30:00Z");
  // The list is out of time order on purpose of the sorting test. Seven items make five events:
  // the one too old drops out, and Ali's and Sara's become one.
  return {capital, ali, older, too_old, cancelled, sara, urdu};
}

CalendarText golden_calendar() {
  return build_calendar(golden_items(), "Rahbar Academy", "parent", "app.quillora.example", at(kNow));
}

// Splits at CR LF only, so a lone LF would stay inside a line and show up in the comparisons. Text
// after the last CR LF is not returned; it fails the check below instead.
std::vector<std::string> physical_lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  for (std::size_t end; (end = text.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
    out.push_back(text.substr(begin, end - begin));
  }
  EXPECT_EQ(begin, text.size()) << "the text ends with CR LF";
  return out;
}

TEST(CalendarText, MatchesTheGoldenFile) {
  const CalendarText cal = golden_calendar();
  // With this variable set, the golden file is written from the present output first, so the
  // comparison after it cannot fail. Only the event count still checks something in such a run,
  // and the changed file has to be read by eye.
  if (std::getenv("QL_WRITE_GOLDEN")) write_file(kGolden, cal.text);
  EXPECT_EQ(cal.text, read_file(kGolden));
  EXPECT_EQ(cal.events, 5u);
}

// Content lines: physical lines joined back where a continuation (a leading space) follows.
std::vector<std::string> content_lines(const std::string& text) {
  std::vector<std::string> out;
  for (const auto& l : physical_lines(text)) {
    if (!l.empty() && l[0] == ' ' && !out.empty()) {
      // Takes off exactly one space, the one that marks a continuation. Any further space belongs
      // to the text.
      out.back() += l.substr(1);
    } else {
      out.push_back(l);
    }
  }
  return out;
}

TEST(CalendarText, RulesOfTheGoldenCalendar) {
  const std::string text = golden_calendar().text;
  // size() counts bytes, not characters, as the limit does; an Urdu letter takes two. The CR LF is
  // not part of the 75.
  for (const auto& l : physical_lines(text)) EXPECT_LE(l.size(), 75u) << l;
  const auto lines = content_lines(text);
  // Matches whole unfolded lines, so an expected line must be given in full, with its escapes.
  auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  EXPECT_EQ(lines.front(), "BEGIN:VCALENDAR");
  EXPECT_EQ(lines.back(), "END:VCALENDAR");
  EXPECT_EQ(count("X-WR-CALNAME:Quillora · Rahbar Academy"), 1);
  EXPECT_EQ(count("BEGIN:VEVENT"), 5);
  // One event for the two children, named after both; its UID is the key base.
  EXPECT_EQ(count("SUMMARY:Ali\\, Sara: Maths\\; Algebra\\, part \\\\1"), 1);
  EXPECT_EQ(count("UID:c1-20261214T1100Z@desktop.quillora"), 1);
  EXPECT_EQ(count("DESCRIPTION:Teacher: Ms. Khan\\nOpen in Quillora: https://app.quillora.example/parent/classes"), 1);
  // 13 days ago: exported, ends one hour after its start, no alarm. 15 days ago: left out.
  EXPECT_EQ(count("DTSTART:20261201T090000Z"), 1);
  EXPECT_EQ(count("DTEND:20261201T100000Z"), 1);
  EXPECT_EQ(count("DTSTART:20261129T090000Z"), 0);
  // Cancelled exactly: no alarm; "Cancelled" is confirmed and rings.
  EXPECT_EQ(count("STATUS:CANCELLED"), 1);
  // The class of 1 December, with status "ended", is among the four: only the exact word
  // "cancelled" makes an event something other than confirmed.
  EXPECT_EQ(count("STATUS:CONFIRMED"), 4);
  // Now is 10:00 on the 14th, so the classes of the 14th at 11:00, the 16th and the 17th ring. The
  // one of 1 December is past and the one of the 15th is cancelled.
  EXPECT_EQ(count("TRIGGER:-PT5M"), 3) << "the three future classes that are not cancelled";
  // An empty teacher still gives the teacher line.
  EXPECT_EQ(count("DESCRIPTION:Teacher: \\nOpen in Quillora: https://app.quillora.example/parent/classes"), 1);
  EXPECT_EQ(count("URL:https://app.quillora.example/parent/classes"), 5);
  EXPECT_EQ(count("SUMMARY:اردو ادب: غالب کی غزلیں اور ان کا پس منظر"), 1) << "folded, and whole again";
}

// Under Urdu: the link stands bare (calendar programs take invisible direction marks into an
// address), and the children's names are joined by the Urdu comma.
TEST(CalendarText, UrduKeepsLinksBareAndJoinsNamesWithItsComma) {
  const std::string text =
      build_calendar(golden_items(), "Rahbar Academy", "parent", "app.quillora.example", at(kNow), "ur").text;
  const auto lines = content_lines(text);
  auto count = [&](const std::string& line) { return std::count(lines.begin(), lines.end(), line); };
  const std::string link = "https://app.quillora.example/parent/classes";
  EXPECT_EQ(count("URL:" + link), 5);
  EXPECT_EQ(count("SUMMARY:Ali، Sara: Maths\\; Algebra\\, part \\\\1"), 1) << text;
  std::size_t links = 0;
  for (const auto& l : lines) {
    if (l.rfind("DESCRIPTION:", 0) != 0 || l.find(link) == std::string::npos) continue;
    // Counted because the checks in this loop run only for lines that pass the filter; without the
    // total of 5 below, a calendar with no such line would pass.
    ++links;
    EXPECT_TRUE(l.ends_with("Quillora میں کھولیں: " + link)) << l;
    // U+2068 and U+2069 open and close a direction isolate. Neither may touch the link, while the
    // teacher's name further down must have both.
    EXPECT_EQ(l.find("\u2068" + link), std::string::npos) << l;
    EXPECT_EQ(l.find(link + "\u2069"), std::string::npos) << l;
  }
  EXPECT_EQ(links, 5u);
  // The teacher's name, inside Urdu text, is still isolated.
  EXPECT_EQ(count("DESCRIPTION:استاد: \u2068Ms. Khan\u2069\\n\u200FQuillora میں کھولیں: " + link), 1) << text;
}

TEST(CalendarText, EventsAreSortedByStartAndEachKeyBaseOnce) {
  const auto lines = physical_lines(golden_calendar().text);
  std::vector<std::string> starts;
  for (const auto& l : lines) {
    // Physical lines will do here, as a start line has only 24 octets and is never folded.
    if (l.rfind("DTSTART:", 0) == 0) starts.push_back(l.substr(8));
  }
  EXPECT_EQ(starts, (std::vector<std::string>{"20261201T090000Z", "20261214T110000Z", "20261215T080000Z",
                                              "20261216T080000Z", "20261217T080000Z"}));
}

TEST(CalendarText, FoldsAt76OctetsWithoutSplittingACharacter) {
  // "SUMMARY:" is 8 octets; 65 letters and a 2-byte "é" make 75 octets, 66 letters make 76.
  for (std::size_t letters : {65u, 66u}) {
    const std::string title = std::string(letters, 'a') + "é";
    const auto cal = build_calendar({item("k1", title, "2026-12-20T08:00:00Z")}, "", "", "h.example", at(kNow));
    const auto lines = physical_lines(cal.text);
    auto it = std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.rfind("SUMMARY:", 0) == 0; });
    ASSERT_NE(it, lines.end());
    if (letters == 65) {
      EXPECT_EQ(*it, "SUMMARY:" + title) << "75 octets stay on one line";
    } else {
      // With 66 letters the line stands at 74 octets. One more would still fit, but that would cut
      // the two bytes of "é" apart, so the line ends a byte short of the limit.
      EXPECT_EQ(*it, "SUMMARY:" + std::string(66, 'a')) << "the 2-byte character moves to the next line";
      EXPECT_EQ(*(it + 1), " é");
    }
    EXPECT_EQ(cal.events, 1u);
  }
}

TEST(CalendarText, EmptyCalendarAndUnknownRole) {
  const auto cal = build_calendar({}, "", "", "app.quillora.example", at(kNow));
  EXPECT_EQ(cal.events, 0u);
  // With no items the frame is still a whole calendar, and the name line keeps its separator and
  // the space after it even when the academy's name is empty.
  EXPECT_EQ(cal.text,
            "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Quillora//Desktop//EN\r\nCALSCALE:GREGORIAN\r\n"
            "METHOD:PUBLISH\r\nX-WR-CALNAME:Quillora · \r\nEND:VCALENDAR\r\n");
  const auto one = build_calendar({item("k", "T", "2026-12-20T08:00:00Z")}, "", "admin", "app.quillora.example", at(kNow));
  EXPECT_NE(one.text.find("URL:https://app.quillora.example/\r\n"), std::string::npos);
  EXPECT_EQ(calendar_role_path("student"), "/student/classes");
  EXPECT_EQ(calendar_role_path("teacher"), "/teacher/dashboard");
  // Role names are matched with their case, so "Parent" falls back to the root path just as an
  // unknown role does.
  EXPECT_EQ(calendar_role_path("Parent"), "/");
}

TEST(CalendarText, EventCountIsTheBlocksWrittenNotTheText) {
  // The title and the calendar's name both imitate the start of an event. Searching the text for
  // it would find three, in the name, the block and the summary, where one event was written.
  const auto cal = build_calendar({item("k", "BEGIN:VEVENT", "2026-12-20T08:00:00Z")}, "BEGIN:VEVENT", "", "h.example",
                                  at(kNow));
  EXPECT_EQ(cal.events, 1u);
}

// A second reader: Debian's python3-icalendar, when installed, must read the golden file as
// the same five events with the same summaries.
TEST(CalendarText, GoldenFileReadsInAnotherICalendarParser) {
  // Debian's own interpreter, where the package installs; not a python3 that PATH may prefer.
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  // A non-zero status means that the interpreter or the module is missing; the test is then
  // skipped, not failed.
  if (std::system((python + " -c 'import icalendar' >/dev/null 2>&1").c_str()) != 0) {
    GTEST_SKIP() << "python3-icalendar is not installed";
  }
  // Prints one line for each event: UID, summary, start and the number of alarms. The library
  // undoes folding and escaping, so the summaries come back as plain titles.
  const std::string script =
      "import sys, icalendar\n"
      "cal = icalendar.Calendar.from_ical(open(sys.argv[1], 'rb').read())\n"
      "for e in cal.walk('VEVENT'):\n"
      "    print(str(e.get('UID')) + '|' + str(e.get('SUMMARY')) + '|' + e.decoded('DTSTART').isoformat() + '|' +"
      " str(len(e.walk('VALARM'))))\n";
  TempDir tmp;
  write_file(tmp.path() / "check.py", script);
  const std::string cmd = python + " " + (tmp.path() / "check.py").string() + " " + kGolden.string();
  FILE* pipe = ::popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, pipe)) out += buf;
  // pclose waits for the reader and gives its exit status. A Python exception makes it non-zero
  // and ends the test before the output is compared.
  ASSERT_EQ(::pclose(pipe), 0) << out;
  // The last number is the alarm count: 0 for the past and the cancelled class, 1 for the other
  // three.
  EXPECT_EQ(out,
            "c2-20261201T0900Z@desktop.quillora|Physics|2026-12-01T09:00:00+00:00|0\n"
            "c1-20261214T1100Z@desktop.quillora|Ali, Sara: Maths; Algebra, part \\1|2026-12-14T11:00:00+00:00|1\n"
            "c4-20261215T0800Z@desktop.quillora|Biology|2026-12-15T08:00:00+00:00|0\n"
            "c5-20261216T0800Z@desktop.quillora|English|2026-12-16T08:00:00+00:00|1\n"
            "c6-20261217T0800Z@desktop.quillora|اردو ادب: غالب کی غزلیں اور ان کا پس منظر|2026-12-17T08:00:00+00:00|1\n");
}

TEST(ScheduleRows, UpdateEveryItemOfTheKeyBaseOrAddOne) {
  std::vector<Item> items = {item("c1-20261214T1100Z-s5", "Old", "2026-12-14T11:00:00Z"),
                             item("c1-20261214T1100Z-s6", "Old", "2026-12-14T11:00:00Z"),
                             item("c9", "Keep", "2026-12-14T12:00:00Z")};
  feed::ScheduleRows rows(4);
  // The row's key has no child ending, so it matches both "-s5" and "-s6" and changes title, start
  // and end in each.
  rows[0] = {"c1-20261214T1100Z", 1, "New title", at("2026-12-14T11:30:00Z"), at("2026-12-14T12:15:00Z"), ""};
  rows[1] = {"c7", 7, "Added", at("2026-12-18T08:00:00Z"), std::nullopt, "scheduled"};
  // This row has no start and the next one no key. Neither can become an event, so both are passed
  // over and the three items grow only by "c7".
  rows[2] = {"c8", 8, "No start", std::nullopt, std::nullopt, ""};
  rows[3] = {"", 9, "No key", at("2026-12-18T08:00:00Z"), std::nullopt, ""};
  apply_schedule_rows(items, rows);
  ASSERT_EQ(items.size(), 4u);
  for (int i : {0, 1}) {
    EXPECT_EQ(items[i].title, "New title");
    EXPECT_EQ(items[i].starts_at, at("2026-12-14T11:30:00Z"));
    EXPECT_EQ(items[i].ends_at, at("2026-12-14T12:15:00Z"));
    EXPECT_EQ(items[i].status, "scheduled") << "an empty row status keeps the item's";
  }
  EXPECT_EQ(items[2].title, "Keep");
  EXPECT_EQ(items[3].key, "c7");
  EXPECT_EQ(items[3].class_id, 7u);
  EXPECT_EQ(items[3].status, "scheduled");
  EXPECT_FALSE(items[3].ends_at);
}

class ExportCalendarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folders.set_root(tmp.path());
    // The export takes its time from the shell's clock. With the real time, these fixed December
    // dates would sooner or later fall out of the export window.
    shell.fake_clock.set_utc(at(kNow));
    state.history.set({item("c1-20261214T1100Z", "Maths", "2026-12-14T11:00:00Z")});
    state::FeedCache cache;
    // The history and the cached schedule hold one class each under different keys, so an export
    // that merges both has two events.
    cache.schedule = {{"c7", 7, "From schedule", at("2026-12-18T08:00:00Z"), std::nullopt, "scheduled"}};
    state.feed_cache.set(cache);
  }
  // Declared first because the state's data path is built from it; being destroyed last, the
  // folder also outlives the state.
  TempDir tmp;
  state::AppState state{tmp.path() / "data", nullptr};
  state::testing::FakeShellServices shell;
  platform::headless::HeadlessFolders folders;
  platform::headless::HeadlessOpener opener;
};

TEST_F(ExportCalendarTest, WritesIntoDownloadsAndOpensTheFile) {
  auto answer = export_calendar(state, shell, folders, opener);
  ASSERT_TRUE(answer) << answer.error();
  const fs::path path = tmp.path() / "Downloads" / "Quillora-schedule.ics";
  // Compares the answer's whole JSON text, so a field added to it or renamed breaks this line.
  EXPECT_EQ(answer->dump(), R"({"events":2,"folder":"Downloads","path":")" + path.string() + R"("})");
  const std::string text = read_file(path);
  EXPECT_NE(text.find("SUMMARY:From schedule"), std::string::npos);
  EXPECT_NE(text.find("X-WR-CALNAME:Quillora · \r\n"), std::string::npos) << "no cached feed";
  EXPECT_EQ(opener.opened(), std::vector<std::string>{"open file://" + path.string()});

  // Opening is best effort; an existing file is replaced.
  opener.fail = true;
  // With the history emptied only the schedule's class is left. The count of 1 shows that the
  // state is read again on each export.
  state.history.set({});
  auto again = export_calendar(state, shell, folders, opener);
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)["events"], 1);
}

TEST_F(ExportCalendarTest, DemoModeUsesTheExampleHistoryAndFileName) {
  // The fixture's real history and schedule stay in the state. Neither may reach the file, hence
  // one event and no "Maths".
  state.demo_role.set("student");
  state.demo_history_items.set(std::vector<Item>{item("d1", "Example class", "2026-12-15T09:00:00Z")});
  auto answer = export_calendar(state, shell, folders, opener);
  ASSERT_TRUE(answer);
  const fs::path path = tmp.path() / "Downloads" / "Quillora-schedule-EXAMPLE.ics";
  EXPECT_EQ((*answer)["path"], path.string());
  EXPECT_EQ((*answer)["events"], 1) << "the schedule rows are ignored in demo mode";
  const std::string text = read_file(path);
  EXPECT_NE(text.find("SUMMARY:Example class"), std::string::npos);
  EXPECT_EQ(text.find("Maths"), std::string::npos);
}

// Stands in for a system where folders are missing: a test sets the user folders it wants, and the
// rest stay unset. The data, log and runtime folders are never available.
class NoFolders final : public platform::Folders {
 public:
  std::optional<fs::path> data_dir() override { return std::nullopt; }
  std::optional<fs::path> log_dir() override { return std::nullopt; }
  std::optional<fs::path> downloads_dir() override { return downloads; }
  std::optional<fs::path> documents_dir() override { return documents; }
  std::optional<fs::path> home_dir() override { return home; }
  Result<fs::path> runtime_dir() override { return err("none"); }
  std::optional<fs::path> downloads;
  std::optional<fs::path> documents;
  std::optional<fs::path> home;
};

TEST_F(ExportCalendarTest, FallsBackToDocumentsThenTheHomeFolderThenFails) {
  NoFolders only_documents;
  // This folder is not created beforehand, so finding the file in it shows that the export makes
  // the target folder itself.
  only_documents.documents = tmp.path() / "Docs";
  auto answer = export_calendar(state, shell, only_documents, opener);
  ASSERT_TRUE(answer);
  EXPECT_TRUE(fs::exists(tmp.path() / "Docs" / "Quillora-schedule.ics"));
  // No user folders configured: a Downloads folder is made in the home folder.
  NoFolders only_home;
  only_home.home = tmp.path() / "me";
  fs::create_directories(*only_home.home);
  ASSERT_TRUE(export_calendar(state, shell, only_home, opener));
  EXPECT_TRUE(fs::exists(tmp.path() / "me" / "Downloads" / "Quillora-schedule.ics"));
  NoFolders none;
  auto failed = export_calendar(state, shell, none, opener);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "no_folder");
  // A file that cannot be written where the calendar goes: its code (the reason is logged).
  NoFolders blocked;
  blocked.downloads = tmp.path() / "blocked";
  // Puts a folder with something in it where the file should go. A file cannot take the place of a
  // non-empty folder, so the write must fail.
  fs::create_directories(tmp.path() / "blocked" / "Quillora-schedule.ics" / "x");
  auto refused = export_calendar(state, shell, blocked, opener);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "save_failed");
}

}  // namespace
}  // namespace ql::shell
