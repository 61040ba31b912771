#pragma once
// The log folder cell: where the log and the crash record go. Start-up sets it once, after the
// folder exists; until then nothing is logged and no crash record is written, so a failure
// early in start-up leaves no trace anywhere (not even in the working folder).
#include <atomic>
#include <filesystem>
#include <optional>
#include <string_view>

namespace ql::report {

inline constexpr std::string_view kLastCrashFileName = "last-crash.json";

// Write-once and lock-free: a crashing thread reads it from inside the crash hook, whatever
// locks that thread holds.
class LogFolderCell {
 public:
  LogFolderCell() = default;
  ~LogFolderCell();
  LogFolderCell(const LogFolderCell&) = delete;
  LogFolderCell& operator=(const LogFolderCell&) = delete;

  // Records the folder; a later call leaves the first value and returns false.
  bool set(std::filesystem::path folder);
  std::optional<std::filesystem::path> get() const;
  // The crash record's path in the folder, or nothing while the folder is not known.
  std::optional<std::filesystem::path> last_crash_path() const;

 private:
  std::atomic<const std::filesystem::path*> folder_{nullptr};
};

// The process's cell, shared by the log writer and the crash record.
LogFolderCell& log_folder_cell();

// Shorthands for the process cell.
bool set_log_folder(std::filesystem::path folder);
std::optional<std::filesystem::path> log_folder();
std::optional<std::filesystem::path> last_crash_path();

}  // namespace ql::report
