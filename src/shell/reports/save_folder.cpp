/*
 * Chooses a directory for a saved file and then claims an unused name inside it. The choice falls
 * through its candidates in order and only tests that a directory is there, not that it can be
 * written to. A refusal to write therefore surfaces later, from create_new_file, which hands back
 * an open descriptor along with the path.
 */
#include "src/shell/reports/save_folder.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace ql::shell {
namespace {

// The folder as it is, or made; false when it is no folder and cannot become one.
bool usable(const std::filesystem::path& dir) {
  std::error_code ec;
  // The error is dropped because the is_directory test below decides: it is true for a folder that
  // was already there as well as for one just made.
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

Result<NewFile> create_new_file(const std::filesystem::path& dir, std::string_view name, unsigned mode) {
  const auto dot = name.rfind('.');
  // A dot in first place starts no extension: ".notes" is retried as ".notes (1)", while
  // "a.tar.gz" becomes "a.tar (1).gz".
  const bool has_ext = dot != std::string_view::npos && dot > 0;
  const std::string stem(has_ext ? name.substr(0, dot) : name);
  const std::string ext(has_ext ? name.substr(dot) : std::string_view());
  for (int n = 0; n < kNewFileTries; ++n) {
    const std::filesystem::path candidate = dir / (n == 0 ? std::string(name) : stem + " (" + std::to_string(n) + ")" + ext);
    // O_EXCL makes the check and the creation one step, so two writers cannot both get the name; a
    // symbolic link there counts as taken, even a dangling one.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) return NewFile{fd, candidate};
    if (errno != EEXIST) return err(std::strerror(errno));
  }
  return err("every name is taken");
}

Result<SaveFolder> save_folder(platform::Folders& folders) {
  return save_folder(folders.downloads_dir(), folders.documents_dir(), folders.home_dir());
}

}  // namespace ql::shell
