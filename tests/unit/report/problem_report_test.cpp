// The problem report: its exact shape, the log tail, the size cap, the settings filter and the
// names that must not leave the computer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/report/problem_report.h"
#include "core/text/utf8.h"

namespace ql::report {
namespace {

using nlohmann::json;

ReportInputs empty_inputs() {
  ReportInputs in;
  in.report_id = "0011223344556677";
  in.created_at = time::Instant::from_unix(1794275400, 250'000'000);  // 2026-11-10T01:50:00.25Z
  in.version = "0.1.7";
  in.shell = "webkitgtk";
  in.os_name = "linux";
  in.arch = "x86_64";
  in.settings = json{{"lang", "en"}, {"theme", "dark"}, {"devices", json::object()}};
  return in;
}

std::string repeat(std::string_view unit, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out;
}

TEST(ProblemReport, EmptyStateHasEveryKeyInByteOrder) {
  const json r = build_report(empty_inputs());
  const std::string compact = report_compact(r);
  EXPECT_EQ(compact,
            R"({"app":{"shell":"webkitgtk","version":"0.1.7"},"crash":null,"created_at":"2026-11-10T01:50:00Z",)"
            R"("kind":"quillora-desktop-report","log":[],"note":"","os":{"arch":"x86_64","name":"linux"},)"
            R"("report_id":"0011223344556677","schema":1,"settings":{"lang":"en","theme":"dark"},)"
            R"("state":{"online":false,"paired":false,"role":null,"status":"ok"},"system":null})");
}

TEST(ProblemReport, PrettyFormUsesTwoSpacesAndColonSpace) {
  const std::string pretty = write_report_pretty(build_report(empty_inputs()));
  EXPECT_EQ(pretty.rfind("{\n  \"app\": {\n    \"shell\": \"webkitgtk\",", 0), 0u) << pretty;
  EXPECT_NE(pretty.find("\n  \"log\": [],\n"), std::string::npos);
}

TEST(ProblemReport, LogTailTakesOlderFileFirstAndSkipsBlankLines) {
  // 400 numbered lines spread over the two files, with CRLF endings and blank lines between.
  std::string older, current;
  for (int i = 0; i < 400; ++i) {
    std::string line = "line " + std::to_string(i) + "\r\n";
    (i < 250 ? older : current) += line + (i % 7 == 0 ? "   \r\n\n" : "");
  }
  ReportInputs in = empty_inputs();
  in.older_log = older;
  in.current_log = current + "line 400 without end";
  const json log = build_report(in)["log"];
  ASSERT_EQ(log.size(), 150u);
  EXPECT_EQ(log.front(), "line 251");
  EXPECT_EQ(log[148], "line 399");
  EXPECT_EQ(log.back(), "line 400 without end");
  for (const auto& line : log) EXPECT_EQ(line.get<std::string>().find('\r'), std::string::npos);
}

TEST(ProblemReport, LongLinesAreCutByCharactersAndInvalidBytesDecoded) {
  const std::string urdu = repeat("\u0627", 401);  // 401 two-byte characters
  ReportInputs in = empty_inputs();
  in.older_log = "  kept with its spaces  \n";
  in.current_log = urdu + "\nbad \xff\xfe byte\n";  // invalid UTF-8 must not lose the file
  const json log = build_report(in)["log"];
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0], "  kept with its spaces  ");
  EXPECT_EQ(text::count_chars(log[1].get<std::string>()), 400u);
  EXPECT_EQ(log[1].get<std::string>(), repeat("\u0627", 400));
  EXPECT_EQ(log[2], "bad \uFFFD\uFFFD byte");
}

TEST(ProblemReport, MissingLogFilesGiveWhatIsThere) {
  ReportInputs in = empty_inputs();
  in.current_log = "only\n";
  EXPECT_EQ(build_report(in)["log"], json::array({"only"}));
  in.current_log.reset();
  in.older_log = "older only";
  EXPECT_EQ(build_report(in)["log"], json::array({"older only"}));
}

TEST(ProblemReport, OversizedReportDropsTheOldestFifthUntilItFits) {
  // 150 lines of 400 characters of mixed width: far beyond 48 KiB.
  std::string log;
  for (int i = 0; i < 150; ++i) {
    std::string line = "n" + std::to_string(1000 + i) + " ";
    while (text::count_chars(line) < 400) line += (i % 3 == 0) ? "\u00e9" : "x";
    log += line + "\n";
  }
  ReportInputs in = empty_inputs();
  in.current_log = log;
  const json r = build_report(in);
  const std::size_t kept = r["log"].size();
  ASSERT_GT(kept, 0u);
  EXPECT_LE(report_compact(r).size(), kReportMaxBytes);
  // The newest lines stay.
  EXPECT_EQ(r["log"].back().get<std::string>().substr(0, 6), "n1149 ");
  EXPECT_EQ(r["log"].front().get<std::string>().substr(0, 6), "n" + std::to_string(1150 - kept) + " ");
  // The count is the first step of 150, minus a fifth each time, that fits; the step before
  // it did not fit.
  std::size_t n = 150, previous = 0;
  while (n != kept) {
    ASSERT_GT(n, kept) << "the count is not on the drop sequence";
    previous = n;
    n -= std::max<std::size_t>(1, n / 5);
  }
  ASSERT_NE(previous, 0u);
  json bigger = r;
  const std::vector<std::string> lines = report_log_lines(std::nullopt, log);
  bigger["log"] = json(std::vector<std::string>(lines.end() - static_cast<std::ptrdiff_t>(previous), lines.end()));
  EXPECT_GT(report_compact(bigger).size(), kReportMaxBytes);
}

struct SettingCase {
  const char* name;
  json value;
  bool kept;
};

TEST(ProblemReport, SettingsFilterKeepsOnlyPlainValuesOfKnownKeys) {
  const std::vector<SettingCase> cases = {
      {"lang", "ur", true},
      {"theme", "", true},
      {"style", "a-b.c:d_E9", true},
      {"softPalette", true, true},
      {"ringVolume", 0.75, true},
      {"ringAgainLive", -3, true},
      {"ringtone", "abcdefghijklmnopqrstuvwx", true},     // 24 bytes
      {"ringtone", "abcdefghijklmnopqrstuvwxy", false},   // 25 bytes
      {"lang", "with space", false},
      {"lang", "\u00e9", false},
      {"lang", "C:\\Users", false},
      {"quiet", json{{"on", true}, {"from", "22:00"}, {"to", "07:00"}}, true},
      {"quiet", json{{"from", "22:00:00"}}, true},    // 8 bytes
      {"quiet", json{{"from", "22:00:000"}}, false},  // 9 bytes
      {"quiet", json{{"nested", json::object()}}, false},
      {"quiet", json{{"list", json::array()}}, false},
      {"quiet", json{{"x", nullptr}}, false},
      {"quiet", json::object(), true},
      {"notify", nullptr, false},
      {"notify", json::array({true}), false},
      {"captureProtection", false, true},
      {"devices", json::object(), false},
      {"childId", 4, false},
      {"onboardingDone", true, false},
      {"previewFeatures", true, false},
      {"deviceCheck", json::array(), false},
      {"lowPerf", true, false},
  };
  for (const auto& c : cases) {
    const json out = filter_report_settings(json{{c.name, c.value}});
    EXPECT_EQ(out.contains(c.name), c.kept) << c.name << " = " << c.value.dump();
    if (c.kept) {
      EXPECT_EQ(out[c.name], c.value) << c.name;
    }
  }
  EXPECT_EQ(filter_report_settings(json::array()), json::object());
}

TEST(ProblemReport, RoleStaysOnlyWhenExactlyKnown) {
  const std::vector<std::pair<std::optional<std::string>, json>> cases = {
      {"student", "student"}, {"parent", "parent"}, {"teacher", "teacher"}, {"admin", "admin"},
      {"hr", "hr"},           {"Student", nullptr}, {"guest", nullptr},     {"", nullptr},
      {std::nullopt, nullptr}};
  for (const auto& [role, expected] : cases) {
    ReportInputs in = empty_inputs();
    in.role = role;
    EXPECT_EQ(build_report(in)["state"]["role"], expected) << role.value_or("<none>");
  }
}

TEST(ProblemReport, StatusAndSystemRecord) {
  ReportInputs in = empty_inputs();
  in.status = "signed_out";
  in.online = true;
  in.paired = true;
  in.system = ReportSystem{8, "good", 16000};
  json r = build_report(in);
  EXPECT_EQ(r["state"], (json{{"online", true}, {"paired", true}, {"role", nullptr}, {"status", "signed_out"}}));
  EXPECT_EQ(r["system"], (json{{"cores", 8}, {"quality", "good"}, {"ramTotalMb", 16000}}));
  for (const char* quality : {"bad", "", "Good"}) {
    in.system->quality = quality;
    EXPECT_TRUE(build_report(in)["system"].is_null()) << quality;
  }
}

TEST(ProblemReport, NamesAreMaskedEverywhereTheyCanAppear) {
  ReportInputs in = empty_inputs();
  // Device, academy, user display name, child, teacher, login name; a two-letter name and a
  // name of two letters padded with spaces are too short to mask.
  in.names = {"Nadia's Laptop", "Crescent Academy", "Omar Farooq", "Zainab", "Sir Bilal", "hamza", "Al", " Jo  "};
  in.note = "Zainab cannot join; Sir Bilal said Al and Jo should ask hamza at Crescent Academy";
  in.crash = json{{"at", "2026-11-10T01:00:00Z"}, {"message", "panic in Omar Farooq's session"}, {"version", "0.1.7"}};
  in.current_log = "2026 INFO app: device Nadia's Laptop paired by OMAR FAROOQ /home/hamza/x\n";
  const json r = build_report(in);
  const std::string all = report_compact(r);
  for (const char* name : {"Nadia", "Crescent", "Omar", "OMAR", "Zainab", "Bilal", "hamza"}) {
    EXPECT_EQ(all.find(name), std::string::npos) << name << " in " << all;
  }
  EXPECT_NE(r["note"].get<std::string>().find("Al and Jo"), std::string::npos) << r["note"];
  EXPECT_NE(r["note"].get<std::string>().find("[name]"), std::string::npos);
  EXPECT_EQ(r["crash"]["at"], "2026-11-10T01:00:00Z");
  EXPECT_EQ(r["crash"]["version"], "0.1.7");
}

TEST(ProblemReport, NamesListTrimsSortsAndDropsShortOnes) {
  EXPECT_EQ(report_names({"Zed", "ab", "  x ", "Amy", "Zed", "Bob Stone", "\u0639\u0644\u06cc"}),
            (std::vector<std::string>{"Amy", "Bob Stone", "Zed", "\u0639\u0644\u06cc"}));
}

TEST(ProblemReport, NoteAndCrashAreCutByCharacters) {
  ReportInputs in = empty_inputs();
  in.note = repeat("\u06cc", 600);
  in.crash = json{{"message", repeat("m", 900)}, {"at", 5}};
  const json r = build_report(in);
  EXPECT_EQ(r["note"].get<std::string>(), repeat("\u06cc", 500));
  EXPECT_EQ(r["crash"]["message"].get<std::string>(), repeat("m", 800));
  EXPECT_EQ(r["crash"]["at"], "");
  EXPECT_EQ(r["crash"]["version"], "");
}

TEST(ProblemReport, CrashRecordOfAnotherKindGivesThreeEmptyTexts) {
  ReportInputs in = empty_inputs();
  for (const json& v : {json::array({1}), json("text"), json(nullptr)}) {
    in.crash = v;
    EXPECT_EQ(build_report(in)["crash"], (json{{"at", ""}, {"message", ""}, {"version", ""}})) << v.dump();
  }
}

TEST(ProblemReport, FileNameSplitsDateAndTime) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"202503090905", "Quillora-report-20250309-0905.json"},
      {"2025-03-09 09:05", "Quillora-report-20250309-0905.json"},
      {"20250309090512", "Quillora-report-20250309-0905.json"},
      {"2025", "Quillora-report-2025-.json"},
  };
  for (const auto& [stamp, name] : cases) EXPECT_EQ(report_file_name(stamp), name) << stamp;
}

}  // namespace
}  // namespace ql::report
