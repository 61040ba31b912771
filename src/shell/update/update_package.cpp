#include "src/shell/update/update_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace ql::shell {

namespace {

namespace fs = std::filesystem;

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;

// Follows at most this many links while resolving one link, as the kernel does.
constexpr int kMaxLinkHops = 40;


std::string archive_error(archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return std::string(what) + ": " + (text ? text : "unknown error");
}


using Parts = std::vector<std::string>;

// The parts of a name inside the package ("./a//b/" is a, b); none for an absolute name or one
// with "..". The package's own top folder has no parts.
std::optional<Parts> contained_parts(std::string_view name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  Parts parts;
  std::size_t pos = 0;
  while (pos <= name.size()) {
    const std::size_t end = std::min(name.find('/', pos), name.size());
    const std::string_view part = name.substr(pos, end - pos);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") parts.emplace_back(part);
    pos = end + 1;
  }
  return parts;
}

std::string joined(const Parts& parts, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) {
    if (i) out += '/';
    out += parts[i];
  }
  return out;
}

// What the package has put where so far, by name inside the package.
struct Node {
  enum class Kind { Folder, File, Link } kind;
  std::string target;  // Link
};
using Tree = std::map<std::string, Node, std::less<>>;

// Where `target`, read in the folder `at`, leads once every link of the package on the way is
// followed; none when it leaves the package's folder or the links go round.
std::optional<Parts> resolve_link(const Tree& tree, Parts at, std::string_view target, int& hops) {
  if (target.empty() || target.front() == '/') return std::nullopt;
  std::size_t pos = 0;
  while (pos <= target.size()) {
    const std::size_t end = std::min(target.find('/', pos), target.size());
    const std::string part(target.substr(pos, end - pos));
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (at.empty()) return std::nullopt;
      at.pop_back();
      continue;
    }
    at.push_back(part);
    const auto it = tree.find(joined(at, at.size()));
    if (it == tree.end() || it->second.kind != Node::Kind::Link) continue;
    if (--hops < 0) return std::nullopt;
    at.pop_back();
    auto next = resolve_link(tree, std::move(at), it->second.target, hops);
    if (!next) return std::nullopt;
    at = std::move(*next);
  }
  return at;
}

// Opens the folder made of the first `count` parts below `root`, never following a link.
Result<Fd> open_folder(int root, const Parts& parts, std::size_t count) {
  Fd fd(::openat(root, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  for (std::size_t i = 0; fd && i < count; ++i) {
    fd = Fd(::openat(fd.get(), parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  }
  if (!fd) return err(system_error("cannot open " + joined(parts, count)));
  return fd;
}

class Unpacker {
 public:
  Unpacker(archive* in, int root, const UnpackLimits& limits) : in_(in), root_(root), limits_(limits) {}

  Result<void> entry(archive_entry* entry) {
    const char* raw = archive_entry_pathname(entry);
    const std::string name = raw ? raw : "";
    if (++entries_ > limits_.max_entries) {
      return err("the package holds more than " + std::to_string(limits_.max_entries) + " entries");
    }
    const auto parts = contained_parts(name);
    if (!parts) return err("the package holds a path outside its folder: " + name);
    if (archive_entry_hardlink(entry)) return err("the package holds a hard link: " + name);
    const mode_t type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK) {
      return err("the package holds a special file: " + name);
    }
    if (parts->empty()) {
      if (type == AE_IFDIR) return {};  // the package's own top folder
      return err("the package holds a nameless entry");
    }
    if (auto made = make_parents(*parts, name); !made) return made;
    const std::string key = joined(*parts, parts->size());
    const auto existing = tree_.find(key);
    if (existing != tree_.end()) {
      if (type == AE_IFDIR && existing->second.kind == Node::Kind::Folder) return {};
      return err("the package holds " + name + " twice");
    }
    auto parent = open_folder(root_, *parts, parts->size() - 1);
    if (!parent) return err(parent.error());
    const std::string& leaf = parts->back();
    if (type == AE_IFDIR) {
      if (::mkdirat(parent->get(), leaf.c_str(), 0755) != 0) return err(system_error("cannot make " + name));
      tree_.emplace(key, Node{Node::Kind::Folder, {}});
      return {};
    }
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !*target) return err("the package holds an empty link: " + name);
      // Made at the end, once every link the package holds is known.
      tree_.emplace(key, Node{Node::Kind::Link, target});
      links_.push_back(*parts);
      return {};
    }
    tree_.emplace(key, Node{Node::Kind::File, {}});
    return write_file(entry, parent->get(), leaf, name);
  }

  // The links, each only when it stays inside once followed through all the others.
  Result<void> finish() {
    for (const auto& parts : links_) {
      const std::string key = joined(parts, parts.size());
      const std::string& target = tree_.at(key).target;
      int hops = kMaxLinkHops;
      if (!resolve_link(tree_, Parts(parts.begin(), parts.end() - 1), target, hops)) {
        return err("the package holds a link that leads outside: " + key);
      }
    }
    for (const auto& parts : links_) {
      const std::string key = joined(parts, parts.size());
      auto parent = open_folder(root_, parts, parts.size() - 1);
      if (!parent) return err(parent.error());
      if (::symlinkat(tree_.at(key).target.c_str(), parent->get(), parts.back().c_str()) != 0) {
        return err(system_error("cannot make the link " + key));
      }
    }
    return {};
  }

 private:
  // Folders on the way that the package did not list are made; a link or a file on the way is
  // refused (writing through it would land elsewhere).
  Result<void> make_parents(const Parts& parts, const std::string& name) {
    for (std::size_t i = 1; i < parts.size(); ++i) {
      const std::string key = joined(parts, i);
      const auto it = tree_.find(key);
      if (it != tree_.end()) {
        if (it->second.kind == Node::Kind::Folder) continue;
        return err("the package writes through " + key + ": " + name);
      }
      auto parent = open_folder(root_, parts, i - 1);
      if (!parent) return err(parent.error());
      if (::mkdirat(parent->get(), parts[i - 1].c_str(), 0755) != 0) return err(system_error("cannot make " + key));
      tree_.emplace(key, Node{Node::Kind::Folder, {}});
    }
    return {};
  }

  Result<void> write_file(archive_entry* entry, int parent, const std::string& leaf, const std::string& name) {
    const la_int64_t declared = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    const std::uint64_t size = declared > 0 ? static_cast<std::uint64_t>(declared) : 0;
    // Judged on the full size before a byte is written.
    if (size > limits_.max_total_bytes || total_ > limits_.max_total_bytes - size) {
      return err("the package is too large when unpacked (more than " + std::to_string(limits_.max_total_bytes) +
                 " bytes)");
    }
    total_ += size;
    Fd out(::openat(parent, leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return err(system_error("cannot unpack " + name));
    struct statvfs room {};
    if (::fstatvfs(out.get(), &room) == 0) {
      const std::uint64_t free_bytes = std::uint64_t{room.f_bavail} * room.f_frsize;
      if (size > free_bytes || free_bytes - size < limits_.keep_free_bytes) {
        return err("not enough free space to unpack the package");
      }
    }
    const void* block = nullptr;
    size_t length = 0;
    la_int64_t offset = 0;
    int r;
    while ((r = archive_read_data_block(in_, &block, &length, &offset)) == ARCHIVE_OK) {
      if (offset < 0 || static_cast<std::uint64_t>(offset) + length > size) {
        return err("the package is damaged: " + name + " is longer than it says");
      }
      const char* p = static_cast<const char*>(block);
      std::size_t left = length;
      off_t at = static_cast<off_t>(offset);
      while (left > 0) {
        const ssize_t n = ::pwrite(out.get(), p, left, at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return err(system_error("cannot write " + name));
        p += n;
        left -= static_cast<std::size_t>(n);
        at += n;
      }
    }
    if (r != ARCHIVE_EOF) return err(archive_error(in_, "the package is damaged"));
    // Sparse files end in a hole that no block covers.
    if (::ftruncate(out.get(), static_cast<off_t>(size)) != 0) return err(system_error("cannot write " + name));
    // No set-id bits and nothing writable by others, whatever the archive says.
    if (::fchmod(out.get(), archive_entry_perm(entry) & 0755) != 0) return err(system_error("cannot write " + name));
    return {};
  }

  archive* in_;
  int root_;
  const UnpackLimits& limits_;
  std::uint64_t entries_ = 0;
  std::uint64_t total_ = 0;
  Tree tree_;
  std::vector<Parts> links_;
};

Result<void> extract_into(std::span<const std::uint8_t> package, int dest, const UnpackLimits& limits) {
  ReadArchive in(archive_read_new(), &archive_read_free);
  if (!in) return err("the archive library is not available");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return err(archive_error(in.get(), "the package is not a gzip-compressed tar"));
  }
  Unpacker unpacker(in.get(), dest, limits);
  archive_entry* entry = nullptr;
  bool any = false;
  while (true) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return err(archive_error(in.get(), "the package is damaged"));
    // Packages are made compressed; the library also reads a bare tar, which is not one.
    if (!any && (archive_filter_count(in.get()) != 2 || archive_filter_code(in.get(), 0) != ARCHIVE_FILTER_GZIP)) {
      return err("the package is not a gzip-compressed tar");
    }
    if (auto done = unpacker.entry(entry); !done) return done;
    any = true;
  }
  if (!any) return err("the package is empty");
  return unpacker.finish();
}

}  // namespace

Result<void> extract_package(std::span<const std::uint8_t> package, const fs::path& dest, const UnpackLimits& limits) {
  Fd fd(::open(dest.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return err(system_error("cannot open " + dest.string()));
  return extract_into(package, fd.get(), limits);
}

namespace {

// Opens a file to copy from: a regular file (following links: the program installed elsewhere
// may be reached through one).
Result<Fd> open_source(const fs::path& from) {
  Fd in(::open(from.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!in) return err(system_error("cannot read " + from.string()));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0 || !S_ISREG(st.st_mode)) return err(from.string() + " is not a program file");
  return in;
}

// Copies the open file `in` to `name` in the folder `dir` (through a temporary name and a
// rename, so a reader never sees half a program, and whatever lay there is replaced), mode 0755.
Result<void> copy_program(int in, int dir, const std::string& name) {
  const std::string tmp = "." + name + ".copy";
  ::unlinkat(dir, tmp.c_str(), 0);
  Fd out(::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755));
  if (!out) return err(system_error("cannot write " + name));
  std::vector<char> buf(1 << 20);
  bool ok = true;
  for (off_t at = 0; ok;) {
    const ssize_t n = ::pread(in, buf.data(), buf.size(), at);
    if (n == 0) break;
    if (n < 0) {
      ok = errno == EINTR;
      continue;
    }
    at += n;
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out.get(), buf.data() + done, static_cast<std::size_t>(n - done));
      if (w > 0) done += w;
      else ok = w < 0 && errno == EINTR;
    }
  }
  ok = ok && ::fchmod(out.get(), 0755) == 0 && ::fsync(out.get()) == 0;
  out.reset();
  if (!ok || ::renameat(dir, tmp.c_str(), dir, name.c_str()) != 0) {
    const std::string e = system_error("cannot write " + name);
    ::unlinkat(dir, tmp.c_str(), 0);
    return err(e);
  }
  return {};
}

Result<void> copy_program(const fs::path& from, int dir, const std::string& name) {
  auto in = open_source(from);
  if (!in) return err(in.error());
  return copy_program(in->get(), dir, name);
}

// Whether the two open files hold the same bytes.
bool same_content(int a, int b) {
  struct stat sa {}, sb {};
  if (::fstat(a, &sa) != 0 || ::fstat(b, &sb) != 0 || sa.st_size != sb.st_size) return false;
  std::vector<char> ba(1 << 16), bb(1 << 16);
  for (off_t at = 0; at < sa.st_size;) {
    const ssize_t n = ::pread(a, ba.data(), ba.size(), at);
    if (n <= 0 || ::pread(b, bb.data(), static_cast<std::size_t>(n), at) != n ||
        std::memcmp(ba.data(), bb.data(), static_cast<std::size_t>(n)) != 0) {
      return false;
    }
    at += n;
  }
  return true;
}

// The launcher in `folder` when it is a trusted program of `owner`'s, opened for reading.
Fd open_placed_launcher(int folder, uid_t owner) {
  const Fd checked = open_trusted_program(folder, kLauncherFileName, owner);
  if (!checked) return Fd();
  // Read through what was checked: the O_PATH descriptor cannot be read itself.
  return Fd(::open(("/proc/self/fd/" + std::to_string(checked.get())).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
}

Result<void> put_back_launcher(int root_fd, int own, uid_t owner) {
  const Fd placed = open_placed_launcher(root_fd, owner);
  if (placed && same_content(placed.get(), own)) return {};
  return copy_program(own, root_fd, std::string(kLauncherFileName));
}

// The version folder the running program lies in, when it is one of the root's.
std::optional<std::string> installed_folder_of(const fs::path& root, const fs::path& program) {
  std::error_code ec;
  const fs::path r = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path p = fs::weakly_canonical(program, ec);
  if (ec || p.filename() != kProgramFileName || p.parent_path().parent_path() != r) return std::nullopt;
  std::string folder = p.parent_path().filename().string();
  if (!plain_version_name(folder)) return std::nullopt;
  return folder;
}

// The version to fall back to from the one being installed: the running one. A program
// installed elsewhere is copied into the root first (it is one self-contained file), so the
// launcher never needs to start anything outside the root.
Result<std::string> record_running_version(const fs::path& root, int root_fd, const RunningProgram& running) {
  if (auto folder = installed_folder_of(root, running.program)) return *folder;
  if (!plain_version_name(running.version)) return err("not a version folder name: " + running.version);
  if (!open_version_program(root_fd, running.version)) {
    std::string pattern = (root / (".partial-" + running.version + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) return err(system_error("cannot make a folder for the running version"));
    const std::string partial = fs::path(pattern).filename();
    Result<void> copied = [&]() -> Result<void> {
      Fd dest(::openat(root_fd, partial.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!dest) return err(system_error("cannot open the folder for the running version"));
      if (auto c = copy_program(running.program, dest.get(), std::string(kProgramFileName)); !c) return c;
      // The launcher it came with goes with it: the one it puts back when it runs again.
      if (auto launcher = open_source(running.launcher); launcher && !running.launcher.empty()) {
        if (auto c = copy_program(launcher->get(), dest.get(), std::string(kLauncherFileName)); !c) return c;
      }
      std::error_code ec;
      fs::remove_all(root / running.version, ec);
      if (::renameat(root_fd, partial.c_str(), root_fd, running.version.c_str()) != 0) {
        return err(system_error("cannot move the running version into place"));
      }
      return {};
    }();
    if (!copied) {
      std::error_code ignored;
      fs::remove_all(root / partial, ignored);
      return err(copied.error());
    }
  }
  // It runs now, so it has shown its window.
  if (auto marked = write_start_record(root_fd, running.version, StartRecord{true, 0}); !marked) {
    return err(marked.error());
  }
  return running.version;
}

// The launcher every entry names: the running program's own, else the one the package carries,
// else the one already placed. The new version keeps a copy of it beside its program, as its own.
Result<void> place_launcher(int root_fd, const RunningProgram& running, int new_version_fd) {
  const std::string name(kLauncherFileName);
  Fd packed = open_placed_launcher(new_version_fd, ::geteuid());
  Fd own;
  if (!running.launcher.empty()) {
    if (auto beside = open_source(running.launcher)) own = std::move(*beside);
  }
  if (!own) own = packed ? Fd(::fcntl(packed.get(), F_DUPFD_CLOEXEC, 0)) : open_placed_launcher(root_fd, ::geteuid());
  if (!own) return err("no " + name + " beside the program or in the package");
  if (auto placed = put_back_launcher(root_fd, own.get(), ::geteuid()); !placed) return placed;
  if (!packed) return copy_program(own.get(), new_version_fd, name);
  return {};
}

}  // namespace

Result<void> put_back_launcher(int root, const fs::path& own, uid_t owner) {
  auto in = open_source(own);
  if (!in) return err(in.error());
  return put_back_launcher(root, in->get(), owner);
}

Result<fs::path> install_package(std::span<const std::uint8_t> package, const fs::path& root, std::string_view version,
                                 const RunningProgram& running, const UnpackLimits& limits) {
  if (!plain_version_name(version)) return err("not a version folder name: " + std::string(version));
  if (version == running.version) return err("version " + running.version + " is the one running");
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return err("cannot make " + root.string() + ": " + ec.message());
  // The root itself may lie behind links (a home on another disk); from here on everything is
  // relative to it.
  Fd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd) return err(system_error("cannot open " + root.string()));
  // The launcher trusts only a root nobody else can write into, whatever the umask made of it.
  if (struct stat root_st {}; ::fstat(root_fd.get(), &root_st) == 0 && (root_st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    ::fchmod(root_fd.get(), root_st.st_mode & 0755);
  }

  std::string pattern = (root / (".partial-" + std::string(version) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return err(system_error("cannot make a folder for the package"));
  const std::string partial = fs::path(pattern).filename();
  auto discard = [&] {
    std::error_code ignored;
    fs::remove_all(root / partial, ignored);
  };
  std::string before;
  {
    Fd dest(::openat(root_fd.get(), partial.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Result<void> unpacked = dest ? extract_into(package, dest.get(), limits)
                                 : Result<void>(err(system_error("cannot open the folder for the package")));
    if (!unpacked) {
      discard();
      return err(unpacked.error());
    }
    struct stat st {};
    if (::fstatat(dest.get(), std::string(kProgramFileName).c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
      discard();
      return err("the package holds no executable " + std::string(kProgramFileName));
    }
    ::fchmodat(dest.get(), std::string(kProgramFileName).c_str(), st.st_mode & 0755, 0);
    auto recorded = record_running_version(root, root_fd.get(), running);
    Result<void> placed = recorded ? place_launcher(root_fd.get(), running, dest.get()) : Result<void>(err(recorded.error()));
    if (!placed) {
      discard();
      return err(placed.error());
    }
    before = *recorded;
  }

  // A folder of this version from an earlier attempt is replaced; it is never the running one,
  // which is older.
  const std::string target(version);
  fs::remove_all(root / target, ec);
  if (::renameat(root_fd.get(), partial.c_str(), root_fd.get(), target.c_str()) != 0) {
    const std::string e = system_error("cannot move the new version into place");
    discard();
    return err(e);
  }
  // A start record of this version stays: installing the same files again does not make a
  // version that failed its starts any better.
  if (auto kept = replace_link(root_fd.get(), kPreviousLink, before); !kept) return err(kept.error());
  // The previous version's folder stays; only the link moves, in one step.
  if (auto switched = replace_link(root_fd.get(), kCurrentLink, target); !switched) return err(switched.error());
  return root / target / kProgramFileName;
}

}  // namespace ql::shell
