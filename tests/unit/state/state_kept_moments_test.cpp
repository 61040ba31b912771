// What a sign-out keeps of the scheduler's memory: nothing readable about the account (its
// identifiers only as hashes), nothing expired, a bounded number of accounts, and a file that
// reads back exactly or not at all.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "src/state/app_state.h"
#include "src/state/history_files.h"
#include "src/state/kept_moments.h"
#include "src/state/sign_out.h"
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

TEST(StateKeptMoments, AccountsAndKeysStandOnlyAsHashes) {
  EXPECT_FALSE(account_of(feed_of(3, 0)).has_value()) << "a feed without a user names no account";
  const std::string a = account(3, 41);
  EXPECT_EQ(a.size(), 64u);
  EXPECT_NE(a, account(3, 42));
  EXPECT_NE(a, account(4, 41));
  EXPECT_NE(account(3, 14), account(31, 4)) << "the two numbers stay apart";

  const auto ring = kept_key(a, "ring:c7-20270115T0800Z");
  ASSERT_TRUE(ring);
  EXPECT_TRUE(ring->starts_with("ring:"));
  EXPECT_EQ(ring->find("c7-"), std::string::npos);
  EXPECT_EQ(ring->size(), 5u + 64u);
  EXPECT_NE(ring, kept_key(account(3, 42), "ring:c7-20270115T0800Z")) << "another account's key is another";
  EXPECT_NE(ring, kept_key(a, "missed:c7-20270115T0800Z"));
  // The family ends at the first colon; an identifier may hold more.
  EXPECT_EQ(kept_key(a, "alert:x:y")->substr(0, 6), "alert:");
  EXPECT_NE(kept_key(a, "alert:x:y"), kept_key(a, "alert:x"));
  EXPECT_FALSE(kept_key(a, "no-family").has_value());
  EXPECT_FALSE(kept_key(a, ":no-family").has_value());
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
  memory.ringing_call = 4242;
  memory.alerts_primed = true;
  sign_out_with(memory);

  EXPECT_EQ(state_.scheduler.copy(), Scheduler{});
  EXPECT_EQ(read_file(dir_.path() / kSchedulerFileName), scheduler_to_text(Scheduler{}));
  const std::string text = read_file(dir_.path() / kKeptMomentsFileName);
  for (const char* readable : {"c7-", "c6-", "8c1d6f2e", "4242", "\"41\""}) {
    EXPECT_EQ(text.find(readable), std::string::npos) << readable << " in " << text;
  }

  const std::string a = *memory.account;
  KeptMoments expected{{KeptAccount{a, {{*kept_key(a, "ring:c7-20270115T0800Z"), T + 9'000},
                                        {*kept_key(a, "alert:8c1d6f2e-0b7a-4c1e-9a55-3f2d1e0c9b7a"), T + 259'200},
                                        {*kept_key(a, "call:4242"), T + 7'200}}}}};
  EXPECT_EQ(state_.kept_moments.copy(), expected);
  EXPECT_EQ(text, kept_moments_to_text(expected));
  auto back = read_kept_moments(text);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, expected);
}

TEST_F(StateKeptSignOut, AMemoryOfNoKnownAccountOrWithNothingLeftKeepsNoFile) {
  Scheduler unknown;
  unknown.fired = {{"ring:c7-20270115T0800Z", T + 9'000}};
  sign_out_with(unknown);
  Scheduler all_expired;
  all_expired.account = account(3, 41);
  all_expired.fired = {{"ring:c7-20270115T0800Z", T - 1}};
  sign_out_with(all_expired);
  EXPECT_EQ(state_.kept_moments.copy(), KeptMoments{});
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
  ASSERT_EQ(kept.accounts.size(), kMaxKeptAccounts);
  EXPECT_EQ(kept.accounts.front().account, account(3, 2));
  EXPECT_EQ(kept.accounts.back().account, account(3, kMaxKeptAccounts + 1));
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
  const KeptMoments on_disk{{KeptAccount{"a", {{"ring:old", T - 1}, {"ring:new", T}}}, KeptAccount{"b", {{"alert:x", T - 5}}}}};
  write_file(dir.path() / kKeptMomentsFileName, kept_moments_to_text(on_disk));
  const KeptMoments expected{{KeptAccount{"a", {{"ring:new", T}}}}};
  EXPECT_EQ(load_kept_moments(dir.path(), time::Instant::from_unix(T)), expected);
  EXPECT_EQ(read_file(dir.path() / kKeptMomentsFileName), kept_moments_to_text(expected));
}

}  // namespace
}  // namespace ql::state
