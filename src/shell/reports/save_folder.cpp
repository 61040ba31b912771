#include "src/shell/reports/save_folder.h"

#include <system_error>

namespace ql::shell {
namespace {

// The folder as it is, or made; false when it is no folder and cannot become one.
bool usable(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return std::filesystem::is_directory(dir, ec);
}

}  // namespace

Result<SaveFolder> save_folder(const std::optional<std::filesystem::path>& downloads,
                               const std::optional<std::filesystem::path>& documents,
                               const std::optional<std::filesystem::path>& home) {
  if (downloads && usable(*downloads)) return SaveFolder{*downloads, "Downloads"};
  if (documents && usable(*documents)) return SaveFolder{*documents, "Documents"};
  if (home && !home->empty()) {
    if (usable(*home / "Downloads")) return SaveFolder{*home / "Downloads", "Downloads"};
    std::error_code ec;
    if (std::filesystem::is_directory(*home, ec)) return SaveFolder{*home, "home"};
  }
  return err(std::string(kNoSaveFolder));
}

Result<SaveFolder> save_folder(platform::Folders& folders) {
  return save_folder(folders.downloads_dir(), folders.documents_dir(), folders.home_dir());
}

}  // namespace ql::shell
