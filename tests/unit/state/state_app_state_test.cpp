// The state record's start values, the account generation, the folder resolution with its
// private fallback, and the shell services' navigation helpers.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <optional>
#include <thread>
#include <vector>

#include "src/state/app_state.h"
#include "src/state/folders.h"
#include "unit/state/fake_shell_services.h"
#include "unit/state/state_test_support.h"

namespace ql::state {
namespace {

using testing::TempDir;

TEST(StateAppState, StartValues) {
  AppState state("/data", nullptr);
  EXPECT_EQ(state.data_dir(), std::filesystem::path("/data"));
  EXPECT_EQ(state.client(), nullptr);
  EXPECT_EQ(state.net.copy(), NetStatus{});
  EXPECT_TRUE(state.net.copy().online);
  EXPECT_FALSE(state.net.copy().syncing);
  EXPECT_EQ(state.settings.copy(), default_settings());
  EXPECT_EQ(state.device_token.copy(), std::nullopt);
  EXPECT_EQ(state.demo_role.copy(), std::nullopt);
  EXPECT_EQ(state.demo_history_items.copy(), std::nullopt);
  EXPECT_FALSE(state.pair_after_sign_in.copy());
  EXPECT_FALSE(state.live_page_open.copy());
  EXPECT_FALSE(state.devices_cache.copy().has_value());
  // The count starts at zero, so in the tests below a generation equals the number of
  // start_new_account calls made so far.
  EXPECT_EQ(state.account_generation(), 0u);
  // A fresh wake-up signal has no permit.
  EXPECT_FALSE(state.wake_poller.clear());
}

// Walks one account through pairing, rotation and sign-out, with generations 0, 1 and 2. A
// rotation passes back the generation it read, and the write is taken only while that number is
// still current.
TEST(StateAppState, NewAccountBumpsTheGenerationAndStaleRotationsAreDropped) {
  AppState state("/data", nullptr);
  auto before = current_token(state);
  EXPECT_EQ(before.token, std::nullopt);

  const auto paired = start_new_account(state, std::string("qld_first"));
  // The call returns the new generation, so the caller can hand it to a later rotation without
  // reading the state again.
  EXPECT_EQ(paired, before.generation + 1);
  EXPECT_EQ(current_token(state).token, "qld_first");

  // A rotation that started before the pairing belongs to the old account.
  EXPECT_FALSE(replace_token_if_current(state, before.generation, "qld_stale"));
  // A refused rotation must leave the stored token alone as well as return false.
  EXPECT_EQ(current_token(state).token, "qld_first");
  // One that started after it is kept.
  EXPECT_TRUE(replace_token_if_current(state, paired, "qld_rotated"));
  EXPECT_EQ(current_token(state).token, "qld_rotated");

  const auto signed_out = start_new_account(state, std::nullopt);
  // The successful rotation above did not count as a new account: the sign-out gives paired + 1,
  // not paired + 2. If rotations moved the generation, two rotations in a row would refuse each
  // other.
  EXPECT_EQ(signed_out, paired + 1);
  EXPECT_FALSE(state.is_current_generation(paired));
  EXPECT_FALSE(replace_token_if_current(state, paired, "qld_late"));
  // The late answer for the old account must not bring a token back after sign-out.
  EXPECT_EQ(current_token(state).token, std::nullopt);
}

// A rotation racing sign-outs: whatever the interleaving, a token written by a rotation always
// belongs to the generation the rotation read, never to a later account.
TEST(StateAppState, TokenAndGenerationStayConsistentUnderThreads) {
  AppState state("/data", nullptr);
  std::atomic<bool> stop{false};
  std::thread signer([&] {
    // Each pass clears the token and moves the generation on by one, so a rotation in the other
    // thread can go stale between its read and its write.
    for (int i = 0; i < 2000; ++i) start_new_account(state, std::nullopt);
    stop = true;
  });
  // The signer may finish before this loop gets a turn, so the body can run zero times. The checks
  // after the join hold in that case too.
  while (!stop) {
    auto seen = current_token(state);
    // The token's text carries the generation it was made for, which makes a token stored under
    // another generation visible by comparison.
    std::string token = "qld_" + std::to_string(seen.generation);
    // A false result means a sign-out came between the read and the write, which is a correct
    // outcome with nothing to check.
    if (replace_token_if_current(state, seen.generation, token)) {
      auto now = current_token(state);
      // Either still this generation with this token, or a sign-out came in between.
      if (now.generation == seen.generation) {
        EXPECT_EQ(now.token, token);
      }
    }
  }
  // The join comes before the final reads so that no sign-out can still change the state. A
  // std::thread destroyed while joinable would also end the process.
  signer.join();
  EXPECT_EQ(state.account_generation(), 2000u);
  auto last = current_token(state);
  // The token is present only if a rotation got in after the last sign-out, and then it must read
  // qld_2000. Otherwise the last sign-out left it empty.
  if (last.token) {
    EXPECT_EQ(*last.token, "qld_" + std::to_string(last.generation));
  }
}

// ---- folders

class TestFolders : public platform::Folders {
 public:
  std::optional<std::filesystem::path> data_dir() override { return data; }
  std::optional<std::filesystem::path> log_dir() override { return logs; }
  std::optional<std::filesystem::path> downloads_dir() override { return std::nullopt; }
  std::optional<std::filesystem::path> documents_dir() override { return std::nullopt; }
  std::optional<std::filesystem::path> home_dir() override { return std::nullopt; }
  // This folder reports failure as an error rather than an empty optional, so an unset member is
  // turned into one here.
  Result<std::filesystem::path> runtime_dir() override {
    if (!runtime) return err("no runtime folder");
    return *runtime;
  }
  std::optional<std::filesystem::path> data, logs, runtime;
};

// Uses lstat so that a symbolic link is looked at itself, not its target. The mask drops the file
// type and keeps the permission and special bits, so the result compares directly with 0700.
unsigned mode_of(const std::filesystem::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0);
  return st.st_mode & 07777;
}

TEST(StateFolders, XdgFoldersWhenResolvedElseThePrivateRuntimeFolder) {
  TempDir root;
  TestFolders f;
  f.data = root.path() / "xdg-data" / "com.quillora.desktop";
  f.logs = root.path() / "xdg-state" / "com.quillora.desktop" / "logs";
  f.runtime = root.path() / "run" / "quillora";
  // Only the runtime folder is made. The data and log folders exist as paths alone, and the first
  // half checks just the paths returned.
  std::filesystem::create_directories(*f.runtime);

  auto data = resolve_data_dir(f);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(*data, *f.data);
  EXPECT_EQ(resolve_log_dir(f, *data), *f.logs);

  f.data.reset();
  f.logs.reset();
  data = resolve_data_dir(f);
  ASSERT_TRUE(data) << data.error();
  EXPECT_EQ(*data, *f.runtime / "Quillora");
  EXPECT_TRUE(std::filesystem::is_directory(*data));
  EXPECT_EQ(mode_of(*data), 0700u);
  EXPECT_EQ(resolve_log_dir(f, *data), *f.runtime / "Quillora" / "logs");
}

TEST(StateFolders, FallbackIsRefusedWhenPlantedOrUnavailable) {
  TempDir root;
  TestFolders f;
  f.runtime = root.path() / "run";
  std::filesystem::create_directories(*f.runtime);
  std::filesystem::create_directories(root.path() / "elsewhere");
  // The link leads to a real folder, so a check that followed links would accept it. The refusal
  // has to come from looking at the entry itself.
  std::filesystem::create_directory_symlink(root.path() / "elsewhere", *f.runtime / "Quillora");
  EXPECT_FALSE(resolve_data_dir(f));

  // Now neither the data folder nor the runtime folder resolves, so there is nothing to fall back
  // to and the result is an error.
  f.runtime.reset();
  EXPECT_FALSE(resolve_data_dir(f));
}

TEST(StateFolders, FallbackOwnedBySomeoneElseIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a folder to another user";
  TempDir root;
  TestFolders f;
  f.runtime = root.path() / "run";
  std::filesystem::create_directories(*f.runtime / "Quillora");
  // The folder is a real one at the right path, handed to a user other than the one running the
  // test.
  ASSERT_EQ(::lchown((*f.runtime / "Quillora").c_str(), 65534, 65534), 0);
  EXPECT_FALSE(resolve_data_dir(f));
}

// ---- shell services

TEST(StateShellServices, NavigationHelpersAndPostedJobs) {
  testing::FakeShellServices shell;
  ASSERT_TRUE(shell.post_main([&] { go_home_welcome(shell); }));
  ASSERT_TRUE(shell.post_main([&] { show_pairing_error(shell, "expired"); }));
  EXPECT_TRUE(shell.calls().empty());  // nothing runs before the loop does
  // The return value is the number of jobs run, and the calls below come out in the order they
  // were posted.
  EXPECT_EQ(shell.run_posted(), 2);
  EXPECT_EQ(shell.calls(), (std::vector<std::string>{"navigate /home?welcome=1", "navigate /signin?error=expired"}));
  shell.loop_gone = true;
  EXPECT_FALSE(shell.post_main([] {}));
  // The refused job was not queued, and the two that ran earlier are not run again.
  EXPECT_EQ(shell.run_posted(), 0);
}

}  // namespace
}  // namespace ql::state
