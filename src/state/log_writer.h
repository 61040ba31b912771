#pragma once
// The program's one plain-text log, quillora.log in the log folder, with three older
// generations beside it, and the reader of the crash record that shares the folder.
//
// Lines leave the computer inside problem reports, so every message is put on one line,
// redacted and cut before it is written. Nothing is written until start-up has set the log
// folder cell (core/report/log_folder.h): a failure that early leaves no file anywhere.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/report/log_folder.h"
#include "core/sync/fatal.h"
#include "core/time/clock.h"
#include "core/time/instant.h"

namespace ql::state {

inline constexpr std::string_view kLogFileName = "quillora.log";
// The current file is rotated before a line would take it past this size.
inline constexpr std::uint64_t kLogRotateBytes = 524'288;
inline constexpr std::size_t kLogMessageChars = 400;

// One line without its line feed: "<UTC time> <LEVEL padded to 5> <tag>: <message>", the
// message on one line (CR and LF become spaces), redacted, then cut to 400 characters.
std::string format_log_line(time::Instant now, std::string_view level, std::string_view tag,
                            std::string_view message);

// Writes into the folder of a log folder cell. Every writer of the process shares one lock,
// so size check, rotation and append never interleave and a line is never split, whichever
// threads (a failing one included) are logging.
class LogWriter {
 public:
  LogWriter(const report::LogFolderCell& folder, const time::Clock& clock) : folder_(&folder), clock_(&clock) {}

  // Appends one line; never fails and never reports a failure. Nothing while the folder is
  // not set. Callable from any thread, also while the caller holds a state member's lock.
  void log_line(std::string_view level, std::string_view tag, std::string_view message) const noexcept;

  // "quillora.log" followed by the suffix ("", ".1", ".2" or ".3") in the log folder.
  std::optional<std::filesystem::path> log_file_path(std::string_view suffix = {}) const;
  std::optional<std::filesystem::path> last_crash_path() const { return folder_->last_crash_path(); }

  // The one JSON value held in last-crash.json, whatever its kind; nothing when the folder is
  // not set or the file is missing, unreadable or not exactly one JSON value.
  std::optional<nlohmann::json> read_last_crash() const;

 private:
  const report::LogFolderCell* folder_;
  const time::Clock* clock_;
};

// The process's writer: the process's log folder cell and the computer's clock.
const LogWriter& process_log();

// Shorthands for the process's writer.
void log_line(std::string_view level, std::string_view tag, std::string_view message) noexcept;
std::optional<std::filesystem::path> log_file_path(std::string_view suffix = {});
std::optional<std::filesystem::path> last_crash_path();
std::optional<nlohmann::json> read_last_crash();

// Makes a fatal error (ql::fatal, std::terminate) write an "error" line tagged "panic" and
// last-crash.json in the process's log folder, then run `previous`. A thread that fails while
// writing a log line skips the line rather than wait for the lock it holds itself.
void install_log_panic_hook(std::string version, CrashHook previous = {});

}  // namespace ql::state
