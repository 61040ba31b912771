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

}  // namespace ql::shell
