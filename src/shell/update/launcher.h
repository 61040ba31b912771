#pragma once
// The launcher: the one program every entry that starts Quillora names once an update is
// installed (start at login, the quillora: link handler, the restart after installing). It lies
// in the install root and starts the version "current" names; when that version cannot start,
// or ends before it has shown its window, it starts the version before ("previous") with a note
// of why, and a version that fails its first starts is given up ("current" goes back).
//
// It runs nothing but <root>/<version>/quillora, the version named by a link of the root it
// lies in, checked to be this user's own program; its arguments are handed on untouched. It
// tries each version at most once per launch.
#include <filesystem>
#include <string>
#include <vector>

namespace ql::shell {

// Starts a version from `root` with `args` (without the program's name) and waits for it: the
// exit code is the started program's (128 + signal when a signal ended it); 1 when no version
// could start.
int launch(const std::filesystem::path& root, const std::vector<std::string>& args);

// A termination signal sent to the launcher goes on to the program it waits for.
void forward_termination_signals();

}  // namespace ql::shell
