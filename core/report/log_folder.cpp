/*
 * Keeps the log folder in an atomic pointer that is set at most once, so a crashing thread can
 * read it without a mutex. set publishes a heap copy of the path, and readers get their own copy,
 * or none before that. The free functions share one cell for the whole process.
 */
#include "core/report/log_folder.h"

#include <memory>

namespace ql::report {

LogFolderCell::~LogFolderCell() { delete folder_.load(); }

bool LogFolderCell::set(std::filesystem::path folder) {
  auto fresh = std::make_unique<const std::filesystem::path>(std::move(folder));
  const std::filesystem::path* expected = nullptr;
  // Succeeds only while the pointer is null. A later caller leaves the first folder in place, and
  // fresh frees the rejected path.
  if (!folder_.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) {
    return false;
  }
  // The cell owns the path from here until its destructor deletes it.
  fresh.release();
  return true;
}

std::optional<std::filesystem::path> LogFolderCell::get() const {
  const std::filesystem::path* folder = folder_.load(std::memory_order_acquire);
  if (folder == nullptr) return std::nullopt;
  return *folder;
}

std::optional<std::filesystem::path> LogFolderCell::last_crash_path() const {
  const std::filesystem::path* folder = folder_.load(std::memory_order_acquire);
  if (folder == nullptr) return std::nullopt;
  return *folder / kLastCrashFileName;
}

LogFolderCell& log_folder_cell() {
  // Never destroyed: threads may still log or crash while static objects are torn down.
  static LogFolderCell* const cell = new LogFolderCell();
  return *cell;
}

bool set_log_folder(std::filesystem::path folder) { return log_folder_cell().set(std::move(folder)); }
std::optional<std::filesystem::path> log_folder() { return log_folder_cell().get(); }
std::optional<std::filesystem::path> last_crash_path() { return log_folder_cell().last_crash_path(); }

}  // namespace ql::report
