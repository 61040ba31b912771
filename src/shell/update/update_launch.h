#pragma once
// Which program starts Quillora. Once an update is installed, every entry that starts the
// program (the quillora: link handler, start at login, the restart after installing, a start of
// the program installed outside the root) goes through the launcher in the install root, which
// starts the version "current" names and falls back to the version before when it cannot
// (launcher.h). The program tells the launcher that started it when its window is up.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/shell/update/update_package.h"

namespace ql::shell {

// $XDG_DATA_HOME, else $HOME/.local/share (as the data folder is found); empty without either.
std::filesystem::path user_data_home();
// <data home>/quillora/versions
std::filesystem::path update_install_root(const std::filesystem::path& data_home);
// <root>/quillora-launcher
std::filesystem::path launcher_path(const std::filesystem::path& root);

// The launcher to start instead of `own` (this program's resolved file, of version
// `own_version`): when `own` lies outside the root and "current" names a newer version, the
// version's program and the launcher both passing the launcher's checks for `owner`
// (open_trusted_program). Otherwise none.
std::optional<std::filesystem::path> installed_update_to_start(const std::filesystem::path& root,
                                                               const std::filesystem::path& own,
                                                               std::string_view own_version,
                                                               uid_t owner = ::geteuid());

// What the entries that start the program hold: the launcher while `own` is an installed
// version and the launcher in the root passes those checks; otherwise `own`.
std::filesystem::path launch_program_for(const std::filesystem::path& root, const std::filesystem::path& own,
                                         uid_t owner = ::geteuid());

// While an update is installed ("current" in `root`), puts `own_launcher` (the launcher beside
// this program) back in the root when the launcher there is missing, foreign or another file.
Result<void> keep_own_launcher(const std::filesystem::path& root, const std::filesystem::path& own_launcher,
                               uid_t owner = ::geteuid());

// This program as the version an install falls back to (its launcher lies beside it).
RunningProgram running_program();

// First thing at start: takes the launcher's signal pipe and note from the environment (neither
// goes on to programs started later), puts its own launcher back (keep_own_launcher), moves on
// to a newer installed version through the launcher (same arguments), then records the launch
// program for the entries. Returns only when this program is the one to run.
void start_newest_installed_version(const std::vector<std::string>& args);

// Tells the launcher that started this program (if any) kShownSignal or kHandedOverSignal; only
// the first call says anything. Main thread.
void tell_launcher(char signal);

// Why this program was started in the place of a newer version, when it was.
std::optional<std::string> launch_note();

// Replaces this process with the launcher of the root `program` (<root>/<version>/quillora) lies
// in, which starts "current", once it passes the launcher's checks. When the launcher cannot be started, "current" falls back to the
// version before and `fallback` starts instead; when that fails too the process ends with code 1.
[[noreturn]] void restart_into(const std::filesystem::path& program,
                               const std::filesystem::path& fallback = "/proc/self/exe");

}  // namespace ql::shell
