#pragma once
// The private runtime folder: /tmp is shared between users, so the program's temporary files and
// its single-instance lock live in a folder only its user can enter.
#include <filesystem>

#include "core/result.h"

namespace ql::platform {

// $XDG_RUNTIME_DIR/quillora when XDG_RUNTIME_DIR is an absolute path, else
// $XDG_CACHE_HOME/quillora/tmp (XDG_CACHE_HOME defaulting to $HOME/.cache). Created when missing.
Result<std::filesystem::path> private_runtime_dir();

// Makes sure `dir` is a real folder (not a symlink) owned by this user with mode 0700, creating it
// (and missing parents) when needed. A foreign-owned folder or a symlink is refused, never fixed.
Result<void> ensure_private_dir(const std::filesystem::path& dir);

// The web engine's storage of the program's pages, the academy's sign-in cookie among it: the
// data and cache folders (and their parents, the program's own folders) made private, anything
// the engine left readable in the data folder made private again (folders 0700, files 0600), and
// the cookie database created 0600 before the engine opens it, so its journals take that mode.
// Symbolic links are neither followed nor changed. Best effort: what cannot be fixed is skipped.
void prepare_web_storage(const std::filesystem::path& data, const std::filesystem::path& cache,
                         const std::filesystem::path& cookie_file);

}  // namespace ql::platform
