#pragma once
// The problem report: a redacted picture of the installation that the user saves and passes on
// to support by hand. Pure rules only; the shell gathers the inputs from the state and the log
// folder and writes the file.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time/instant.h"

namespace ql::report {

inline constexpr std::string_view kReportKind = "quillora-desktop-report";
inline constexpr std::size_t kReportMaxBytes = 49'152;
inline constexpr std::size_t kReportLogLines = 150;
inline constexpr std::size_t kReportLineChars = 400;
inline constexpr std::size_t kReportNoteChars = 500;
inline constexpr std::size_t kReportCrashChars = 800;
// Names shorter than this (after trimming) would mask ordinary words.
inline constexpr std::size_t kMinNameChars = 3;

// The device-check facts of the current user.
struct ReportSystem {
  std::uint64_t cores = 0;
  std::string quality;
  std::uint64_t ram_mb = 0;
};

struct ReportInputs {
  // Candidates for the names list, in the order they were collected.
  std::vector<std::string> names;
  std::string report_id;
  time::Instant created_at;
  std::string version;
  std::string shell;
  std::string os_name;
  std::string arch;
  bool online = false;
  bool paired = false;
  std::optional<std::string> role;  // the cached feed's role as it stands
  std::string status;               // the install record's status as stored
  nlohmann::json settings;          // the settings object as the snapshot carries it
  std::optional<ReportSystem> system;
  std::optional<nlohmann::json> crash;  // the crash record's JSON value, when readable
  std::string note;
  // Whole texts of the older (".1") and current log files, when they could be read.
  std::optional<std::string> older_log;
  std::optional<std::string> current_log;
};

// Trimmed texts of at least three characters, sorted by bytes, without repeats.
std::vector<std::string> report_names(const std::vector<std::string>& candidates);

// The last `limit` non-blank lines of the older file followed by the current one, raw (not yet
// redacted or cut). Invalid UTF-8 is decoded lossily rather than losing the file.
std::vector<std::string> report_log_lines(const std::optional<std::string>& older,
                                          const std::optional<std::string>& current,
                                          std::size_t limit = kReportLogLines);

// The copied subset of the settings: 15 known keys whose values are plain enough to carry no
// personal data. Anything else is left out.
nlohmann::json filter_report_settings(const nlohmann::json& settings);

// The role when it is exactly one of the five known ones.
std::optional<std::string> report_role(const std::optional<std::string>& role);

// The whole report, keys in ascending byte order at every level, at most 48 KiB as compact
// JSON while log lines remain to be dropped (the oldest fifth at a time). Never fails.
nlohmann::json build_report(const ReportInputs& in);

// Compact JSON; invalid text can't reach here, but a dump must never throw.
std::string report_compact(const nlohmann::json& report);
// Two-space indent, ": " between key and value.
std::string write_report_pretty(const nlohmann::json& report);

// "Quillora-report-<YYYYMMDD>-<HHMM>.json" from the digits of a local "%Y%m%d%H%M" text.
std::string report_file_name(std::string_view local_stamp);

}  // namespace ql::report
