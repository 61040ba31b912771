#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "core/json/file.h"

// Every fsync of this test program passes through here, so a test can see what was flushed and
// in which state the files were at that moment; the call itself goes on to the kernel.
namespace fsync_watch {
std::mutex mu;
std::function<void(const std::string& path)> on_fsync;
}  // namespace fsync_watch

extern "C" int fsync(int fd) {
  {
    std::lock_guard lock(fsync_watch::mu);
    if (fsync_watch::on_fsync) {
      char path[PATH_MAX] = {0};
      const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof path - 1);
      fsync_watch::on_fsync(n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string());
    }
  }
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

namespace ql::json {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ql-json-file-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }

  fs::path dir_;
};

TEST(TmpName, ExtensionReplacedByTmp) {
  EXPECT_EQ(tmp_path_for("/d/settings.json"), fs::path("/d/settings.tmp"));
  EXPECT_EQ(tmp_path_for("/d/index.json"), fs::path("/d/index.tmp"));
  EXPECT_EQ(tmp_path_for("/d/feed-cache.json"), fs::path("/d/feed-cache.tmp"));
  EXPECT_EQ(tmp_path_for("/d/noext"), fs::path("/d/noext.tmp"));
}

TEST_F(AtomicFile, WritesPrivateFileAndLeavesNoTemporary) {
  const fs::path target = dir_ / "settings.json";
  {
    std::ofstream(target) << "old";
  }
  // A leftover world-readable temporary must not pass its mode on.
  {
    std::ofstream(dir_ / "settings.tmp") << "stale stale stale";
  }
  ASSERT_EQ(::chmod((dir_ / "settings.tmp").c_str(), 0644), 0);
  auto r = write_file_atomic(target, "{\n  \"a\": 1\n}");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(slurp(target), "{\n  \"a\": 1\n}");
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_FALSE(fs::exists(dir_ / "settings.tmp"));

  ASSERT_TRUE(write_file_atomic(target, "").ok());
  EXPECT_EQ(slurp(target), "");
}

TEST_F(AtomicFile, NewBytesAreOnTheDiskBeforeTheRenameAndTheRenameAfter) {
  // What a power loss can leave depends on the order: file bytes flushed while the old target
  // is still in place, then the rename, then the folder flushed holding the new name.
  const fs::path target = fs::canonical(dir_) / "scheduler.json";
  const fs::path tmp = fs::canonical(dir_) / "scheduler.tmp";
  {
    std::ofstream(target) << "old";
  }
  struct Seen {
    std::string path;
    std::string target_text;
    std::string tmp_text;  // "-" when there is no temporary file
  };
  std::vector<Seen> seen;
  {
    std::lock_guard lock(fsync_watch::mu);
    fsync_watch::on_fsync = [&](const std::string& path) {
      seen.push_back({path, slurp(target), fs::exists(tmp) ? slurp(tmp) : "-"});
    };
  }
  const auto written = write_file_atomic(target, "new bytes");
  {
    std::lock_guard lock(fsync_watch::mu);
    fsync_watch::on_fsync = nullptr;
  }
  ASSERT_TRUE(written.ok()) << written.error();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].path, tmp.string());
  EXPECT_EQ(seen[0].tmp_text, "new bytes");
  EXPECT_EQ(seen[0].target_text, "old");
  EXPECT_EQ(seen[1].path, fs::canonical(dir_).string());
  EXPECT_EQ(seen[1].target_text, "new bytes");
  EXPECT_EQ(seen[1].tmp_text, "-");
}

TEST_F(AtomicFile, MissingFolderIsReported) {
  auto r = write_file_atomic(dir_ / "nope" / "x.json", "{}");
  ASSERT_FALSE(r.ok());
  EXPECT_NE(r.error().find("x.tmp"), std::string::npos) << r.error();
  EXPECT_FALSE(fs::exists(dir_ / "nope"));
}

TEST_F(AtomicFile, FailedRenameLeavesTargetAndRemovesTemporary) {
  // A target that is a non-empty folder cannot be replaced by a file.
  const fs::path target = dir_ / "history.json";
  fs::create_directory(target);
  {
    std::ofstream(target / "keep") << "k";
  }
  auto r = write_file_atomic(target, "{}");
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(slurp(target / "keep"), "k");
  EXPECT_FALSE(fs::exists(dir_ / "history.tmp"));
}

TEST_F(AtomicFile, SymlinkAtTemporaryNameIsNotFollowed) {
  const fs::path target = dir_ / "install.json";
  const fs::path victim = dir_ / "victim";
  {
    std::ofstream(victim) << "precious";
  }
  {
    std::ofstream(target) << "before";
  }
  fs::create_symlink(victim, dir_ / "install.tmp");
  auto r = write_file_atomic(target, "{}");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(slurp(target), "before");
}

}  // namespace
}  // namespace ql::json
