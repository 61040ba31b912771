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

struct PrivateDir : ::testing::Test {
  fs::path root;
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "ql-private-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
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
  ASSERT_TRUE(ensure_private_dir(dir));
  EXPECT_EQ(mode_of(dir), 0700u);
}

TEST_F(PrivateDir, RefusesSymlinksFilesAndRelativePaths) {
  fs::create_directory(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", root / "link");
  std::ofstream(root / "file") << "x";
  EXPECT_FALSE(ensure_private_dir(root / "link"));
  EXPECT_FALSE(ensure_private_dir(root / "file"));
  EXPECT_FALSE(ensure_private_dir("relative/dir"));
}

TEST_F(PrivateDir, FollowsTheRuntimeThenCacheThenHomeOrder) {
  struct Env {
    const char* runtime;
    const char* cache;
    const char* home;
    const char* expect;  // relative to root; nullptr = error
  };
  const Env cases[] = {
      {"run", "cache", "home", "run/quillora"},
      {nullptr, "cache", "home", "cache/quillora/tmp"},
      {nullptr, nullptr, "home", "home/.cache/quillora/tmp"},
      {"", "", "home", "home/.cache/quillora/tmp"},
  };
  auto set = [&](const char* name, const char* v) {
    if (!v) {
      ::unsetenv(name);
    } else if (!*v) {
      ::setenv(name, "", 1);
    } else {
      ::setenv(name, (root / v).c_str(), 1);
    }
  };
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
