#pragma once
// Where a file the person asked for (a problem report, the calendar) is saved: the Downloads
// folder, else Documents, else a Downloads folder in the home folder (the XDG default, created
// when missing), else the home folder itself. The interface turns the error codes into sentences.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "src/platform/services.h"

namespace ql::shell {

// No folder could be found or made.
inline constexpr std::string_view kNoSaveFolder = "no_folder";
// The file could not be written there.
inline constexpr std::string_view kSaveFailed = "save_failed";

struct SaveFolder {
  std::filesystem::path path;  // exists
  std::string word;            // "Downloads", "Documents" or "home", for the log
};

Result<SaveFolder> save_folder(const std::optional<std::filesystem::path>& downloads,
                               const std::optional<std::filesystem::path>& documents,
                               const std::optional<std::filesystem::path>& home);
Result<SaveFolder> save_folder(platform::Folders& folders);

// A file made new in `dir`: `name`, or when that is taken "<stem> (n)<ext>" with the first free n
// from 1, never replacing or following what is there. The caller owns (and closes) `fd`.
struct NewFile {
  int fd = -1;
  std::filesystem::path path;
};
inline constexpr int kNewFileTries = 1000;
// Fails with the system's reason when the folder refuses, or when every name up to
// "<stem> (999)<ext>" is taken.
Result<NewFile> create_new_file(const std::filesystem::path& dir, std::string_view name, unsigned mode);

}  // namespace ql::shell
