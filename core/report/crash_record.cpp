/*
 * Turns a fatal failure into a small JSON file for the next start. install_panic_hook registers a
 * callback that passes failures to panic_hook, which builds the redacted record, offers its
 * message to the log, writes the file and then calls the previous hook. Exceptions are swallowed
 * along the way, because the program is already failing when this runs.
 */
#include "core/report/crash_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "core/report/redact.h"
#include "core/text/utf8.h"
#include "core/time/rfc3339.h"

namespace ql::report {

namespace {

const time::Clock& system_clock() {
  // Never freed, so a crash during static destruction still finds a clock.
  static const time::SystemClock* const clock = new time::SystemClock();
  return *clock;
}

void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal can interrupt the call before any byte is written, so the same bytes are tried
      // again. Other errors end the write and may leave a partial file.
      if (errno == EINTR) continue;
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

CrashRecord make_crash_record(std::string_view location, std::string_view payload,
                              time::Instant now, std::string_view version) {
  std::string raw = "panic at ";
  raw.append(location);
  raw.append(": ");
  raw.append(payload);
  // Redaction comes before the cut; cutting first could leave half of a sensitive value that the
  // redactor no longer recognises.
  const std::string redacted = redact_text(raw);
  return CrashRecord{time::format_rfc3339(now.whole_seconds()),
                     std::string(take_chars(redacted, kCrashMessageChars)),
                     std::string(version)};
}

std::string crash_record_json(const CrashRecord& record) {
  nlohmann::ordered_json j;
  j["at"] = record.at;
  j["message"] = record.message;
  j["version"] = record.version;
  return json::dump_ordered(j, -1);
}

void write_crash_record(const std::filesystem::path& path, const CrashRecord& record) noexcept {
  try {
    const std::string bytes = crash_record_json(record);
    // O_TRUNC drops the earlier record, so the file holds the latest failure. A newly created file
    // is open to its owner only.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    write_all(fd, bytes);
    ::close(fd);
  } catch (...) {
  }
}

void panic_hook(std::string_view payload, std::string_view location,
                const PanicHookSettings& settings) noexcept {
  try {
    const time::Clock& clock = settings.clock ? *settings.clock : system_clock();
    const LogFolderCell& folder = settings.log_folder ? *settings.log_folder : log_folder_cell();
    const CrashRecord record =
        make_crash_record(location, payload, clock.utc_now(), settings.version);
    if (settings.log_panic && !this_thread_holds_log_lock()) {
      // Has its own try so that a throwing log step does not cost the record file below.
      try {
        settings.log_panic(record.message);
      } catch (...) {
      }
    }
    if (const auto path = folder.last_crash_path()) write_crash_record(*path, record);
  } catch (...) {
  }
  // Stands outside the first try, so the previous hook runs even when building the record threw.
  if (settings.previous) {
    try {
      settings.previous(payload, location);
    } catch (...) {
    }
  }
}

void install_panic_hook(PanicHookSettings settings) {
  // The callback shares ownership of the settings and keeps them alive; the clock and log folder
  // they point to stay borrowed.
  auto shared = std::make_shared<const PanicHookSettings>(std::move(settings));
  set_crash_hook([shared](std::string_view message, std::string_view location) {
    panic_hook(message, location, *shared);
  });
  install_terminate_handler();
}

}  // namespace ql::report
