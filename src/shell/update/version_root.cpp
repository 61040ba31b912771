/*
 * Manages the entries of the install root that decide which version runs: the two version links,
 * one start record per version, and the ownership and mode tests a program must pass before it is
 * opened to run. The core functions take the open root folder and work relative to it, so renaming
 * the root midway does not send them elsewhere; the overloads that take a path open it and pass it
 * on. Links and records are prepared under a temporary name and renamed into place, so a reader
 * meets the old one or the new one, not half of either.
 */
#include "src/shell/update/version_root.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

namespace ql::shell {

namespace {

// The leading dot keeps records apart from version folders, because plain_version_name refuses
// such names: version 1.4.0 has the record ".start-1.4.0".
std::string start_record_name(std::string_view version) { return ".start-" + std::string(version); }

// "failed 2147483647\n" and then some: a longer record is not one this program wrote.
constexpr off_t kMaxRecordBytes = 32;

// Counts as one failure: a damaged record neither proves the version good nor passes for a fresh
// start.
StartRecord unreadable_record() { return StartRecord{false, 1}; }

}  // namespace

// Reads errno, so it must run before any cleanup call that could overwrite it.
std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

// Version folders share the root with the links, the launcher and the dot-named records and
// temporary links, so those names are reserved. A slash would lead out of the root, and a NUL
// would cut the name short in a system call.
bool plain_version_name(std::string_view version) {
  return !version.empty() && version != "." && version != ".." && version != kCurrentLink &&
         version != kPreviousLink && version != kLauncherFileName && version.front() != '.' &&
         version.find('/') == std::string_view::npos && version.find('\0') == std::string_view::npos;
}

std::optional<std::string> read_version_link(int root, std::string_view name) {
  char buf[256];
  const ssize_t n = ::readlinkat(root, std::string(name).c_str(), buf, sizeof buf);
  // readlinkat adds no terminator and cuts silently, so a full buffer may be a truncated name; the
  // longest target accepted is 255 bytes. A missing entry or one that is not a link also ends
  // here.
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  std::string target(buf, static_cast<std::size_t>(n));
  if (!plain_version_name(target)) return std::nullopt;
  return target;
}

Result<void> replace_link(int root, std::string_view name, const std::string& target) {
  // symlinkat cannot replace an existing entry, so the link is made under a name such as
  // ".current-1.4.0" and renamed over the old one. A leftover from an interrupted run is removed
  // first, or creation would fail.
  const std::string tmp = "." + std::string(name) + "-" + target;
  ::unlinkat(root, tmp.c_str(), 0);
  if (::symlinkat(target.c_str(), root, tmp.c_str()) != 0) return err(system_error("cannot link " + target));
  if (::renameat(root, tmp.c_str(), root, std::string(name).c_str()) != 0) {
    // The message is built before the unlink, which may change errno.
    const std::string e = system_error("cannot switch " + std::string(name) + " to " + target);
    ::unlinkat(root, tmp.c_str(), 0);
    return err(e);
  }
  return {};
}

void StartRecord::count_failure() {
  // Stops at the maximum, as signed overflow is undefined.
  if (failed < INT_MAX) ++failed;
}

StartRecord read_start_record(int root, std::string_view version, uid_t owner) {
  if (!plain_version_name(version)) return {};
  // Never blocks: a FIFO opens at once with O_NONBLOCK, and is refused below.
  Fd fd(::openat(root, start_record_name(version).c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
  // Only a missing file means nothing was recorded; a symbolic link, refused by O_NOFOLLOW, counts
  // as unreadable.
  if (!fd) return errno == ENOENT ? StartRecord{} : unreadable_record();
  struct stat st {};
  // Tested on the open descriptor, so the file checked is the file read. The size limit lets one
  // read into the buffer take the whole record.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != owner || st.st_size > kMaxRecordBytes) {
    return unreadable_record();
  }
  char buf[kMaxRecordBytes];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0) return unreadable_record();
  std::string_view text(buf, static_cast<std::size_t>(n));
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text == "good") return StartRecord{true, 0};
  if (!text.starts_with("failed ")) return unreadable_record();
  // Drops "failed " (7 characters), so "failed 3\n" leaves "3" and gives a count of 3.
  text.remove_prefix(7);
  int failed = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), failed);
  // Must come before the range test: from_chars passes over all digits even when the number is too
  // large, so "99999999999" gets through and becomes INT_MAX, while "3x", an empty count and "-1"
  // are unreadable.
  if (end != text.data() + text.size() || text.empty() || text.front() == '-') return unreadable_record();
  if (ec == std::errc::result_out_of_range) return StartRecord{false, INT_MAX};
  if (ec != std::errc()) return unreadable_record();
  return StartRecord{false, failed};
}

Result<void> write_start_record(int root, std::string_view version, const StartRecord& record) {
  if (!plain_version_name(version)) return err("not a version folder name: " + std::string(version));
  const std::string name = start_record_name(version);
  const std::string tmp = name + ".tmp";
  const std::string text = record.good ? "good\n" : "failed " + std::to_string(record.failed) + "\n";
  ::unlinkat(root, tmp.c_str(), 0);
  // With the old temporary file removed, O_EXCL ensures the record goes into a newly created file.
  Fd fd(::openat(root, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return err(system_error("cannot write " + name));
  // A short write counts as failure, so a cut-off record is not renamed into place.
  const bool written = ::write(fd.get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fd.reset();
  if (!written || ::renameat(root, tmp.c_str(), root, name.c_str()) != 0) {
    const std::string e = system_error("cannot write " + name);
    ::unlinkat(root, tmp.c_str(), 0);
    return err(e);
  }
  return {};
}

StartRecord read_start_record(const std::filesystem::path& root, std::string_view version) {
  Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  // A root that cannot be opened gives the default record, as if nothing had been noted for the
  // version.
  return fd ? read_start_record(fd.get(), version) : StartRecord{};
}

Result<void> write_start_record(const std::filesystem::path& root, std::string_view version, const StartRecord& record) {
  Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return err(system_error("cannot open " + root.string()));
  return write_start_record(fd.get(), version, record);
}

Result<void> fall_back_to_previous_version(int root) {
  const std::string current(kCurrentLink), previous(kPreviousLink);
  if (auto before = read_version_link(root, kPreviousLink)) {
    // One rename both switches back and uses up "previous". With current at 1.4.0 and previous at
    // 1.3.0, current becomes 1.3.0 and previous is gone, so a second call removes current instead
    // of returning to the same version.
    if (::renameat(root, previous.c_str(), root, current.c_str()) != 0) {
      return err(system_error("cannot go back to " + *before));
    }
    return {};
  }
  ::unlinkat(root, previous.c_str(), 0);
  // With nothing to go back to, neither link stays. An absent "current" is already the wanted
  // state, so repeating the call succeeds.
  if (::unlinkat(root, current.c_str(), 0) != 0 && errno != ENOENT) {
    return err(system_error("cannot remove the link to the failed version"));
  }
  return {};
}

Result<void> fall_back_to_previous_version(const std::filesystem::path& root) {
  Fd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return err(system_error("cannot open " + root.string()));
  return fall_back_to_previous_version(fd.get());
}

bool is_private_folder(const struct stat& st, uid_t owner) {
  // Others may read but not write: 0755 and 0700 pass, 0775 does not.
  return S_ISDIR(st.st_mode) && st.st_uid == owner && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool is_private_program(const struct stat& st, uid_t owner) {
  return S_ISREG(st.st_mode) && st.st_uid == owner && (st.st_mode & S_IXUSR) != 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

Fd open_private_folder(const std::filesystem::path& path, uid_t owner) {
  // A link in the path is followed here, unlike in open_trusted_program; the test applies to the
  // folder actually opened.
  Fd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !is_private_folder(st, owner)) return Fd();
  return fd;
}

Fd open_trusted_program(int root, std::string_view relative, uid_t owner) {
  struct stat st {};
  // Every folder on the way is tested, not just the file, because whoever can write to a folder
  // can swap what is in it.
  if (::fstat(root, &st) != 0 || !is_private_folder(st, owner)) return Fd();
  Fd folder;
  int at = root;
  std::size_t pos = 0;
  // For "1.4.0/quillora" the slash is at 5, so the loop opens "1.4.0" and leaves pos at 6, where
  // the file name starts.
  for (std::size_t slash; (slash = relative.find('/', pos)) != std::string_view::npos; pos = slash + 1) {
    const std::string part(relative.substr(pos, slash - pos));
    // An empty part comes from a leading or doubled slash, so absolute paths are refused as well.
    if (part.empty() || part == "." || part == "..") return Fd();
    Fd next(::openat(at, part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!next || ::fstat(next.get(), &st) != 0 || !is_private_folder(st, owner)) return Fd();
    // The move closes the parent only after its child is open. The caller's root is held as a
    // plain number and is never closed here.
    folder = std::move(next);
    at = folder.get();
  }
  const std::string name(relative.substr(pos));
  if (name.empty() || name == "." || name == "..") return Fd();
  // O_PATH with O_NOFOLLOW opens a link itself, which the check refuses; a FIFO is not opened.
  Fd file(::openat(at, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  // An O_PATH descriptor cannot be read from, but fstat and fexecve accept it, so the file tested
  // can be the very one run.
  if (!file || ::fstat(file.get(), &st) != 0 || !is_private_program(st, owner)) return Fd();
  return file;
}

Fd open_version_program(int root, std::string_view version, uid_t owner) {
  if (!plain_version_name(version)) return Fd();
  // The version holds no slash, so exactly one folder is crossed before the program.
  return open_trusted_program(root, std::string(version) + "/" + std::string(kProgramFileName), owner);
}

int exec_descriptor(int fd, char* const argv[], char* const envp[]) {
  ::fexecve(fd, argv, envp);
  // A script is read by its interpreter through /dev/fd/<fd>, which a close-on-exec descriptor
  // would no longer name: the kernel refuses with ENOENT. The program is not a script, but a
  // stand-in may be; the interpreter then keeps the descriptor.
  if (errno == ENOENT && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0 && ::fcntl(fd, F_SETFD, 0) == 0) {
    ::fexecve(fd, argv, envp);
  }
  // Reached only when nothing was started, since a successful fexecve does not return.
  return errno;
}

}  // namespace ql::shell
