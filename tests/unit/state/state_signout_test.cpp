// Local sign-out on a temporary data folder with a fake credential store: everything about
// the account is forgotten in memory, on disk and in the store; the settings, the install
// identifier and the rest of the state survive; the ring window closes on the main thread;
// the new account generation turns work begun for the old account away.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/time/rfc3339.h"
#include "src/state/app_state.h"
#include "src/state/credentials.h"
#include "src/state/feed_cache_file.h"
#include "src/state/history_files.h"
#include "src/state/install.h"
#include "src/state/settings.h"
#include "src/state/sign_out.h"
#include "src/state/snapshot.h"
#include "unit/state/fake_shell_services.h"
#include "unit/state/state_test_support.h"

namespace ql::state {
namespace {

using platform::SecretLookup;
using testing::FakeShellServices;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Runs a sign-out against an AppState filled with account data and checks what is left in memory,
// on disk, in the credential store and in the calls made to the shell. The fixture's fill() gives
// the state recognisable values, local_sign_out clears the account's share, and the tests compare
// each place with what should remain. Events are emitted directly, while closing the ring window
// is posted and happens when run_posted() is called. Later tests break the store and the disk,
// replay an answer meant for the old account, and run sign-outs beside snapshots on several
// threads.
time::Instant at(std::string_view text) { return *time::parse_rfc3339(text); }

constexpr const char* kInstallId = "lin-abcdefghijklmnopqrstuvwxyz12";

// Has a value in the fields that sign-out resets as well as in those it keeps. The install
// identifier, min_version and disabled_until must come through unchanged, so tests build their
// expected record from this one and edit the rest.
Install paired_install() {
  Install i;
  i.install_id = kInstallId;
  i.paired = true;
  i.device_name = "Linux PC (desk)";
  i.device_id = "dev-9";
  i.academy_name = "Crescent";
  i.paired_at = at("2025-03-01T08:00:00Z");
  i.status = "ok";
  i.min_version = "0.2.0";
  i.disabled_until = at("2025-04-01T00:00:00Z");
  return i;
}

// Each test gets a fresh folder, state and fake shell, so nothing stored or recorded by one test
// reaches the next.
class StateSignOut : public ::testing::Test {
 protected:
  StateSignOut() : state_(dir_.path(), nullptr) {}

  // A paired installation with something in every member the sign-out clears or keeps.
  void fill() {
    state_.install.set(paired_install());
    state_.device_token.set("qld_secret");
    (void)shell_.store.set(device_token_account(kInstallId), "qld_secret");
    (void)shell_.store.set(offline_key_account(kInstallId), "key");
    (void)shell_.store.set("device-token:lin-someone-else", "keep");

    FeedCache cache;
    cache.feed = feed::Feed{};
    cache.feed->user.role = "student";
    cache.etag = "e";
    cache.offset_ms = 42;
    cache.ext_include = "schedule";
    state_.feed_cache.set(cache);
    state_.devices_cache.set(ListCache{nlohmann::json::array(), "d"});
    state_.doubts_cache.set(ListCache{nlohmann::json::array(), "q"});
    state_.doubt_media_cache.set({DoubtMediaEntry{"k", "image/png", {1, 2}}});
    state_.seen_doubts.set({"a", "b"});
    history::Item item;
    item.key = "c1-20250301T1000Z";
    state_.history.set({item});
    offline::Entry entry;
    entry.id = "0123456789abcdef0123456789abcdef";
    state_.offline_entries.set({entry});
    write_file(dir_.path() / "offline" / "index.json", "{}");
    // A content file lies next to the index so that the test can tell removal of the whole offline
    // folder from removal of index.json alone.
    write_file(dir_.path() / "offline" / (entry.id + ".bin"), "sealed");
    Scheduler s;
    s.fired["k"] = 5;
    s.ringing_call = 3;
    s.alerts_primed = true;
    state_.scheduler.set(s);
    state_.current_ring.set(ring::RingPayload{});

    // Kept as they are.
    Settings settings;
    settings.lang = "ur";
    state_.settings.set(settings);
    write_file(dir_.path() / "settings.json", settings_to_text(settings));
    state_.demo_role.set("parent");
    state_.demo_history_items.set(std::vector<history::Item>{item, item});
    state_.net.set(NetStatus{"timeout", false, false});
    state_.pending_sign_in.set(PendingSignIn{"v", std::chrono::seconds(3)});
    ring::RingPayload emergency;
    emergency.type = "emergency";
    state_.current_emergency.set(emergency);
  }

  // The folder is declared before the state because the constructor passes its path on, and
  // members are built in this order. They are destroyed in reverse, so the state is gone before
  // its folder is.
  TempDir dir_;
  AppState state_;
  FakeShellServices shell_;
};

TEST_F(StateSignOut, ForgetsTheAccountEverywhereAndKeepsTheRest) {
  fill();
  // Read before the sign-out, because the check is that the number rises by exactly one.
  const auto generation = state_.account_generation();
  local_sign_out(state_, shell_, kSignedOutByServer);

  // Credential store: this installation's two entries are gone, nothing else.
  EXPECT_EQ(shell_.store.get(device_token_account(kInstallId)).status, SecretLookup::Status::NoEntry);
  EXPECT_EQ(shell_.store.get(offline_key_account(kInstallId)).status, SecretLookup::Status::NoEntry);
  // The entry of another installation shares the "device-token:" prefix. Its survival shows that
  // entries are deleted by exact account name and not by prefix.
  EXPECT_EQ(shell_.store.get("device-token:lin-someone-else").secret, "keep");

  // Memory.
  EXPECT_EQ(state_.device_token.copy(), std::nullopt);
  EXPECT_EQ(state_.account_generation(), generation + 1);
  EXPECT_EQ(state_.feed_cache.copy(), FeedCache{});
  EXPECT_FALSE(state_.devices_cache.copy().has_value());
  EXPECT_FALSE(state_.doubts_cache.copy().has_value());
  EXPECT_TRUE(state_.doubt_media_cache.copy().empty());
  EXPECT_TRUE(state_.seen_doubts.copy().empty());
  EXPECT_TRUE(state_.history.copy().empty());
  EXPECT_TRUE(state_.offline_entries.copy().empty());
  EXPECT_EQ(state_.scheduler.copy(), Scheduler{});
  // Starting from the full record and undoing single fields also checks the fields not named here:
  // a sign-out that reset install_id or min_version would fail the comparison.
  Install expected = paired_install();
  expected.paired = false;
  expected.device_name.clear();
  expected.device_id.clear();
  expected.academy_name.clear();
  expected.paired_at.reset();
  expected.status = "signed_out";
  EXPECT_EQ(state_.install.copy(), expected);

  // Disk.
  EXPECT_EQ(read_file(dir_.path() / "feed-cache.json"), feed_cache_to_text(FeedCache{}));
  EXPECT_EQ(read_file(dir_.path() / "history.json"), history_to_text({}));
  EXPECT_EQ(read_file(dir_.path() / "scheduler.json"), scheduler_to_text(Scheduler{}));
  EXPECT_EQ(read_file(dir_.path() / "install.json"), install_to_text(expected));
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "offline"));

  // Survivors.
  Settings settings;
  settings.lang = "ur";
  EXPECT_EQ(state_.settings.copy(), settings);
  EXPECT_EQ(read_file(dir_.path() / "settings.json"), settings_to_text(settings));
  EXPECT_EQ(state_.demo_role.copy(), "parent");
  EXPECT_EQ(state_.demo_history_items.copy()->size(), 2u);
  EXPECT_EQ(state_.net.copy(), (NetStatus{"timeout", false, false}));
  EXPECT_TRUE(state_.pending_sign_in.copy().has_value());
  EXPECT_EQ(state_.current_emergency.copy()->type, "emergency");

  // The interface hears the unpaired state at once; the ring window closes on the main thread.
  ASSERT_EQ(shell_.events.size(), 1u);
  const nlohmann::json& snap = shell_.events[0].payload;
  EXPECT_EQ(shell_.events[0].name, "ql://state");
  EXPECT_EQ(snap["paired"], false);
  EXPECT_EQ(snap["status"], "signed_out");
  EXPECT_EQ(snap["feed"], nullptr);
  EXPECT_EQ(snap["offlineCount"], 0);
  EXPECT_EQ(snap["device"]["name"], "");
  // The ring window's close must not have happened yet at this point. It appears once run_posted()
  // runs the single waiting task, which stands in for the main thread's turn.
  EXPECT_EQ(shell_.calls(), std::vector<std::string>{"emit ql://state"});
  EXPECT_EQ(shell_.run_posted(), 1);
  EXPECT_EQ(shell_.calls(), (std::vector<std::string>{"emit ql://state", "close_ring"}));
}

TEST_F(StateSignOut, ByTheUserLeavesStatusOk) {
  fill();
  local_sign_out(state_, shell_, kSignOutByUser);
  // The reason passed in decides the status: the user's own sign-out leaves "ok", while one by the
  // server leaves "signed_out". The installation is unpaired in both cases.
  EXPECT_EQ(state_.install.copy().status, "ok");
  EXPECT_FALSE(state_.install.copy().paired);
}

TEST_F(StateSignOut, WithNothingStoredStillWritesTheFourFilesAndEmits) {
  // The install identifier is set because the credential store's account names are built from it;
  // all other state keeps its initial values.
  state_.install.with([](Install& i) { i.install_id = kInstallId; });
  local_sign_out(state_, shell_, kSignedOutByServer);
  for (const char* name : {"feed-cache.json", "history.json", "scheduler.json", "install.json"}) {
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / name)) << name;
  }
  EXPECT_EQ(shell_.events.size(), 1u);
}

TEST_F(StateSignOut, StoreAndDiskFailuresDoNotStopIt) {
  fill();
  shell_.store.store_fails = true;
  shell_.loop_gone = true;  // the ring window's close cannot be posted either
  // Signs out a second state whose data folder does not exist, so the file writes fail along with
  // the store. Memory must still be cleared and the event sent, and the missing folder must not be
  // created as a side effect.
  AppState nowhere(dir_.path() / "missing" / "data", nullptr);
  nowhere.install.set(paired_install());
  nowhere.device_token.set("qld_secret");
  nowhere.history.set(std::vector<history::Item>(2));
  local_sign_out(nowhere, shell_, kSignedOutByServer);
  EXPECT_EQ(nowhere.device_token.copy(), std::nullopt);
  EXPECT_TRUE(nowhere.history.copy().empty());
  EXPECT_EQ(nowhere.install.copy().status, "signed_out");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "missing"));
  EXPECT_EQ(shell_.events.size(), 1u);
  EXPECT_EQ(shell_.run_posted(), 0);
}

TEST_F(StateSignOut, WorkBegunForTheOldAccountIsTurnedAway) {
  fill();
  // A token rotation read its generation before the sign-out and answers after it.
  const TokenAndGeneration before = current_token(state_);
  local_sign_out(state_, shell_, kSignedOutByServer);
  // The sign-out raised the generation, so the number read beforehand no longer matches and the
  // rotated token is refused. Accepting it would give a signed-out installation a working token
  // again.
  EXPECT_FALSE(replace_token_if_current(state_, before.generation, "qld_rotated"));
  EXPECT_EQ(state_.device_token.copy(), std::nullopt);
  EXPECT_FALSE(state_.is_current_generation(before.generation));
}

TEST_F(StateSignOut, RunsAlongsideSnapshotsAndDemoSwitchesWithoutDeadlock) {
  // Sign-outs, snapshots (history in force: demo history, then history) and demo switches
  // (demo history only) take their locks in orders that must never wait on each other.
  fill();
  // A lock-order mistake would show up as a hang at the joins below, not as a failed check, so the
  // loops are there to make the threads overlap often.
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    for (int i = 0; i < 20; ++i) local_sign_out(state_, shell_, kSignedOutByServer);
  });
  threads.emplace_back([&] {
    for (int i = 0; i < 200; ++i) {
      // Switching between a list and nullopt makes snapshots alternate between the demo history
      // and the real one, so both ways through their locking get used.
      if (i % 2) state_.demo_history_items.set(std::vector<history::Item>(3));
      else state_.demo_history_items.set(std::nullopt);
      state_.history.set(std::vector<history::Item>(2));
    }
  });
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) EXPECT_TRUE(build_state_snapshot(state_, shell_).is_object());
    });
  }
  for (auto& th : threads) th.join();
  // One event for each of the 20 sign-outs: none is lost when threads compete, and building a
  // snapshot emits nothing by itself.
  EXPECT_EQ(shell_.events.size(), 20u);
  EXPECT_FALSE(state_.install.copy().paired);
}

}  // namespace
}  // namespace ql::state
