#pragma once
// Problem reports and the small commands around them: the preview, saving the report for
// support, forgetting the last crash, the interface's script errors, the Help view's facts and
// opening the log folder.
#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/report/problem_report.h"
#include "core/result.h"
#include "core/time/clock.h"
#include "src/platform/app.h"
#include "src/shell/bridge/dispatcher.h"
#include "src/state/app_state.h"
#include "src/state/log_writer.h"

namespace ql::shell {

// What the commands need; every reference outlives the dispatcher's use of the bodies.
struct ReportContext {
  state::AppState& state;
  const state::LogWriter& log;
  const time::Clock& clock;
};

// The login name of the person running the program: USER, else the password database.
std::optional<std::string> current_user_name();

// Reads the state one member at a time (never two locks at once), then the log files and the
// crash record, and builds the report. Never fails.
report::ReportInputs gather_report_inputs(const ReportContext& ctx, const std::string& note);
nlohmann::json build_report(const ReportContext& ctx, const std::string& note);

// {app, clockOffsetMs, lastSync, offlineFiles, online, os, paired, status}
nlohmann::json diagnostics(const ReportContext& ctx);

struct SavedReport {
  std::filesystem::path path;
  std::string folder_word;  // "Downloads", "Documents" or "home"
};
// Writes the pretty report into the save folder (src/shell/reports/save_folder.h) as a new file:
// "Quillora-report-<date>-<time>.json", or with " (n)" when a report of that minute is there.
// Errors: "no_folder", or "save_failed" for a failed write (its reason is logged).
Result<SavedReport> save_report(const std::optional<std::filesystem::path>& downloads,
                                const std::optional<std::filesystem::path>& documents,
                                const std::optional<std::filesystem::path>& home, const std::string& bytes,
                                time::Instant now, const time::Zone& zone);

// Deletes last-crash.json; nothing when the log folder is unknown, a failure is ignored.
void remove_last_crash(const state::LogWriter& log);

void install_report_commands(Dispatcher& dispatcher, const ReportContext& ctx);

}  // namespace ql::shell
