// Signing out and in again: the scheduler with the real sign-out on a temporary data folder and
// a fake clock. The same account is not rung again for a class it answered, shown an emergency
// it acknowledged, or told it missed a class it declined; another account is rung as fresh;
// the example mode touches nothing of it; and all of this holds when the program was ended
// between the sign-out and the sign-in.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "src/server/scheduler.h"
#include "src/state/app_state.h"
#include "src/state/history_files.h"
#include "src/state/kept_moments.h"
#include "src/state/sign_out.h"
#include "src/state/unanswered_rings.h"
#include "tests/unit/state/fake_shell_services.h"
#include "tests/unit/state/state_test_support.h"

namespace ql::server {
namespace {

using time::Instant;
using K = ScheduleKind;

constexpr std::int64_t T = 1'800'000'000;
Instant at(std::int64_t offset) { return Instant::from_unix(T + offset); }

feed::Session ringing_class(std::string key, std::int64_t start) {
  feed::Session s;
  s.key = std::move(key);
  s.title = "Class " + s.key;
  s.starts_at = at(start);
  s.ends_at = at(start + 2'700);
  s.status = "scheduled";
  s.action = "join";
  s.ring = true;
  return s;
}

// The day of an account: a class at T that was declined, an emergency a moment before it that
// was acknowledged, a class at T + 400 that was answered.
feed::Feed day_of(std::uint64_t academy, std::uint64_t user) {
  feed::Feed f;
  f.academy.id = academy;
  f.user.id = user;
  f.user.role = "student";
  f.sessions = {ringing_class("c1-declined", 0), ringing_class("c2-answered", 400)};
  feed::Alert emergency;
  emergency.id = "em-31";
  emergency.type = "emergency";
  emergency.title = "Campus closed";
  emergency.created_at = at(-5);
  f.alerts = {emergency};
  return f;
}

class SignInAgain : public ::testing::Test {
 protected:
  SignInAgain() { open(); }

  // The program (re)started on the data folder, as start-up reads it.
  void open() {
    state = std::make_unique<state::AppState>(dir.path(), nullptr);
    state->install.exchange(state::Install{});
    state->scheduler.exchange(state::load_scheduler_state(dir.path()));
    state->kept_moments.exchange(state::load_kept_moments(dir.path(), shell.fake_clock.utc_now()));
    task = std::make_unique<SchedulerTask>(*state, shell, [this](const ScheduleAction& a) { handled.push_back(a.kind); });
  }

  // Pairing done and the first poll in: the account's feed is in the cache.
  void sign_in(const feed::Feed& feed) {
    state->install.with([](state::Install& i) { i.paired = true; });
    (void)state::start_new_account(*state, std::string("qld_token"));
    state->feed_cache.with([&](state::FeedCache& c) { c.feed = feed; });
    state->first_poll.set(state::FirstPoll::Answered);
  }

  std::vector<K> tick_at(std::int64_t offset) {
    shell.fake_clock.set_utc(at(offset));
    handled.clear();
    task->tick();
    shell.run_posted();
    if (answering) answer_every_ring();
    return handled;
  }

  // The person answers every card that rang, as the card's answer settles it.
  void answer_every_ring() {
    for (const state::UnansweredRing& r : state->scheduler.copy().unanswered) {
      const auto k = state::unanswered_key(r.key);
      ASSERT_TRUE(k.has_value()) << r.key;
      ring::RingPayload p;
      p.type = k->type;
      p.key = k->id;
      state::settle_ring(*state, p);
    }
  }

  // The account's day up to the sign-out at T + 500: every moment rang once.
  void live_the_day(const feed::Feed& feed) {
    sign_in(feed);
    ASSERT_EQ(tick_at(0), (std::vector<K>{K::ClassStart, K::Alert}));
    ASSERT_EQ(tick_at(400), std::vector<K>{K::ClassStart});
    ASSERT_EQ(tick_at(401), std::vector<K>{});
  }

  state::testing::TempDir dir;
  state::testing::FakeShellServices shell;
  std::unique_ptr<state::AppState> state;
  std::unique_ptr<SchedulerTask> task;
  std::vector<K> handled;
  bool answering = true;
};

// Signed in again at T + 700: the declined class is past its ring window (missed, were it
// new), the answered one still inside it (rung, were it new), the emergency under two hours
// old (shown, were it new).
const std::vector<K> kFreshAccount = {K::Missed, K::ClassStart, K::Alert};

TEST_F(SignInAgain, TheSameAccountIsNotToldAgainAnotherIsRungAsFresh) {
  struct Case {
    const char* label;
    std::string_view status;  // who signed out: the person or the academy
    bool restart;             // the program ended between the sign-out and the sign-in
    feed::Feed again;
    std::vector<K> expected;
  } cases[] = {
      {"same account, signed out by the person", state::kSignOutByUser, false, day_of(3, 41), {}},
      {"same account, signed out by the academy", state::kSignedOutByServer, false, day_of(3, 41), {}},
      {"same account, after a restart", state::kSignOutByUser, true, day_of(3, 41), {}},
      {"another user of the academy", state::kSignOutByUser, false, day_of(3, 42), kFreshAccount},
      {"the same user number at another academy", state::kSignedOutByServer, true, day_of(4, 41), kFreshAccount},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    open();
    live_the_day(day_of(3, 41));
    shell.fake_clock.set_utc(at(500));
    state::local_sign_out(*state, shell, c.status);
    shell.run_posted();
    EXPECT_EQ(state->scheduler.copy(), state::Scheduler{});
    EXPECT_EQ(tick_at(600), std::vector<K>{}) << "signed out";
    if (c.restart) open();

    sign_in(c.again);
    EXPECT_EQ(tick_at(700), c.expected);
    EXPECT_EQ(tick_at(701), std::vector<K>{}) << "and only once";
  }
}

// The kept hashes need their key from the credential store. A store that cannot be asked at the
// sign-out keeps nothing, and one that cannot be asked at the sign-in matches nothing: either
// way the account starts fresh, rung for what is still on rather than silent.
TEST_F(SignInAgain, WithoutTheCredentialStoreTheAccountStartsFresh) {
  const struct {
    const char* label;
    bool fails_at_sign_out;
    bool fails_at_sign_in;
  } cases[] = {
      {"store locked at the sign-out", true, false},
      {"store locked at the sign-in", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    open();
    live_the_day(day_of(3, 41));
    shell.fake_clock.set_utc(at(500));
    shell.store.store_fails = c.fails_at_sign_out;
    state::local_sign_out(*state, shell, state::kSignOutByUser);
    shell.store.store_fails = c.fails_at_sign_in;
    EXPECT_EQ(std::filesystem::exists(dir.path() / state::kKeptMomentsFileName), !c.fails_at_sign_out);

    sign_in(day_of(3, 41));
    EXPECT_EQ(tick_at(700), kFreshAccount);
    EXPECT_EQ(tick_at(701), std::vector<K>{}) << "and only once";
    shell.store.store_fails = false;
  }
}

TEST_F(SignInAgain, AnotherAccountInBetweenLeavesTheFirstOnesMomentsKept) {
  live_the_day(day_of(3, 41));
  shell.fake_clock.set_utc(at(500));
  state::local_sign_out(*state, shell, state::kSignOutByUser);

  // Another account uses the computer for a while, and signs out too.
  sign_in(day_of(3, 42));
  EXPECT_EQ(tick_at(550), (std::vector<K>{K::ClassStart, K::ClassStart, K::Alert}));
  state::local_sign_out(*state, shell, state::kSignOutByUser);

  sign_in(day_of(3, 41));
  EXPECT_EQ(tick_at(700), std::vector<K>{});
  // And the second account, back in its turn, is not told again either.
  state::local_sign_out(*state, shell, state::kSignOutByUser);
  sign_in(day_of(3, 42));
  EXPECT_EQ(tick_at(800), std::vector<K>{});
}

TEST_F(SignInAgain, TheExampleBetweenTakesNothingAndChangesNothing) {
  live_the_day(day_of(3, 41));
  shell.fake_clock.set_utc(at(500));
  state::local_sign_out(*state, shell, state::kSignOutByUser);
  const std::string kept_file = state::testing::read_file(dir.path() / state::kKeptMomentsFileName);
  ASSERT_FALSE(kept_file.empty());

  // The example of a student with the same numbers as the account: its feed is the example's.
  state->demo_role.set("student");
  state->feed_cache.with([](state::FeedCache& c) { c.feed = day_of(3, 41); });
  EXPECT_EQ(tick_at(600), std::vector<K>{});
  EXPECT_EQ(state->scheduler.copy(), state::Scheduler{});
  EXPECT_EQ(state::testing::read_file(dir.path() / state::kKeptMomentsFileName), kept_file);
  state->demo_role.set(std::nullopt);
  state->feed_cache.set(state::FeedCache{});

  sign_in(day_of(3, 41));
  EXPECT_EQ(tick_at(700), std::vector<K>{});
}

TEST_F(SignInAgain, WhatWasKeptGoesWithTheDayItBelongsTo) {
  live_the_day(day_of(3, 41));
  shell.fake_clock.set_utc(at(500));
  state::local_sign_out(*state, shell, state::kSignOutByUser);

  // Three days later everything of that day has expired: the file keeps nothing of it.
  shell.fake_clock.set_utc(at(3 * 86'400 + 1'000));
  open();
  EXPECT_EQ(state->kept_moments.copy(), state::KeptMoments{});
  EXPECT_EQ(state::load_kept_moments(dir.path(), at(0)), state::KeptMoments{});
}

// A class that rang while another card was up waits, never seen; the account signs out and in
// again. It was not answered: it is handed over once to be judged again (it rings while its time
// to ring lasts, and is told as missed after it), never rung as new. A class that was answered
// stays answered.
TEST_F(SignInAgain, AClassNobodyAnsweredIsJudgedAgainOnceAfterSigningInAgain) {
  struct Case {
    const char* label;
    std::int64_t back_at;
    bool restart;
    std::vector<K> expected;
  } cases[] = {
      {"back inside its time to ring", 450, false, {K::Unanswered}},
      {"back inside its time to ring, after a restart", 450, true, {K::Unanswered}},
      {"back after its time to ring", 1'100, false, {K::Unanswered}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::filesystem::remove_all(dir.path());
    std::filesystem::create_directories(dir.path());
    open();
    sign_in(day_of(3, 41));
    ASSERT_EQ(tick_at(0), (std::vector<K>{K::ClassStart, K::Alert}));  // answered
    answering = false;
    ASSERT_EQ(tick_at(400), std::vector<K>{K::ClassStart});  // c2 waits behind a card, unseen
    answering = true;
    shell.fake_clock.set_utc(at(420));
    state::local_sign_out(*state, shell, state::kSignOutByUser);
    shell.run_posted();
    if (c.restart) open();

    sign_in(day_of(3, 41));
    EXPECT_EQ(tick_at(c.back_at), c.expected);
    EXPECT_EQ(tick_at(c.back_at + 1), std::vector<K>{}) << "and only once";
  }
}

}  // namespace
}  // namespace ql::server
