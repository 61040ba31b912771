#pragma once
// The per-user install root of updates ($XDG_DATA_HOME/quillora/versions): one folder per
// version, "current" naming the version that starts, "previous" the version to fall back to, the
// launcher that every entry starting the program names, and one start record per version.
//
// This file is also compiled into the launcher, which is small on purpose: plain POSIX and the
// standard library only.
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace ql::shell {

inline constexpr std::string_view kProgramFileName = "quillora";
inline constexpr std::string_view kCurrentLink = "current";
inline constexpr std::string_view kPreviousLink = "previous";
// The launcher lies in the root itself, so it stays when versions come and go.
inline constexpr std::string_view kLauncherFileName = "quillora-launcher";

// A version that has never shown its window is given up after this many failed starts.
inline constexpr int kFirstStartTries = 2;

// How the launcher and the program it starts talk: the write end of a pipe whose number the
// launcher puts in kLauncherFdVariable. The program writes one byte: kShownSignal once its main
// window is up (the version is good), kHandedOverSignal when it handed its arguments to the
// instance already running. The pipe closing without either is a failed start.
inline constexpr const char* kLauncherFdVariable = "QUILLORA_LAUNCHER_FD";
inline constexpr char kShownSignal = 's';
inline constexpr char kHandedOverSignal = 'h';
// Why the version started in the place of "current" runs (for its log).
inline constexpr const char* kLaunchNoteVariable = "QUILLORA_LAUNCH_NOTE";

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

// "<what>: <strerror(errno)>"
std::string system_error(std::string_view what);

// A version folder's name: no path, no dot file, not one of the links.
bool plain_version_name(std::string_view version);

// The version a link in the root names, when it names a plain version folder.
std::optional<std::string> read_version_link(int root, std::string_view name);

// Points the link `name` in `root` at `target` in one rename(2).
Result<void> replace_link(int root, std::string_view name, const std::string& target);

// Whether a version has shown its window, and how many of its starts failed before it did.
struct StartRecord {
  bool good = false;
  int failed = 0;
  bool given_up() const { return !good && failed >= kFirstStartTries; }
};
// Kept as ".start-<version>" in the root ("good" or "failed <n>"); a missing or unreadable
// record is a version never started.
StartRecord read_start_record(int root, std::string_view version);
Result<void> write_start_record(int root, std::string_view version, const StartRecord& record);
StartRecord read_start_record(const std::filesystem::path& root, std::string_view version);
Result<void> write_start_record(const std::filesystem::path& root, std::string_view version,
                                const StartRecord& record);

// Points "current" back at the version named by "previous" (which is used up), or removes
// "current" when there is no version before it.
Result<void> fall_back_to_previous_version(int root);
Result<void> fall_back_to_previous_version(const std::filesystem::path& root);

// `name` in `folder` is a regular executable file of this user that nobody else can write (not
// a link).
bool is_own_program_file(int folder, std::string_view name);
// The same for the program <root>/<version>/quillora, reached without following a link.
bool is_trusted_program(int root, std::string_view version);

}  // namespace ql::shell
