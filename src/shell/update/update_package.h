#pragma once
// Unpacking and placing a verified update package: a gzip-compressed tar whose top level holds
// the program ("quillora") and whatever it needs beside it.
//
// Versions live side by side under the install root ($XDG_DATA_HOME/quillora/versions/<version>);
// "current" is a relative symbolic link to the version in use, replaced in one rename(2), so a
// failure at any step leaves the running version and the link as they were. "previous" names
// the version that installed it, for falling back to it (version_root.h).
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"
#include "src/shell/update/version_root.h"

namespace ql::shell {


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

// The program that installs, and so the version to fall back to.
struct RunningProgram {
  std::filesystem::path program;   // its resolved file
  std::string version;
  std::filesystem::path launcher;  // the launcher built with it, beside it (may be missing)
};

// Extracts into a fresh partial folder beside the versions, checks that the program is an
// executable regular file, moves the folder to <root>/<version> and points "current" at it,
// "previous" at the running version. A running program from outside the root is first copied
// into <root>/<its version> with its launcher. The launcher in the root is made the running
// program's own (else the package's, else the one placed stays), and each version folder keeps
// a copy of the launcher it came with. Returns the new program's path. `version` must be a plain
// folder name.
Result<std::filesystem::path> install_package(std::span<const std::uint8_t> package, const std::filesystem::path& root,
                                              std::string_view version, const RunningProgram& running,
                                              const UnpackLimits& limits = {});

// Makes the launcher in the install root (the open folder `root`) a copy of `own`, the launcher
// this program came with, unless it already is one: a trusted program of `owner`'s
// (open_trusted_program) with the same bytes. A missing, foreign or other launcher is replaced.
Result<void> put_back_launcher(int root, const std::filesystem::path& own, uid_t owner = ::geteuid());

}  // namespace ql::shell
