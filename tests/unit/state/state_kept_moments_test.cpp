// What a sign-out keeps of the scheduler's memory: nothing readable about the account (its
// identifiers only as hashes under a key kept in the credential store), nothing expired, a bounded number of accounts, and a file that
// reads back exactly or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/crypto/hex.h"
#include "core/crypto/sha256.h"
#include "src/state/app_state.h"
#include "src/state/history_files.h"
#include "src/state/kept_moments.h"
#include "src/state/sign_out.h"
#include "src/state/state_files.h"
#include "unit/state/fake_shell_services.h"
#include "unit/state/state_test_support.h"

namespace ql::state {
namespace {

using testing::FakeShellServices;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

constexpr std::int64_t T = 1'800'000'000;

feed::Feed feed_of(std::uint64_t academy, std::uint64_t user) {
  feed::Feed f;
  f.academy.id = academy;
  f.user.id = user;
  return f;
}

std::string account(std::uint64_t academy, std::uint64_t user) { return *account_of(feed_of(academy, user)); }

KeptMomentsKey key_of(std::uint8_t fill) {
  KeptMomentsKey key{};
  key.fill(fill);
  return key;
}

// The plain SHA-256 of a text, as hashes without a key were made: anyone can make it again.
std::string unkeyed(std::string_view text) { return crypto::to_hex(crypto::sha256(text)); }

TEST(StateKeptMoments, AccountsAndKeysStandOnlyAsKeyedHashes) {
  EXPECT_FALSE(account_of(feed_of(3, 0)).has_value()) << "a feed without a user names no account";
  const std::string a = account(3, 41);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, account(3, 42));
  EXPECT_NE(a, account(4, 41));
  EXPECT_NE(account(3, 14), account(31, 4)) << "the two numbers stay apart";

  const KeptMomentsKey k = key_of(1);
  const std::string kept_a = kept_account(k, a);
  EXPECT_EQ(kept_a.size(), 64u);
  EXPECT_NE(kept_a, a) << "the memory's own name of the account is never kept";
  EXPECT_NE(kept_a, kept_account(key_of(2), a)) << "without the key, no match";
  EXPECT_NE(kept_a, kept_account(k, account(3, 42)));

  const auto ring = kept_key(k, a, "ring:c7-20270115T0800Z");
  ASSERT_TRUE(ring);
  EXPECT_TRUE(ring->starts_with("ring:"));
  EXPECT_EQ(ring->find("c7-"), std::string::npos);
  EXPECT_EQ(ring->size(), 5u + 64u);
  // Neither the unkeyed form a search of the few identifiers could make again, nor another key's.
  EXPECT_NE(ring, "ring:" + unkeyed(a + "\nc7-20270115T0800Z"));
  EXPECT_NE(ring, kept_key(key_of(2), a, "ring:c7-20270115T0800Z"));
  EXPECT_NE(ring, kept_key(k, account(3, 42), "ring:c7-20270115T0800Z")) << "another account's key is another";
  EXPECT_NE(ring, kept_key(k, a, "missed:c7-20270115T0800Z"));
  // The family ends at the first colon; an identifier may hold more.
  EXPECT_EQ(kept_key(k, a, "alert:x:y")->substr(0, 6), "alert:");
  EXPECT_NE(kept_key(k, a, "alert:x:y"), kept_key(k, a, "alert:x"));
  EXPECT_FALSE(kept_key(k, a, "no-family").has_value());
  EXPECT_FALSE(kept_key(k, a, ":no-family").has_value());
}

class StateKeptSignOut : public ::testing::Test {
 protected:
  StateKeptSignOut() : state_(dir_.path(), nullptr) { shell_.fake_clock.set_utc(time::Instant::from_unix(T)); }

  void sign_out_with(Scheduler memory) {
    state_.scheduler.set(std::move(memory));
    local_sign_out(state_, shell_, kSignOutByUser);
  }

  TempDir dir_;
  FakeShellServices shell_;
  AppState state_;
};

TEST_F(StateKeptSignOut, KeepsTheLiveKeysOfTheAccountAndNothingReadable) {
  Scheduler memory;
  memory.account = account(3, 41);
  memory.fired = {{"ring:c7-20270115T0800Z", T + 9'000},
                  {"alert:8c1d6f2e-0b7a-4c1e-9a55-3f2d1e0c9b7a", T + 259'200},
                  {"call:4242", T + 7'200},
                  {"rem:c6-20270114T0800Z", T - 1}};  // expired by the sign-out
  // The class's card was up, nobody had answered it: kept as such, under its hash.
  memory.unanswered = {{"ring:c7-20270115T0800Z", true}};
  memory.ringing_call = 4242;
  memory.alerts_primed = true;
  sign_out_with(memory);

  EXPECT_EQ(state_.scheduler.copy(), Scheduler{});
  EXPECT_EQ(read_file(dir_.path() / kSchedulerFileName), scheduler_to_text(Scheduler{}));
  // The key was made in the credential store, and is nowhere in the data folder.
  const platform::SecretLookup stored = shell_.store.get(kKeptMomentsKeyAccount);
  ASSERT_EQ(stored.status, platform::SecretLookup::Status::Found);
  const std::optional<KeptMomentsKey> key = kept_moments_key(state_, shell_.secrets(), false);
  ASSERT_TRUE(key);
  const std::string a = *memory.account;
  const std::string text = read_file(dir_.path() / kKeptMomentsFileName);
  // The call's id as it would stand in the file ("call:4242", or a number member): bare "4242"
  // turns up inside one random hash in a few hundred.
  for (const std::string& readable :
       {std::string("c7-"), std::string("c6-"), std::string("8c1d6f2e"), std::string(":4242"), std::string(": 4242"), std::string("\"41\""),
        a, stored.secret, unkeyed(a + "\nc7-20270115T0800Z")}) {
    EXPECT_EQ(text.find(readable), std::string::npos) << readable << " in " << text;
  }

  const std::string kept_a = kept_account(*key, a);
  KeptMoments expected{{KeptAccount{kept_a, {{*kept_key(*key, a, "ring:c7-20270115T0800Z"), T + 9'000},
                                             {*kept_key(*key, a, "alert:8c1d6f2e-0b7a-4c1e-9a55-3f2d1e0c9b7a"), T + 259'200},
                                             {*kept_key(*key, a, "call:4242"), T + 7'200}},
                                     {{*kept_key(*key, a, "ring:c7-20270115T0800Z"), true}}}},
                       true};
  EXPECT_EQ(state_.kept_moments.copy(), expected);
  EXPECT_EQ(text, kept_moments_to_text(expected));
  auto back = read_kept_moments(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, expected);

  // The next sign-out hashes under the same key.
  memory.fired = {{"ring:c8", T + 9'000}};
  sign_out_with(memory);
  EXPECT_EQ(state_.kept_moments.copy().accounts.back().fired,
            (schedule::FiredMap{{*kept_key(*key, a, "ring:c8"), T + 9'000}}));
}

// A locked or absent keyring gives no key: the hashes could be undone from the file alone, so
// nothing is kept and no file is written, and the log says why.
TEST_F(StateKeptSignOut, WithoutTheCredentialStoreNothingIsKept) {
  shell_.store.store_fails = true;
  Scheduler memory;
  memory.account = account(3, 41);
  memory.fired = {{"ring:c7-20270115T0800Z", T + 9'000}};
  const std::string logged = testing::logged_by([&] { sign_out_with(memory); });
  EXPECT_EQ(state_.kept_moments.copy(), KeptMoments{});
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / kKeptMomentsFileName));
  EXPECT_EQ(state_.scheduler.copy(), Scheduler{}) << "the memory goes with the account all the same";
  EXPECT_NE(logged.find("WARN  app: moments of the signed-out account not kept: credential store unavailable"),
            std::string::npos)
      << logged;
}

TEST_F(StateKeptSignOut, AMemoryOfNoKnownAccountOrWithNothingLeftKeepsNoFile) {
  Scheduler unknown;
  unknown.fired = {{"ring:c7-20270115T0800Z", T + 9'000}};
  sign_out_with(unknown);
  Scheduler all_expired;
  all_expired.account = account(3, 41);
  all_expired.fired = {{"ring:c7-20270115T0800Z", T - 1}};
  sign_out_with(all_expired);
  EXPECT_EQ(state_.kept_moments.copy().accounts, std::vector<KeptAccount>{});
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / kKeptMomentsFileName));
}

TEST_F(StateKeptSignOut, TheLatestEightAccountsAreKept) {
  for (std::uint64_t user = 1; user <= kMaxKeptAccounts + 1; ++user) {
    Scheduler memory;
    memory.account = account(3, user);
    memory.fired = {{"ring:c" + std::to_string(user), T + 9'000}};
    sign_out_with(memory);
  }
  const KeptMoments kept = load_kept_moments(dir_.path(), time::Instant::from_unix(T));
  const std::optional<KeptMomentsKey> key = kept_moments_key(state_, shell_.secrets(), false);
  ASSERT_TRUE(key);
  ASSERT_EQ(kept.accounts.size(), kMaxKeptAccounts);
  EXPECT_EQ(kept.accounts.front().account, kept_account(*key, account(3, 2)));
  EXPECT_EQ(kept.accounts.back().account, kept_account(*key, account(3, kMaxKeptAccounts + 1)));
}

TEST(StateKeptMomentsFile, FaultsGiveNothingKept) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"not json", "{\"accounts\": "},
      {"no accounts", "{}"},
      {"accounts not a list", R"({"accounts": {}})"},
      {"account without fired", R"({"accounts": [{"account": "a"}]})"},
      {"numeric account", R"({"accounts": [{"account": 7, "fired": {}}]})"},
      {"text expiry", R"({"accounts": [{"account": "a", "fired": {"ring:x": "1"}}]})"},
      {"text after the object", R"({"accounts": []} x)"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(read_kept_moments(c.text).ok());
    write_file(dir.path() / kKeptMomentsFileName, c.text);
    EXPECT_EQ(load_kept_moments(dir.path(), time::Instant::from_unix(T)), KeptMoments{});
  }
}

TEST(StateKeptMomentsFile, LoadingDropsWhatExpiredFromTheDiskToo) {
  TempDir dir;
  const KeptMoments on_disk{
      {KeptAccount{"a", {{"ring:old", T - 1}, {"ring:new", T}}, {{"ring:old", false}, {"ring:new", true}}},
       KeptAccount{"b", {{"alert:x", T - 5}}, {{"alert:x", true}}}},
      true};
  write_file(dir.path() / kKeptMomentsFileName, kept_moments_to_text(on_disk));
  // A ring nobody answered goes with the key it rang under.
  const KeptMoments expected{{KeptAccount{"a", {{"ring:new", T}}, {{"ring:new", true}}}}, true};
  EXPECT_EQ(load_kept_moments(dir.path(), time::Instant::from_unix(T)), expected);
  EXPECT_EQ(read_file(dir.path() / kKeptMomentsFileName), kept_moments_to_text(expected));
}

// A file of hashes made without a key (as older versions wrote it): no key matches them and
// they can be undone, so the file goes at the next start and nothing of it is taken up.
TEST(StateKeptMomentsFile, UnkeyedHashesAreRemoved) {
  TempDir dir;
  const std::string a = unkeyed("quillora account\n3\n41");
  const std::string old_form = R"({
  "accounts": [
    {
      "account": ")" + a + R"(",
      "fired": {
        "ring:)" + unkeyed(a + "\nc7") + R"(": 1800009000
      }
    }
  ]
})";
  write_file(dir.path() / kKeptMomentsFileName, old_form);
  const std::string logged =
      testing::logged_by([&] { EXPECT_EQ(load_kept_moments(dir.path(), time::Instant::from_unix(T)), KeptMoments{}); });
  EXPECT_FALSE(std::filesystem::exists(dir.path() / kKeptMomentsFileName));
  EXPECT_NE(logged.find("kept-moments.json of unkeyed hashes removed"), std::string::npos) << logged;
  // An empty file of the old form holds nothing to remove, and stays.
  write_file(dir.path() / kKeptMomentsFileName, R"({"accounts": []})");
  EXPECT_EQ(load_kept_moments(dir.path(), time::Instant::from_unix(T)), KeptMoments{});
  EXPECT_TRUE(std::filesystem::exists(dir.path() / kKeptMomentsFileName));
}

// A file far larger than the program writes is not read: it is renamed aside, with a log line,
// and start-up goes on with nothing kept. Sparse, so the test writes almost nothing.
TEST(StateKeptMomentsFile, AFileFarTooLargeIsSetAsideUnread) {
  TempDir dir;
  const auto path = dir.path() / kKeptMomentsFileName;
  write_file(path, "{");
  std::filesystem::resize_file(path, 400u << 20);
  const std::string logged =
      testing::logged_by([&] { EXPECT_EQ(load_kept_moments(dir.path(), time::Instant::from_unix(T)), KeptMoments{}); });
  EXPECT_FALSE(std::filesystem::exists(path));
  ASSERT_TRUE(std::filesystem::exists(dir.path() / kKeptMomentsSetAsideName));
  EXPECT_EQ(std::filesystem::file_size(dir.path() / kKeptMomentsSetAsideName), 400u << 20);
  EXPECT_NE(logged.find("WARN  app: kept-moments.json set aside unread"), std::string::npos) << logged;
}

// The limit of a read: a file up to it is read whole, one byte more is not read.
TEST(StateFiles, ReadUpToALimit) {
  TempDir dir;
  const auto path = dir.path() / "f.json";
  const struct {
    std::uint64_t limit;
    bool too_large;
  } cases[] = {{6, false}, {5, false}, {4, true}, {0, true}};
  write_file(path, "hello");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    const LimitedRead read = read_file_up_to(path, c.limit);
    EXPECT_EQ(read.too_large, c.too_large);
    EXPECT_EQ(read.bytes, c.too_large ? std::nullopt : std::optional<std::string>("hello"));
  }
  EXPECT_FALSE(read_file_up_to(dir.path() / "missing.json", 10).too_large);
  EXPECT_FALSE(read_file_up_to(dir.path() / "missing.json", 10).bytes);
}

}  // namespace
}  // namespace ql::state
