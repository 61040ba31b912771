/*
 * Registers the program as the desktop's handler for its own link scheme. It builds two desktop
 * entries from the program's path, one for links and one for the menus, and writes them with an
 * optional icon below the data directory. It then asks xdg-mime to make the link entry the default
 * and, when that fails, edits mimeapps.list itself. Nothing is kept between calls, and each failed
 * file write ends the registration with its error, leaving the files written before it in place.
 */
#include "src/server/url_scheme.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>
#include <utility>

#include "core/text/desktop_exec.h"
#include "core/text/utf8.h"

extern char** environ;

namespace ql::server {

namespace {

// One quoted Exec argument as it must appear in the file: quoted by the Exec rules, then the
// file's own string escaping.
std::string quoted_exec_argument(std::string_view arg) { return text::desktop_string_escape(text::exec_quote(arg)); }

bool has_control_char(std::string_view text) {
  // Unsigned, so the bytes of multi-byte UTF-8 characters (0x80 and up) do not turn negative and
  // count as below 0x20.
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

// Writes through "<name>.tmp" and a rename, so a reader never sees half a file.
Result<void> write_file_replacing(const std::filesystem::path& target, std::string_view text) {
  std::error_code ec;
  std::filesystem::create_directories(target.parent_path(), ec);
  if (ec) return err("cannot create " + target.parent_path().string() + ": " + ec.message());
  // The temporary file lies in the target's own directory, so the rename stays within one file
  // system and replaces the target in one step.
  std::filesystem::path tmp = target;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Flushed before the check, because a full disk may only show once the buffered bytes are
    // written out. The enclosing block then closes the file before it is renamed.
    out.flush();
    if (!out) {
      std::filesystem::remove(tmp, ec);
      return err("cannot write " + tmp.string());
    }
  }
  std::filesystem::permissions(tmp, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                        std::filesystem::perms::group_read | std::filesystem::perms::others_read,
                               ec);
  std::filesystem::rename(tmp, target, ec);
  if (ec) {
    // A separate code, so the clean-up does not overwrite the rename's error before it is
    // reported.
    std::error_code ignored;
    std::filesystem::remove(tmp, ignored);
    return err("cannot replace " + target.string() + ": " + ec.message());
  }
  return {};
}

// Runs a program found through PATH, with its standard streams on /dev/null, and blocks until it
// ends. True only for a normal exit with status 0: an empty command, a failed start or death by a
// signal all give false.
bool run_program(const std::vector<std::string>& args) {
  if (args.empty()) return false;
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  // The pointers refer to the strings in `args`, which must outlive the spawn. The cast only meets
  // the signature of posix_spawnp, which does not write to them.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  for (int fd : {0, 1, 2}) {
    (void)posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  }
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    // A signal handled during the wait interrupts it without the child having ended, so the wait
    // is repeated.
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// An unset, empty or relative variable is passed over in favour of the directory below HOME; only
// an absolute path is taken.
std::filesystem::path xdg_dir(const char* variable, const char* below_home) {
  if (const char* v = std::getenv(variable); v != nullptr && v[0] == '/') return v;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "") / below_home;
}

std::string_view trim_ascii(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// The program's path as the Exec line's first argument, refused where it cannot stand there.
Result<std::string> exec_program(const std::filesystem::path& exe) {
  const std::string path = exe.string();
  if (!exe.is_absolute()) return err("the program's path is not absolute: " + path);
  if (has_control_char(path) || !text::is_valid_utf8(path)) return err("the program's path cannot go into a desktop entry");
  return quoted_exec_argument(path);
}

}  // namespace

// The entry that opens links: %u is where the launcher puts the clicked address, and NoDisplay
// keeps it out of the menus, where the application entry stands instead.
Result<std::string> desktop_entry_text(const std::filesystem::path& exe) {
  auto program = exec_program(exe);
  if (!program) return err(program.error());
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quillora\n"
         "Exec=" + *program + " %u\n"
         "Icon=" + std::string(kIconName) + "\n"
         "NoDisplay=true\n"
         "Terminal=false\n"
         "Categories=Education;\n"
         "MimeType=" + std::string(kSchemeMimeType) + ";\n";
}

Result<std::string> application_entry_text(const std::filesystem::path& exe) {
  auto program = exec_program(exe);
  if (!program) return err(program.error());
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Quillora\n"
         "Exec=" + *program + "\n"
         "Icon=" + std::string(kIconName) + "\n"
         "Terminal=false\n"
         "Categories=Education;\n";
}

// Returns the list with this scheme's default set to the link entry and all other lines kept in
// order. With K for the scheme's type, the lines "[Default Applications]", "a=b", "K=old" become
// "[Default Applications]", "K=new", "a=b". Running it on its own result changes nothing.
std::string with_scheme_default(std::string_view mimeapps_text) {
  const std::string entry = std::string(kSchemeMimeType) + "=" + std::string(kDesktopEntryFile);
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < mimeapps_text.size();) {
    std::size_t end = mimeapps_text.find('\n', pos);
    if (end == std::string_view::npos) end = mimeapps_text.size();
    lines.push_back(mimeapps_text.substr(pos, end - pos));
    // A final newline yields no extra empty line, and a last line without one gains it on output.
    pos = end + 1;
  }

  std::string out;
  bool in_defaults = false;
  bool written = false;
  for (std::string_view line : lines) {
    const std::string_view t = trim_ascii(line);
    if (t.starts_with("[")) in_defaults = t == "[Default Applications]";
    if (in_defaults && !t.starts_with("[")) {
      // Drops the scheme's old default, since the new one goes directly below the section's
      // header. The same key in another section, such as added associations, is kept.
      const std::size_t eq = t.find('=');
      if (eq != std::string_view::npos && trim_ascii(t.substr(0, eq)) == kSchemeMimeType) continue;
    }
    out.append(line);
    out += '\n';
    if (in_defaults && t.starts_with("[") && !written) {
      out += entry;
      out += '\n';
      written = true;
    }
  }
  if (!written) {
    // A blank line sets the new section off from the text before it; an empty list gets none.
    if (!out.empty() && !out.ends_with("\n\n")) out += '\n';
    out += "[Default Applications]\n" + entry + "\n";
  }
  return out;
}

// Both texts are built before anything is written, so a path that cannot stand in an Exec line
// leaves the disk untouched. Repeated calls rewrite the same files.
Result<void> register_url_scheme(const SchemeRegistration& registration) {
  auto text = desktop_entry_text(registration.exe);
  if (!text) return err(text.error());
  auto application = application_entry_text(registration.exe);
  if (!application) return err(application.error());
  if (!registration.icon_png.empty()) {
    const std::string_view png(reinterpret_cast<const char*>(registration.icon_png.data()), registration.icon_png.size());
    const auto icon = registration.data_home / kIconFolder / (std::string(kIconName) + ".png");
    if (auto written = write_file_replacing(icon, png); !written) return written;
  }
  // The menus' entry first: once the link's entry names a program, both do.
  const std::pair<std::string_view, const std::string*> entries[] = {{kApplicationEntryFile, &*application},
                                                                     {kDesktopEntryFile, &*text}};
  for (const auto& [file, body] : entries) {
    if (auto written = write_file_replacing(registration.data_home / "applications" / file, *body); !written) {
      return written;
    }
  }

  const std::vector<std::string> command = {"xdg-mime", "default", std::string(kDesktopEntryFile),
                                            std::string(kSchemeMimeType)};
  // A given `run` stands in for starting the process. Either way the entries are already on disk
  // when the default names one of them.
  const bool set_by_tool = registration.run ? registration.run(command) : run_program(command);
  if (set_by_tool) return {};

  const std::filesystem::path list = registration.config_home / "mimeapps.list";
  std::string current;
  {
    // A list that does not exist yet counts as empty and is created with just the default section.
    std::ifstream in(list, std::ios::binary);
    if (in) current.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return write_file_replacing(list, with_scheme_default(current));
}

Result<void> register_url_scheme_for_user(const std::filesystem::path& exe, std::span<const unsigned char> icon_png) {
  // The empty last member leaves `run` unset, so xdg-mime is really started.
  return register_url_scheme(SchemeRegistration{exe, xdg_dir("XDG_DATA_HOME", ".local/share"),
                                                xdg_dir("XDG_CONFIG_HOME", ".config"), icon_png, {}});
}

}  // namespace ql::server
