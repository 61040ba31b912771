// The desktop entries the program writes at every start, read back the way a desktop reads them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "src/platform/own_executable.h"
#include "src/server/url_scheme.h"
#include "src/shell/app/run.h"
#include "unit/state/state_test_support.h"

#if defined(QUILLORA_HAVE_GTK_BACKEND)
#include <gio/gdesktopappinfo.h>
#endif

namespace ql::shell {
namespace {

// Sets an environment variable for the scope and puts back what was there.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

#if defined(QUILLORA_HAVE_GTK_BACKEND)
struct Entry {
  std::string name, icon, categories, executable, commandline;
  int words = 0;  // in the Exec line
  bool shown = false;
};

std::optional<Entry> read_entry(const std::filesystem::path& file) {
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(file.c_str());
  if (!info) return std::nullopt;
  auto text = [](const char* s) { return std::string(s ? s : ""); };
  Entry e;
  e.name = text(g_app_info_get_name(G_APP_INFO(info)));
  char* icon = g_desktop_app_info_get_string(info, "Icon");
  e.icon = text(icon);
  g_free(icon);
  e.categories = text(g_desktop_app_info_get_categories(info));
  e.commandline = text(g_app_info_get_commandline(G_APP_INFO(info)));
  // The program the desktop starts: the Exec line's first word, unquoted.
  gchar** argv = nullptr;
  if (g_shell_parse_argv(e.commandline.c_str(), &e.words, &argv, nullptr) && argv[0]) e.executable = argv[0];
  g_strfreev(argv);
  e.shown = g_app_info_should_show(G_APP_INFO(info)) != FALSE;
  g_object_unref(info);
  return e;
}

// Without a tray the program tells the person to start it again from their apps: the menus
// list an entry of its own, with its name and icon, that starts the program the other entries
// start, a file that is there.
TEST(DesktopEntries, TheMenusListTheProgramWithItsIconAndAnExistingProgram) {
  state::testing::TempDir dir;
  ScopedEnv data("XDG_DATA_HOME", (dir.path() / "data").string());
  ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  ScopedEnv path("PATH", (dir.path() / "no-tools").string());  // no xdg-mime: nothing outside the folder
  ASSERT_TRUE(register_desktop_entries().ok());

  const auto program = platform::launch_program();
  ASSERT_TRUE(program.ok()) << program.error();
  const auto applications = dir.path() / "data/applications";
  const auto menu = read_entry(applications / server::kApplicationEntryFile);
  ASSERT_TRUE(menu) << "the desktop cannot read the application entry";
  EXPECT_TRUE(menu->shown);
  EXPECT_EQ(menu->name, "Quillora");
  EXPECT_EQ(menu->categories, "Education;");
  EXPECT_EQ(menu->executable, program->string());
  EXPECT_EQ(menu->words, 1) << menu->commandline;  // started as it is, without a link
  EXPECT_EQ(::access(menu->executable.c_str(), X_OK), 0) << menu->executable;
  EXPECT_EQ(menu->icon, "com.quillora.desktop");
  const auto icon = dir.path() / "data/icons/hicolor/64x64/apps" / (menu->icon + ".png");
  std::error_code ec;
  EXPECT_GT(std::filesystem::file_size(icon, ec), 0u) << icon << ": " << ec.message();

  // The link handler starts the same program but stays out of the menus.
  const auto link = read_entry(applications / server::kDesktopEntryFile);
  ASSERT_TRUE(link);
  EXPECT_FALSE(link->shown);
  EXPECT_EQ(link->executable, menu->executable);
  EXPECT_EQ(link->icon, menu->icon);
}
#endif

}  // namespace
}  // namespace ql::shell
