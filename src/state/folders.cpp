/*
 * Picks the data and log folders from the platform's answers, with a fallback for each; the log
 * fallback needs the data folder resolved first.
 */
#include "src/state/folders.h"

#include "src/platform/private_dir.h"

namespace ql::state {

Result<std::filesystem::path> resolve_data_dir(platform::Folders& folders) {
  // An empty path counts as no answer, since file names joined to it would become relative.
  if (auto dir = folders.data_dir(); dir && !dir->empty()) return *dir;
  auto runtime = folders.runtime_dir();
  if (!runtime) return err("no data folder: " + runtime.error());
  auto dir = *runtime / kDataFallbackName;
  auto ok = platform::ensure_private_dir(dir);
  if (!ok) return err("no data folder: " + ok.error());
  return dir;
}

std::filesystem::path resolve_log_dir(platform::Folders& folders, const std::filesystem::path& data_dir) {
  if (auto dir = folders.log_dir(); dir && !dir->empty()) return *dir;
  return data_dir / kLogFolderName;
}

}  // namespace ql::state
