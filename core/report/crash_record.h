#pragma once
// The crash record, last-crash.json: what a failure that stops the program leaves behind for
// the next start (the snapshot shows its time, a problem report carries it).
//
// The panic hook runs on the failing thread (core/sync/fatal.h hands it every fatal() and
// every std::terminate). In order it: builds the record, hands the message to the log
// writer's panic step, writes the record when the log folder is known, then runs the previous
// hook.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "core/report/log_folder.h"
#include "core/sync/fatal.h"
#include "core/time/clock.h"
#include "core/time/instant.h"

namespace ql::report {

inline constexpr std::size_t kCrashMessageChars = 800;

struct CrashRecord {
  std::string at;       // RFC 3339, UTC, whole seconds
  std::string message;  // "panic at <location>: <payload>", redacted, at most 800 characters
  std::string version;  // the program's version text
};

// The record of one failure. `payload` is the failure's message ("panic" when it had none).
CrashRecord make_crash_record(std::string_view location, std::string_view payload,
                              time::Instant now, std::string_view version);

// Compact JSON, members in the order at, message, version; no line break at the end.
std::string crash_record_json(const CrashRecord& record);

// Replaces the file in place (the record must land even when little else works, so no
// temporary file); failures are ignored.
void write_crash_record(const std::filesystem::path& path, const CrashRecord& record) noexcept;

struct PanicHookSettings {
  std::string version;
  // The clock "now" comes from; the system clock when null. Must outlive the hook.
  const time::Clock* clock = nullptr;
  // The log folder cell; the process's cell when null. Must outlive the hook.
  const LogFolderCell* log_folder = nullptr;
  // The log writer's step: writes the message as an "error" line tagged "panic" (it redacts
  // and cuts again, and writes nothing while the log folder is unknown). It takes the log
  // lock, so it is skipped when the failing thread already holds that lock
  // (ql::HoldingLogLock) — waiting for it there would never end.
  std::function<void(std::string_view message)> log_panic;
  // Runs last, with the same failure information.
  CrashHook previous;
};

// One failure, steps in order. Never throws; a step that fails is skipped and the previous
// hook still runs.
void panic_hook(std::string_view payload, std::string_view location,
                const PanicHookSettings& settings) noexcept;

// Makes panic_hook the process's crash hook (fatal() and std::terminate).
void install_panic_hook(PanicHookSettings settings);

}  // namespace ql::report
