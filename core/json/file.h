#pragma once
// Atomic replacement of a small file: the bytes go to the sibling "<stem>.tmp" (settings.json
// is written through settings.tmp), which is renamed over the target only when the whole
// write succeeded and is on the disk, so a crash, a power loss or a full disk never leaves a
// half-written target behind.
#include <filesystem>
#include <string_view>

#include "core/result.h"

namespace ql::json {

// The sibling the bytes go through: the target's extension replaced by ".tmp".
std::filesystem::path tmp_path_for(const std::filesystem::path& target);

// Writes with mode 0600, never following a symbolic link at the temporary name; the temporary
// file is flushed to the disk before the rename and the folder after it. On failure the
// temporary file is removed, the target is untouched and the reason is returned; callers that
// ignore write failures may drop it.
Result<void> write_file_atomic(const std::filesystem::path& target, std::string_view bytes);

}  // namespace ql::json
