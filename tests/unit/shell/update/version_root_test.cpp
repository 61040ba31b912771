// The install root's start records and the checks on what the launcher runs.
#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "src/shell/update/version_root.h"
#include "tests/unit/state/state_test_support.h"

namespace ql::shell {
namespace {

namespace fs = std::filesystem;
using state::testing::write_file;

// Passed as the owner to expect, while the files stay this user's: giving a file away with chown
// would need root.
uid_t another_user() { return ::geteuid() + 4242; }

// A record is read only from a small regular file of this user's: anything else counts as one
// failed start, and is never waited on.
TEST(StartRecord, ReadsOnlyASmallRegularFileOfThisUsersAndCountsTheRestAsAFailure) {
  // The fields are good, then the count of failed starts. No record at all means no failure yet,
  // unlike a record that cannot be read, which counts as one.
  const StartRecord never{false, 0}, good{true, 0}, one{false, 1};
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    StartRecord want;
    uid_t owner = ::geteuid();
  };
  // A count too large for an int is held at INT_MAX, so 99999999999 reads as 2147483647, while a
  // negative or missing one reads as 1. The row that is too long starts with a valid record, so
  // its length alone spoils it. Nobody writes to the FIFO, so a plain blocking open would hang the
  // test.
  const std::vector<Case> cases = {
      {"none", [](const fs::path&) {}, never},
      {"good", [](const fs::path& p) { write_file(p, "good\n"); }, good},
      {"failed 1", [](const fs::path& p) { write_file(p, "failed 1\n"); }, one},
      {"the largest count", [](const fs::path& p) { write_file(p, "failed 2147483647\n"); }, {false, INT_MAX}},
      {"a count beyond it", [](const fs::path& p) { write_file(p, "failed 99999999999\n"); }, {false, INT_MAX}},
      {"a negative count", [](const fs::path& p) { write_file(p, "failed -5\n"); }, one},
      {"no count", [](const fs::path& p) { write_file(p, "failed \n"); }, one},
      {"words", [](const fs::path& p) { write_file(p, "fine\n"); }, one},
      {"empty", [](const fs::path& p) { write_file(p, ""); }, one},
      {"too long", [](const fs::path& p) { write_file(p, "good\n" + std::string(100, ' ')); }, one},
      {"a FIFO", [](const fs::path& p) { ::mkfifo(p.c_str(), 0600); }, one},
      {"a folder", [](const fs::path& p) { fs::create_directory(p); }, one},
      {"a link to a good record",
       [](const fs::path& p) {
         // The target is a valid record in the same folder, so only the link can be the cause of
         // the failure.
         write_file(p.parent_path() / "elsewhere", "good\n");
         fs::create_symlink("elsewhere", p);
       },
       one},
      {"another user's", [](const fs::path& p) { write_file(p, "good\n"); }, one, another_user()},
  };
  for (const auto& c : cases) {
    state::testing::TempDir dir;
    // The record's name is .start- and the version, which the reader puts together from the bare
    // "0.1.8" it is given.
    c.make(dir.path() / ".start-0.1.8");
    const Fd root(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    const StartRecord got = read_start_record(root.get(), "0.1.8", c.owner);
    EXPECT_EQ(got.good, c.want.good) << c.name;
    EXPECT_EQ(got.failed, c.want.failed) << c.name;
  }
  // The first call reaches INT_MAX; a second plain increment would overflow a signed int, which is
  // undefined behaviour.
  StartRecord most{false, INT_MAX - 1};
  most.count_failure();
  most.count_failure();
  EXPECT_EQ(most.failed, INT_MAX) << "counts stop at their largest";
  EXPECT_TRUE(most.given_up());
}

// The check the launcher applies to a version and the program to the launcher: every folder from
// the root on and the file, never through a link.
TEST(TrustedProgram, EveryFolderOnTheWayAndTheFileAreThisUsersOwn) {
  // version_ok is the answer expected for the program in the version folder, launcher_ok the one
  // for the launcher beside that folder.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;  // on <root>, holding 0.1.8/quillora and quillora-launcher
    bool version_ok, launcher_ok;
    uid_t owner = ::geteuid();
  };
  // The two answers show how far each check reaches: a writable root spoils both, a writable
  // version folder or program only the version, and a writable launcher only the launcher. Write
  // permission for the group (0775) is refused just as that for everyone is.
  const std::vector<Case> cases = {
      {"as installed", [](const fs::path&) {}, true, true},
      {"for another user", [](const fs::path&) {}, false, false, another_user()},
      {"a root anyone may write", [](const fs::path& r) { ::chmod(r.c_str(), 0777); }, false, false},
      {"a root the group may write", [](const fs::path& r) { ::chmod(r.c_str(), 0775); }, false, false},
      {"a version folder anyone may write", [](const fs::path& r) { ::chmod((r / "0.1.8").c_str(), 0777); }, false, true},
      {"a program anyone may write", [](const fs::path& r) { ::chmod((r / "0.1.8" / "quillora").c_str(), 0777); }, false,
       true},
      {"a launcher anyone may write", [](const fs::path& r) { ::chmod((r / "quillora-launcher").c_str(), 0777); }, true,
       false},
      {"a launcher that is a link",
       [](const fs::path& r) {
         // The file behind the link keeps its owner and mode, so the link itself must be what is
         // refused.
         fs::rename(r / "quillora-launcher", r / "real-launcher");
         fs::create_symlink("real-launcher", r / "quillora-launcher");
       },
       true, false},
      {"a version folder that is a link",
       [](const fs::path& r) {
         fs::rename(r / "0.1.8", r / "real");
         fs::create_directory_symlink("real", r / "0.1.8");
       },
       false, true},
      {"a program that is a FIFO",
       [](const fs::path& r) {
         // mkfifo fails on a path that exists, so the program goes first. Mode 0700 lets nobody
         // else write, which leaves the file type as the only reason to refuse.
         fs::remove(r / "0.1.8" / "quillora");
         ::mkfifo((r / "0.1.8" / "quillora").c_str(), 0700);
       },
       false, true},
  };
  for (const auto& c : cases) {
    state::testing::TempDir dir;
    // The root is a folder inside the temporary one, so the cases can change its mode and leave
    // the temporary folder's alone.
    const fs::path root = dir.path() / "versions";
    for (const fs::path& p : {root / "0.1.8" / "quillora", root / "quillora-launcher"}) {
      // The modes are set with chmod afterwards because those given at creation depend on the
      // umask.
      write_file(p, "#!/bin/sh\n");
      ::chmod(p.c_str(), 0755);
    }
    ::chmod(root.c_str(), 0755);
    ::chmod((root / "0.1.8").c_str(), 0755);
    // Has to come after the modes above, which would otherwise undo what the case changes.
    c.make(root);
    const Fd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The result turns true only when the program was opened. Both checks start from the same open
    // root folder and get names relative to it.
    EXPECT_EQ(static_cast<bool>(open_version_program(root_fd.get(), "0.1.8", c.owner)), c.version_ok) << c.name;
    EXPECT_EQ(static_cast<bool>(open_trusted_program(root_fd.get(), "quillora-launcher", c.owner)), c.launcher_ok) << c.name;
  }
}

}  // namespace
}  // namespace ql::shell
