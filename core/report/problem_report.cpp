/*
 * Builds the report as one JSON value and turns it into text. build_report sends the crash
 * message, the note and the log lines through redacted_cut with one shared names list, while
 * settings and role pass only by fixed lists of accepted keys and values. The log goes in last,
 * because it alone is shortened when the whole grows too big. nlohmann::json sorts object members
 * by key, so the order of the assignments doesn't show in the output.
 */
#include "core/report/problem_report.h"

#include <algorithm>
#include <array>

#include "core/report/redact.h"
#include "core/text/spaces.h"
#include "core/text/utf8.h"
#include "core/time/rfc3339.h"

namespace ql::report {

namespace {

constexpr std::array<std::string_view, 15> kSettingKeys = {
    "lang",       "theme",      "style",     "softPalette", "reduceMotion",
    "lowBandwidth", "keepInTray", "quiet",   "notify",      "ringtone",
    "ringVolume", "ringAgainLive", "joinCameraOff", "joinMicMuted", "captureProtection"};

constexpr std::array<std::string_view, 5> kRoles = {"student", "parent", "teacher", "admin", "hr"};

constexpr std::size_t kSettingTextBytes = 24;
constexpr std::size_t kSettingMemberTextBytes = 8;  // "shorter than 9 bytes"

bool is_plain_setting_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == ':' || c == '_';
}

// An empty text passes, since all_of is true for no characters. The limit counts bytes, and a byte
// outside ASCII fails the character test: "de-AT" passes, "dé" doesn't.
bool is_plain_text(const std::string& s) {
  return s.size() <= kSettingTextBytes && std::all_of(s.begin(), s.end(), is_plain_setting_char);
}

bool is_plain_member(const nlohmann::json& v) {
  if (v.is_boolean() || v.is_number()) return true;
  return v.is_string() && v.get_ref<const std::string&>().size() <= kSettingMemberTextBytes;
}

// An object is kept or dropped whole: one member that is null, an array, a further object or a
// text of 9 bytes drops it. An empty object passes.
bool is_copied_setting(const nlohmann::json& v) {
  if (v.is_boolean() || v.is_number()) return true;
  if (v.is_string()) return is_plain_text(v.get_ref<const std::string&>());
  if (v.is_object()) return std::all_of(v.begin(), v.end(), is_plain_member);
  return false;
}

std::string redacted_cut(std::string_view text, const std::vector<std::string>& names, std::size_t chars) {
  return std::string(take_chars(redact_text(text, names), chars));
}

// A whole RFC 3339 second: the report's time never carries a fraction.
std::string whole_seconds(time::Instant t) { return time::format_rfc3339(time::Instant::from_unix(t.seconds)); }

// No record gives null, while a record that isn't an object gives three empty texts, so a reader
// can tell the two apart. A member that is missing or not a text keeps its "".
nlohmann::json crash_json(const std::optional<nlohmann::json>& crash, const std::vector<std::string>& names) {
  if (!crash) return nullptr;
  nlohmann::json out = {{"at", ""}, {"message", ""}, {"version", ""}};
  if (!crash->is_object()) return out;
  auto text_of = [&](const char* key) -> std::optional<std::string> {
    auto it = crash->find(key);
    if (it == crash->end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
  };
  if (auto at = text_of("at")) out["at"] = *at;
  if (auto version = text_of("version")) out["version"] = *version;
  if (auto message = text_of("message")) out["message"] = redacted_cut(*message, names, kReportCrashChars);
  return out;
}

nlohmann::json system_json(const std::optional<ReportSystem>& system) {
  if (!system) return nullptr;
  // An unknown quality drops the cores and the memory size along with it.
  if (system->quality != "good" && system->quality != "ok" && system->quality != "weak") return nullptr;
  return {{"cores", system->cores}, {"quality", system->quality}, {"ramTotalMb", system->ram_mb}};
}

// Appends the whole text, blank lines included; next_nonblank_line skips those later. The added
// line feed keeps the last line of one file from running into the first line of the next.
void append_nonblank_lines(const std::optional<std::string>& file, std::string& joined) {
  if (!file) return;
  joined += text::decode_lossy(*file);
  joined += '\n';
}

}  // namespace

std::vector<std::string> report_names(const std::vector<std::string>& candidates) {
  std::vector<std::string> names;
  for (const auto& c : candidates) {
    if (text::count_chars(text::trim(c)) < kMinNameChars) continue;
    names.push_back(c);
  }
  // std::unique removes only equal neighbours, so the sort has to come first.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  return names;
}

std::vector<std::string> report_log_lines(const std::optional<std::string>& older,
                                          const std::optional<std::string>& current, std::size_t limit) {
  std::string joined;
  append_nonblank_lines(older, joined);
  append_nonblank_lines(current, joined);
  std::vector<std::string> lines;
  // The cursor only views joined, which must stay unchanged during the walk; each line is copied
  // out.
  LineCursor cursor{joined};
  while (auto line = next_nonblank_line(cursor)) lines.emplace_back(*line);
  if (lines.size() > limit) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(limit));
  return lines;
}

nlohmann::json filter_report_settings(const nlohmann::json& settings) {
  nlohmann::json out = nlohmann::json::object();
  if (!settings.is_object()) return out;
  for (std::string_view key : kSettingKeys) {
    auto it = settings.find(key);
    if (it != settings.end() && is_copied_setting(*it)) out[std::string(key)] = *it;
  }
  return out;
}

std::optional<std::string> report_role(const std::optional<std::string>& role) {
  if (!role) return std::nullopt;
  // The comparison is exact, so "Teacher" yields nothing.
  for (std::string_view r : kRoles) {
    if (*role == r) return role;
  }
  return std::nullopt;
}

std::string report_compact(const nlohmann::json& report) {
  return report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string write_report_pretty(const nlohmann::json& report) {
  return report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::json build_report(const ReportInputs& in) {
  const std::vector<std::string> names = report_names(in.names);

  nlohmann::json report = nlohmann::json::object();
  report["kind"] = kReportKind;
  report["schema"] = 1;
  report["report_id"] = in.report_id;
  report["created_at"] = whole_seconds(in.created_at);
  report["app"] = {{"shell", in.shell}, {"version", in.version}};
  report["os"] = {{"arch", in.arch}, {"name", in.os_name}};
  const std::optional<std::string> role = report_role(in.role);
  report["state"] = {{"online", in.online},
                     {"paired", in.paired},
                     {"role", role ? nlohmann::json(*role) : nlohmann::json(nullptr)},
                     {"status", in.status.empty() ? std::string("ok") : in.status}};
  report["settings"] = filter_report_settings(in.settings);
  report["system"] = system_json(in.system);
  report["crash"] = crash_json(in.crash, names);
  report["note"] = redacted_cut(in.note, names, kReportNoteChars);

  std::vector<std::string> log;
  for (const auto& line : report_log_lines(in.older_log, in.current_log)) {
    log.push_back(redacted_cut(line, names, kReportLineChars));
  }
  report["log"] = log;
  // Long lines can still make the report too big to mail: drop the oldest fifth until it fits.
  while (!log.empty() && report_compact(report).size() > kReportMaxBytes) {
    // From 150 lines the steps drop 30, then 24, then 19. Below five lines the division gives 0,
    // and without the minimum of 1 the loop would never end.
    const std::size_t drop = std::max<std::size_t>(1, log.size() / 5);
    log.erase(log.begin(), log.begin() + static_cast<std::ptrdiff_t>(drop));
    // The size is measured on the report, so the shortened log must be put back before the next
    // test.
    report["log"] = log;
  }
  return report;
}

std::string report_file_name(std::string_view local_stamp) {
  std::string digits;
  for (char c : local_stamp) {
    if (c >= '0' && c <= '9' && digits.size() < 12) digits += c;
  }
  // "202612160610" splits into "20261216" and "0610". The minimum keeps substr in range: a stamp
  // with too few digits leaves the second part empty instead of throwing.
  const std::size_t split = std::min<std::size_t>(8, digits.size());
  return "Quillora-report-" + digits.substr(0, split) + "-" + digits.substr(split) + ".json";
}

}  // namespace ql::report
