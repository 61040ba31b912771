#pragma once
// Which program starts Quillora. Once an update is installed, every entry that starts the
// program (the quillora: link handler, start at login, the restart after installing) names one
// stable path, <install root>/current/quillora, so the newest installed version is what starts,
// and a start of the program installed outside the root moves on to a newer installed version.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql::shell {

// $XDG_DATA_HOME, else $HOME/.local/share (as the data folder is found); empty without either.
std::filesystem::path user_data_home();
// <data home>/quillora/versions
std::filesystem::path update_install_root(const std::filesystem::path& data_home);
// <root>/current/quillora
std::filesystem::path stable_launch_path(const std::filesystem::path& root);

// The installed version to start instead of `own` (this program's resolved file, of version
// `own_version`): the stable path, when `own` lies outside the root and "current" names a
// newer version whose program is an executable file. Otherwise none.
std::optional<std::filesystem::path> installed_update_to_start(const std::filesystem::path& root,
                                                               const std::filesystem::path& own,
                                                               std::string_view own_version);

// What the entries that start the program hold: the stable path while `own` is an installed
// version and "current" leads to a program; otherwise `own`.
std::filesystem::path launch_program_for(const std::filesystem::path& root, const std::filesystem::path& own);

// First thing at start: moves on to a newer installed version in this process (same arguments);
// when that version cannot be started, "current" falls back to the version before it and the
// choice is made again. Then records the launch program for the entries. Returns only when
// this program is the one to run.
void start_newest_installed_version(const std::vector<std::string>& args);

// Replaces this process with the installed `program` (<root>/<version>/quillora), started
// through the stable path while "current" names its version. When it cannot be started,
// "current" falls back to the version before and `fallback` starts instead; when that fails
// too the process ends with code 1.
[[noreturn]] void restart_into(const std::filesystem::path& program,
                               const std::filesystem::path& fallback = "/proc/self/exe");

}  // namespace ql::shell
