#pragma once
// The launcher: the one program every entry that starts Quillora names once an update is
// installed (start at login, the quillora: link handler, the restart after installing). It lies
// in the install root and starts the version "current" names; when that version cannot start,
// shows no window within a bounded time (it is ended), ends before it has shown its window, or is
// ended by a signal within its first minute, it starts the version before ("previous") with a
// note of why, and a version that fails its first starts is given up ("current" goes back).
//
// It runs nothing but <root>/<version>/quillora, the version named by a link of the root it
// lies in, checked to be this user's own program (open_trusted_program) and run through the
// descriptor it checked; its arguments are handed on untouched. It tries each version at most
// once per launch.
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace ql::shell {

struct LaunchLimits {
  // A version that has not shown its window by then is ended: a failed start. The program
  // started --hidden says so too, once its window waits in the tray.
  std::chrono::milliseconds show_window{std::chrono::seconds(60)};
  // A version ended by a signal this soon after it started failed to start, window or not.
  std::chrono::milliseconds first_minute{std::chrono::seconds(60)};
  // How long a version that is ended may take before it is killed.
  std::chrono::milliseconds end_grace{std::chrono::seconds(5)};
  // Whose programs and folders the launcher trusts.
  uid_t owner = ::geteuid();
};

// The wait for the window in seconds (1 to 600), when a test shortens it through this variable.
inline constexpr const char* kWindowWaitVariable = "QUILLORA_LAUNCHER_WINDOW_WAIT";
std::optional<std::chrono::seconds> window_wait_from(const char* text);

// Starts a version from `root` with `args` (without the program's name) and waits for it: the
// exit code is the started program's (128 + signal when a signal ended it); 1 when no version
// could start.
int launch(const std::filesystem::path& root, const std::vector<std::string>& args, const LaunchLimits& limits = {});

// A termination signal sent to the launcher goes on to the program it waits for.
void forward_termination_signals();

}  // namespace ql::shell
