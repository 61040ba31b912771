#pragma once
// Unpacking and placing a verified update package: a gzip-compressed tar whose top level holds
// the program ("quillora") and whatever it needs beside it.
//
// Versions live side by side under the install root ($XDG_DATA_HOME/quillora/versions/<version>);
// "current" is a relative symbolic link to the version in use, replaced in one rename(2), so a
// failure at any step leaves the running version and the link as they were.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ql::shell {

inline constexpr std::string_view kProgramFileName = "quillora";
inline constexpr std::string_view kCurrentLink = "current";

// Extracts into `dest` (an existing, empty folder). Refuses, as a whole, entries with absolute
// names or ".." parts, symbolic links that lead outside `dest`, hard links, devices, FIFOs and
// anything that would write through a link.
Result<void> extract_package(std::span<const std::uint8_t> package, const std::filesystem::path& dest);

// Extracts into a fresh partial folder beside the versions, checks that the program is an
// executable regular file, moves the folder to <root>/<version> and points "current" at it.
// Returns the new program's path. `version` must be a plain folder name.
Result<std::filesystem::path> install_package(std::span<const std::uint8_t> package, const std::filesystem::path& root,
                                              std::string_view version);

}  // namespace ql::shell
