#pragma once
// Where the data and log folders are. The platform resolves the XDG locations; when the data
// folder has none, it goes into the private runtime folder rather than the shared /tmp, where
// another user could plant or read it.
#include <filesystem>
#include <string_view>

#include "core/result.h"
#include "src/platform/services.h"

namespace ql::state {

inline constexpr std::string_view kAppIdentifier = "com.quillora.desktop";
inline constexpr std::string_view kDataFallbackName = "Quillora";
inline constexpr std::string_view kLogFolderName = "logs";

// $XDG_DATA_HOME/com.quillora.desktop; else <private runtime folder>/Quillora, created 0700 and
// refused when it is a symbolic link or belongs to someone else. An error only when neither
// can be had.
Result<std::filesystem::path> resolve_data_dir(platform::Folders& folders);

// $XDG_STATE_HOME/com.quillora.desktop/logs; else <data folder>/logs. Not created here.
std::filesystem::path resolve_log_dir(platform::Folders& folders, const std::filesystem::path& data_dir);

}  // namespace ql::state
