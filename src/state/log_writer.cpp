/*
 * Turns a level, tag and message into one redacted line and appends it to a size-limited log file,
 * and reads the crash record back. LogWriter::log_line finds the path, formats the line, and under
 * the shared lock measures the file, rotates it if needed and appends. The path comes from the
 * folder cell on every call, so a writer built before the folder is set starts working once it is.
 * The free functions and the panic hook all go through the single writer that process_log builds
 * on first use.
 */
#include "src/state/log_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <mutex>
#include <system_error>
#include <utility>

#include "core/json/reader.h"
#include "core/json/writer.h"
#include "core/report/crash_record.h"
#include "core/report/redact.h"
#include "core/text/utf8.h"
#include "core/time/rfc3339.h"
#include "src/state/state_files.h"

namespace ql::state {

namespace {

// Process-wide on purpose: every writer, whatever folder it was given, serialises here.
std::mutex& log_mutex() {
  static std::mutex* const mu = new std::mutex();  // never destroyed: threads may log during exit
  return *mu;
}

// A file that is missing or cannot be examined counts as 0 bytes, which log_line takes as "do not
// rotate".
std::uint64_t size_on_disk(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

void append_line(const std::filesystem::path& path, const std::string& line) {
  // O_APPEND puts every write at the current end of the file. O_NOFOLLOW makes the open fail if
  // the log's own name is a symbolic link, and 0600 applies only when the file is created.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // write may take fewer bytes than offered, so the loop goes on with the remainder.
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  ::close(fd);
}

// ".2" → ".3", ".1" → ".2", current → ".1"; each step on its own, failures ignored.
void rotate(const std::filesystem::path& current) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kSteps{
      {{".2", ".3"}, {".1", ".2"}, {"", ".1"}}};
  // Oldest first: moving the current file to ".1" before ".1" had moved on would destroy that
  // generation.
  for (const auto& [from, to] : kSteps) {
    std::filesystem::path source = current;
    source += std::string(from);
    std::filesystem::path target = current;
    target += std::string(to);
    std::error_code ec;
    std::filesystem::remove(target, ec);
    std::filesystem::rename(source, target, ec);
  }
}

}  // namespace

std::string format_log_line(time::Instant now, std::string_view level, std::string_view tag,
                            std::string_view message) {
  std::string one_line(message);
  for (char& c : one_line) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  // Redaction comes before the cut, because a secret chopped at the limit might no longer be
  // recognised and its first part would stay in the log.
  const std::string redacted = report::redact_text(one_line);
  const std::string_view cut = text::take_chars(redacted, kLogMessageChars);

  std::string upper(level);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  // "WARN" gains one space and "ERROR" none; a longer level is kept whole.
  if (upper.size() < 5) upper.append(5 - upper.size(), ' ');

  std::string line = time::format_rfc3339(now.whole_seconds());
  // The 4 covers the two single spaces and the ": " after the tag.
  line.reserve(line.size() + upper.size() + tag.size() + cut.size() + 4);
  line += ' ';
  line += upper;
  line += ' ';
  line += tag;
  line += ": ";
  line += cut;
  return line;
}

std::optional<std::filesystem::path> LogWriter::log_file_path(std::string_view suffix) const {
  auto folder = folder_->get();
  if (!folder) return std::nullopt;
  std::filesystem::path p = *folder / kLogFileName;
  // += extends the file name itself, giving "quillora.log.1"; the / operator would add a path
  // component.
  p += std::string(suffix);
  return p;
}

void LogWriter::log_line(std::string_view level, std::string_view tag, std::string_view message) const noexcept {
  try {
    const auto path = log_file_path();
    if (!path) return;
    // Formatted before the lock is taken, so other threads don't wait for the redaction.
    std::string line = format_log_line(clock_->utc_now(), level, tag, message);
    line += '\n';

    std::lock_guard lock(log_mutex());
    // A failure from here on must not make the crash hook wait for this very lock.
    HoldingLogLock holding;
    // With 524,200 bytes on disk, a line of 88 bytes, line feed included, lands exactly on the
    // limit and is appended; one of 89 rotates first.
    const std::uint64_t size = size_on_disk(*path);
    // An empty file gains nothing from rotating; it would only push a real generation out.
    if (size > 0 && size + line.size() > kLogRotateBytes) rotate(*path);
    append_line(*path, line);
  } catch (...) {
    // The line is lost; logging never disturbs the caller.
  }
}

std::optional<nlohmann::json> LogWriter::read_last_crash() const {
  try {
    const auto path = last_crash_path();
    if (!path) return std::nullopt;
    const auto bytes = read_small_file(*path);
    if (!bytes) return std::nullopt;
    auto value = json::parse_value(*bytes, json::Duplicates::LaterWins);
    if (!value.ok()) return std::nullopt;
    return nlohmann::json(json::to_ordered(*value));
  } catch (...) {
    return std::nullopt;
  }
}

const LogWriter& process_log() {
  // Neither object is ever destroyed, so logging still works during exit. The clock comes first
  // because the writer keeps a pointer to it.
  static const time::SystemClock* const clock = new time::SystemClock();
  static const LogWriter* const writer = new LogWriter(report::log_folder_cell(), *clock);
  return *writer;
}

void log_line(std::string_view level, std::string_view tag, std::string_view message) noexcept {
  process_log().log_line(level, tag, message);
}
std::optional<std::filesystem::path> log_file_path(std::string_view suffix) {
  return process_log().log_file_path(suffix);
}
std::optional<std::filesystem::path> last_crash_path() { return process_log().last_crash_path(); }
std::optional<nlohmann::json> read_last_crash() { return process_log().read_last_crash(); }

void install_log_panic_hook(std::string version, CrashHook previous) {
  report::PanicHookSettings settings;
  settings.version = std::move(version);
  settings.log_panic = [](std::string_view message) { log_line("error", "panic", message); };
  settings.previous = std::move(previous);
  report::install_panic_hook(std::move(settings));
}

}  // namespace ql::state
