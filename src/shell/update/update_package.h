#pragma once
// Unpacking and placing a verified update package: a gzip-compressed tar whose top level holds
// the program ("quillora") and whatever it needs beside it.
//
// Versions live side by side under the install root ($XDG_DATA_HOME/quillora/versions/<version>);
// "current" is a relative symbolic link to the version in use, replaced in one rename(2), so a
// failure at any step leaves the running version and the link as they were. "previous" names
// the version "current" pointed at before the last install, for falling back to it.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ql::shell {

inline constexpr std::string_view kProgramFileName = "quillora";
inline constexpr std::string_view kCurrentLink = "current";
inline constexpr std::string_view kPreviousLink = "previous";

// What one package may put on disk. A real package is one program and a few files beside it;
// these stop a small package that unpacks into a huge one before it fills the disk.
struct UnpackLimits {
  std::uint64_t max_total_bytes = std::uint64_t{2} << 30;  // all files together, as their full size
  std::uint64_t max_entries = 20000;
  std::uint64_t keep_free_bytes = std::uint64_t{64} << 20;  // left free on the disk after each file
};

// Extracts into `dest` (an existing, empty folder), everything relative to that folder once
// opened, so a link on the way to it is no concern. Refuses, as a whole, anything but a
// gzip-compressed tar, entries with absolute names or ".." parts, symbolic links that lead
// outside `dest` when followed through the package's other links, hard links, devices, FIFOs,
// anything that would write through a link, and packages beyond `limits`. On failure part of
// the package may be left in `dest`.
Result<void> extract_package(std::span<const std::uint8_t> package, const std::filesystem::path& dest,
                             const UnpackLimits& limits = {});

// Extracts into a fresh partial folder beside the versions, checks that the program is an
// executable regular file, moves the folder to <root>/<version> and points "current" at it
// ("previous" at what "current" named before). Returns the new program's path. `version` must
// be a plain folder name.
Result<std::filesystem::path> install_package(std::span<const std::uint8_t> package, const std::filesystem::path& root,
                                              std::string_view version, const UnpackLimits& limits = {});

// Points "current" back at the version named by "previous" (which is used up), or removes
// "current" when the last install was the first one: the program outside the root runs again.
Result<void> fall_back_to_previous_version(const std::filesystem::path& root);

}  // namespace ql::shell
