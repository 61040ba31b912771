/*
 * Unpacks a gzip-compressed tar held in memory and puts it in place as a version folder.
 * install_package has extract_package fill a partial folder inside the root, checks the program in
 * it, renames the folder to the version's name and only then moves "current", so the link never
 * names a half-unpacked version. Each entry's name, kind and link target are judged before that
 * entry is written.
 */
#include "src/shell/update_package.h"

#include <archive.h>
#include <archive_entry.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace ql::shell {

namespace {

namespace fs = std::filesystem;

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using WriteArchive = std::unique_ptr<archive, decltype(&archive_write_free)>;

std::string archive_error(archive* a, std::string_view what) {
  const char* text = archive_error_string(a);
  return std::string(what) + ": " + (text ? text : "unknown error");
}

// A relative name without "..": where it points stays inside the folder it is joined to.
bool is_contained(const fs::path& name) {
  if (name.empty() || name.is_absolute() || name.has_root_name() || name.has_root_directory()) return false;
  // Whole parts are compared: "a..b" passes, while "lib/../x" is refused although it would end
  // inside.
  for (const auto& part : name) {
    if (part == "..") return false;
  }
  return true;
}

// A link at `entry` (relative to the root) with target `target` resolves inside the root.
bool link_stays_inside(const fs::path& entry, const fs::path& target) {
  if (target.empty() || target.is_absolute()) return false;
  // The depth below the root may not drop under zero even midway. For the entry "lib/a", target
  // "../b" counts lib 1, ".." 0, b 1 and passes; "../../b" reaches -1 and is refused. Only names
  // are counted; other links on the way are not followed.
  int depth = 0;
  const fs::path joined = entry.parent_path() / target;
  for (const auto& part : joined) {
    if (part == "." || part.empty()) continue;
    if (part == "..") {
      if (--depth < 0) return false;
    } else {
      ++depth;
    }
  }
  return true;
}

std::string system_error(std::string_view what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// An error leaves in `dest` what earlier entries wrote; install_package then removes the whole
// folder.
Result<void> extract_package(std::span<const std::uint8_t> package, const fs::path& dest) {
  ReadArchive in(archive_read_new(), &archive_read_free);
  WriteArchive out(archive_write_disk_new(), &archive_write_free);
  if (!in || !out) return err("the archive library is not available");
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Names are checked below and then made absolute under `dest`; the library checks again for
  // ".." and for writing through a link.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                ARCHIVE_EXTRACT_SECURE_SYMLINKS);
  if (archive_read_open_memory(in.get(), package.data(), package.size()) != ARCHIVE_OK) {
    return err(archive_error(in.get(), "the package is not a gzip-compressed tar"));
  }
  archive_entry* entry = nullptr;
  bool any = false;
  while (true) {
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r != ARCHIVE_OK) return err(archive_error(in.get(), "the package is damaged"));
    const char* raw_name = archive_entry_pathname(entry);
    const fs::path name = raw_name ? fs::path(raw_name) : fs::path();
    // Must come before the join with `dest`: joining an absolute name would drop `dest`
    // altogether.
    if (!is_contained(name)) return err("the package holds a path outside its folder: " + name.string());
    const mode_t type = archive_entry_filetype(entry);
    // libarchive keeps a hard link's target apart from the file type, so the type check below
    // cannot be relied on to refuse one.
    if (archive_entry_hardlink(entry)) return err("the package holds a hard link: " + name.string());
    if (type == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !link_stays_inside(name, target)) {
        return err("the package holds a link that leads outside: " + name.string());
      }
    } else if (type != AE_IFREG && type != AE_IFDIR) {
      return err("the package holds a special file: " + name.string());
    }
    // No set-id bits and nothing writable by others, whatever the archive says.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    archive_entry_set_pathname(entry, (dest / name).c_str());
    if (archive_write_header(out.get(), entry) != ARCHIVE_OK) {
      return err(archive_error(out.get(), "cannot unpack " + name.string()));
    }
    if (type == AE_IFREG && archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      int rb;
      // The block is the reader's own buffer, good only until the next read, so it is written at
      // once; the offset keeps the gaps of a sparse file.
      while ((rb = archive_read_data_block(in.get(), &block, &size, &offset)) == ARCHIVE_OK) {
        if (archive_write_data_block(out.get(), block, size, offset) != ARCHIVE_OK) {
          return err(archive_error(out.get(), "cannot write " + name.string()));
        }
      }
      if (rb != ARCHIVE_EOF) return err(archive_error(in.get(), "the package is damaged"));
    }
    if (archive_write_finish_entry(out.get()) != ARCHIVE_OK) {
      return err(archive_error(out.get(), "cannot finish " + name.string()));
    }
    any = true;
  }
  // libarchive may hold back folder permissions and times until the close, so a failure here
  // counts as a failed unpacking.
  if (archive_write_close(out.get()) != ARCHIVE_OK) return err(archive_error(out.get(), "cannot finish unpacking"));
  if (!any) return err("the package is empty");
  return {};
}

Result<fs::path> install_package(std::span<const std::uint8_t> package, const fs::path& root,
                                 std::string_view version) {
  // The name becomes one folder directly in the root. is_contained refuses ".." but lets "."
  // through, which would be the root itself; "current" would collide with the link.
  if (version.empty() || !is_contained(version) || version.find('/') != std::string_view::npos ||
      version == "." || version == kCurrentLink) {
    return err("not a version folder name: " + std::string(version));
  }
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec) return err("cannot make " + root.string() + ": " + ec.message());

  // Made inside the root so that the later rename stays on one file system. mkdtemp writes the
  // final name into `pattern`, which is why `partial` is taken from it afterwards.
  std::string pattern = (root / (".partial-" + std::string(version) + "-XXXXXX")).string();
  if (!::mkdtemp(pattern.data())) return err(system_error("cannot make a folder for the package"));
  const fs::path partial = pattern;
  auto discard = [&] {
    std::error_code ignored;
    fs::remove_all(partial, ignored);
  };

  if (auto unpacked = extract_package(package, partial); !unpacked) {
    discard();
    return err(unpacked.error());
  }
  struct stat st {};
  const fs::path program = partial / kProgramFileName;
  // lstat does not follow links, so a symbolic link named like the program is refused even when it
  // leads to an executable.
  if (::lstat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || (st.st_mode & S_IXUSR) == 0) {
    discard();
    return err("the package holds no executable " + std::string(kProgramFileName));
  }

  // A folder of this version from an earlier attempt is replaced; it is never the running one,
  // which is older.
  const fs::path target = root / std::string(version);
  // The error is not looked at here: if files remain, the rename below fails on the non-empty
  // folder and reports it.
  fs::remove_all(target, ec);
  if (::rename(partial.c_str(), target.c_str()) != 0) {
    // The text is built before discard(), whose own system calls may change errno.
    const std::string e = system_error("cannot move the new version into place");
    discard();
    return err(e);
  }
  // symlink(2) fails on a name that exists, so a link left by an interrupted attempt is removed
  // first.
  const fs::path link_tmp = root / (".current-" + std::string(version));
  ::unlink(link_tmp.c_str());
  // The target is the bare version name, resolved from the link's own folder, so it holds if the
  // root is moved.
  if (::symlink(std::string(version).c_str(), link_tmp.c_str()) != 0) {
    return err(system_error("cannot link the new version"));
  }
  // The previous version's folder stays; only the link moves, in one step.
  if (::rename(link_tmp.c_str(), (root / kCurrentLink).c_str()) != 0) {
    const std::string e = system_error("cannot switch to the new version");
    ::unlink(link_tmp.c_str());
    return err(e);
  }
  return target / kProgramFileName;
}

}  // namespace ql::shell
