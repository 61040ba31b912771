#pragma once
// The per-user install root of updates ($XDG_DATA_HOME/quillora/versions): one folder per
// version, "current" naming the version that starts, "previous" the version to fall back to, the
// launcher that every entry starting the program names, and one start record per version.
//
// This file is also compiled into the launcher, which is small on purpose: plain POSIX and the
// standard library only.
#include <fcntl.h>
#include <sys/stat.h>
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
  // One more failed start; the count stops at its largest value.
  void count_failure();
};
// Kept as ".start-<version>" in the root ("good" or "failed <n>"). A missing record is a version
// never started. A record that is not a small regular file of `owner`'s, or says neither, counts
// as one failed start: whatever lies there is never waited on, and cannot keep a version that
// fails from being given up.
StartRecord read_start_record(int root, std::string_view version, uid_t owner = ::geteuid());
Result<void> write_start_record(int root, std::string_view version, const StartRecord& record);
StartRecord read_start_record(const std::filesystem::path& root, std::string_view version);
Result<void> write_start_record(const std::filesystem::path& root, std::string_view version,
                                const StartRecord& record);

// Points "current" back at the version named by "previous" (which is used up), or removes
// "current" when there is no version before it.
Result<void> fall_back_to_previous_version(int root);
Result<void> fall_back_to_previous_version(const std::filesystem::path& root);

// What the launcher runs, and the program runs as its launcher, is checked the same way: the
// owner given is the user they run as (a parameter so that tests can stand for another user).
//
// A folder of `owner`'s that nobody else can write into.
bool is_private_folder(const struct stat& st, uid_t owner);
// A regular executable file of `owner`'s that nobody else can write.
bool is_private_program(const struct stat& st, uid_t owner);
// Opens the folder at `path` (following links: the data home may lie elsewhere) when it is a
// private folder of `owner`'s.
Fd open_private_folder(const std::filesystem::path& path, uid_t owner = ::geteuid());
// Opens `relative` ("quillora-launcher", "<version>/quillora") below the private folder `root`
// one part at a time without following a link, each folder on the way a private folder and the
// file a private program of `owner`'s. The descriptor (O_PATH, close-on-exec) is exactly what was
// checked: run it with exec_descriptor, never the path, which may lead elsewhere by then.
Fd open_trusted_program(int root, std::string_view relative, uid_t owner = ::geteuid());
// The program <root>/<version>/quillora, opened as above when `version` is a plain version name.
Fd open_version_program(int root, std::string_view version, uid_t owner = ::geteuid());
// Replaces this process with the program `fd` was opened on. Returns the errno when it cannot.
// Only system calls: safe between fork and exec.
int exec_descriptor(int fd, char* const argv[], char* const envp[]);

}  // namespace ql::shell
