#pragma once
// The running program's own file, for the entries that start it again (the quillora: handler,
// start at login).
#include <filesystem>

#include "core/result.h"

namespace ql::platform {

// /proc/self/exe resolved. When the file was replaced or removed while the program runs (an
// update), the kernel's name ends in " (deleted)": that ending is dropped when the name with it
// does not exist, so the entry names the program's path rather than a file that is gone.
Result<std::filesystem::path> own_executable();

// The program that the entries starting Quillora name (the quillora: handler, start at login).
// The shell sets it once at start, before any entry is written; until then it is
// own_executable().
void set_launch_program(std::filesystem::path program);
Result<std::filesystem::path> launch_program();

// The same rule on a link text already read (tests pass their own).
std::filesystem::path executable_from_link(const std::string& link_text);

}  // namespace ql::platform
