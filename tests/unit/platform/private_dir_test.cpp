// The private runtime folder: created 0700, refused when it is a symlink or not a folder.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "src/platform/private_dir.h"

namespace ql::platform {
namespace {

namespace fs = std::filesystem;

// Gives each test a fresh folder of its own, so modes and links left by one test cannot change the
// result of another.
struct PrivateDir : ::testing::Test {
  fs::path root;
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ql-private-XXXXXX").string();
    // mkdtemp writes the final name over the X characters in tmpl, so root can only be taken from
    // tmpl after the call has succeeded.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // The error_code form does not throw on a failed removal, and remove_all deletes a symlink
    // itself without entering its target.
    fs::remove_all(root, ec);
  }
  // Uses lstat so that a link would report its own mode and not its target's. The mask drops the
  // file type but keeps the setuid, setgid and sticky bits, so a comparison with 0700 also fails
  // when one of those is set.
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
};

TEST_F(PrivateDir, CreatesMissingFoldersAndTightensLooseModes) {
  auto dir = root / "cache" / "quillora" / "tmp";
  ASSERT_TRUE(ensure_private_dir(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
  ::chmod(dir.c_str(), 0777);
  // An existing folder with a loose mode is repaired, not refused: 0777 goes back to 0700.
  ASSERT_TRUE(ensure_private_dir(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(PrivateDir, RefusesSymlinksFilesAndRelativePaths) {
  fs::create_directory(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", root / "link");
  std::ofstream(root / "file") << "x";
  // The link leads to a real folder, so this fails only if the link itself is examined and not
  // what it points at.
  EXPECT_FALSE(ensure_private_dir(root / "link"));
  EXPECT_FALSE(ensure_private_dir(root / "file"));
  EXPECT_FALSE(ensure_private_dir("relative/dir"));
}

TEST_F(PrivateDir, WebStorageIsPrivateAndTheCookieDatabaseIsBornPrivate) {
  // What an engine running under umask 022 leaves behind, and a folder of someone's choosing
  // that a link points at.
  const fs::path data = root / "data" / "app" / "webkit";
  const fs::path cache = root / "cache" / "app" / "webkit";
  fs::create_directories(data / "localstorage");
  fs::create_directories(cache);
  fs::create_directories(root / "outside");
  std::ofstream(data / "localstorage" / "site.sqlite") << "x";
  std::ofstream(data / "cookies.sqlite-journal") << "x";
  std::ofstream(root / "outside" / "shared.txt") << "x";
  fs::create_directory_symlink(root / "outside", data / "link");
  // The modes are set with chmod because those given at creation depend on the umask of the test
  // run.
  for (const fs::path& p : {data.parent_path(), data, data / "localstorage", cache.parent_path(), cache}) {
    ::chmod(p.c_str(), 0755);
  }
  for (const fs::path& p : {data / "localstorage" / "site.sqlite", data / "cookies.sqlite-journal"}) ::chmod(p.c_str(), 0644);
  ::chmod((root / "outside").c_str(), 0755);
  ::chmod((root / "outside" / "shared.txt").c_str(), 0644);

  // The cookie database does not exist yet at this call, but its journal does, so one call covers
  // both creating and tightening.
  prepare_web_storage(data, cache, data / "cookies.sqlite");

  struct Want {
    fs::path path;
    unsigned mode;
  };
  // The parents of both webkit folders are tightened too. The last two rows keep 0755 and 0644,
  // which shows that the walk does not go through data/link into the outside folder.
  for (const Want& w : std::initializer_list<Want>{
           {data.parent_path(), 0700}, {data, 0700}, {data / "localstorage", 0700},
           {cache.parent_path(), 0700}, {cache, 0700},
           {data / "localstorage" / "site.sqlite", 0600}, {data / "cookies.sqlite-journal", 0600},
           {data / "cookies.sqlite", 0600},
           {root / "outside", 0755}, {root / "outside" / "shared.txt", 0644}}) {
    EXPECT_EQ(mode_of(w.path), w.mode) << w.path;
  }
  // The new database must be empty, since SQLite takes a file of zero length as a new database.
  EXPECT_EQ(fs::file_size(data / "cookies.sqlite"), 0u);

  // An existing cookie database keeps its contents and only loses its loose mode.
  std::ofstream(data / "cookies.sqlite") << "SQLite format 3";
  ::chmod((data / "cookies.sqlite").c_str(), 0644);
  prepare_web_storage(data, cache, data / "cookies.sqlite");
  EXPECT_EQ(mode_of(data / "cookies.sqlite"), 0600u);
  // "SQLite format 3" is 15 characters long, so this size shows that the file was not truncated.
  EXPECT_EQ(fs::file_size(data / "cookies.sqlite"), 15u);
}

TEST_F(PrivateDir, FollowsTheRuntimeThenCacheThenHomeOrder) {
  struct Env {
    const char* runtime;
    const char* cache;
    const char* home;
    const char* expect;  // relative to root; nullptr = error
  };
  // An empty variable counts as unset: the last row gives the same folder as the one with both
  // variables missing. Only the runtime folder gets no tmp below quillora.
  const Env cases[] = {
      {"run", "cache", "home", "run/quillora"},
      {nullptr, "cache", "home", "cache/quillora/tmp"},
      {nullptr, nullptr, "home", "home/.cache/quillora/tmp"},
      {"", "", "home", "home/.cache/quillora/tmp"},
  };
  // Three states are needed: null removes the variable, an empty text sets it to empty, and
  // anything else becomes a path under root. Joining root with an empty text would give a path
  // that is not empty.
  auto set = [&](const char* name, const char* v) {
    if (!v) {
      ::unsetenv(name);
    } else if (!*v) {
      ::setenv(name, "", 1);
    } else {
      ::setenv(name, (root / v).c_str(), 1);
    }
  };
  // The values are copied because a later setenv may invalidate what getenv returned, and had
  // keeps an unset variable apart from an empty one when they are put back.
  std::string saved[3];
  const char* names[3] = {"XDG_RUNTIME_DIR", "XDG_CACHE_HOME", "HOME"};
  bool had[3];
  for (int i = 0; i < 3; ++i) {
    const char* v = std::getenv(names[i]);
    had[i] = v != nullptr;
    if (v) saved[i] = v;
  }
  for (const auto& c : cases) {
    fs::create_directories(root / "run");
    set("XDG_RUNTIME_DIR", c.runtime);
    set("XDG_CACHE_HOME", c.cache);
    set("HOME", c.home);
    auto r = private_runtime_dir();
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, root / c.expect);
    EXPECT_EQ(mode_of(*r), 0700u);
  }
  for (int i = 0; i < 3; ++i) {
    if (had[i]) {
      ::setenv(names[i], saved[i].c_str(), 1);
    } else {
      ::unsetenv(names[i]);
    }
  }
}

}  // namespace
}  // namespace ql::platform
