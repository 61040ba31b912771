#include "src/shell/update/version_root.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cstring>

namespace ql::shell {

namespace {

std::string start_record_name(std::string_view version) { return ".start-" + std::string(version); }

}  // namespace

std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

bool plain_version_name(std::string_view version) {
  return !version.empty() && version != "." && version != ".." && version != kCurrentLink &&
         version != kPreviousLink && version != kLauncherFileName && version.front() != '.' &&
         version.find('/') == std::string_view::npos && version.find('\0') == std::string_view::npos;
}

std::optional<std::string> read_version_link(int root, std::string_view name) {
  char buf[256];
  const ssize_t n = ::readlinkat(root, std::string(name).c_str(), buf, sizeof buf);
  if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buf) return std::nullopt;
  std::string target(buf, static_cast<std::size_t>(n));
  if (!plain_version_name(target)) return std::nullopt;
  return target;
}

Result<void> replace_link(int root, std::string_view name, const std::string& target) {
  const std::string tmp = "." + std::string(name) + "-" + target;
  ::unlinkat(root, tmp.c_str(), 0);
  if (::symlinkat(target.c_str(), root, tmp.c_str()) != 0) return err(system_error("cannot link " + target));
  if (::renameat(root, tmp.c_str(), root, std::string(name).c_str()) != 0) {
    const std::string e = system_error("cannot switch " + std::string(name) + " to " + target);
    ::unlinkat(root, tmp.c_str(), 0);
    return err(e);
  }
  return {};
}

StartRecord read_start_record(int root, std::string_view version) {
  StartRecord record;
  if (!plain_version_name(version)) return record;
  Fd fd(::openat(root, start_record_name(version).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return record;
  char buf[32];
  const ssize_t n = ::read(fd.get(), buf, sizeof buf);
  if (n <= 0) return record;
  std::string_view text(buf, static_cast<std::size_t>(n));
  if (text.ends_with('\n')) text.remove_suffix(1);
  if (text == "good") {
    record.good = true;
  } else if (text.starts_with("failed ")) {
    text.remove_prefix(7);
    int failed = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), failed);
    if (ec == std::errc() && end == text.data() + text.size() && failed >= 0) record.failed = failed;
  }
  return record;
}

Result<void> write_start_record(int root, std::string_view version, const StartRecord& record) {
  if (!plain_version_name(version)) return err("not a version folder name: " + std::string(version));
  const std::string name = start_record_name(version);
  const std::string tmp = name + ".tmp";
  const std::string text = record.good ? "good\n" : "failed " + std::to_string(record.failed) + "\n";
  ::unlinkat(root, tmp.c_str(), 0);
  Fd fd(::openat(root, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return err(system_error("cannot write " + name));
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
    if (::renameat(root, previous.c_str(), root, current.c_str()) != 0) {
      return err(system_error("cannot go back to " + *before));
    }
    return {};
  }
  ::unlinkat(root, previous.c_str(), 0);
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

bool is_own_program_file(int folder, std::string_view name) {
  struct stat st {};
  if (::fstatat(folder, std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & S_IXUSR) != 0 &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool is_trusted_program(int root, std::string_view version) {
  if (!plain_version_name(version)) return false;
  Fd folder(::openat(root, std::string(version).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  return folder && is_own_program_file(folder.get(), kProgramFileName);
}

}  // namespace ql::shell
