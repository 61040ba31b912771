// Browser sign-in and pairing against the fake academy server: the connect address, the
// pairing link's time window, the exchange's request and every outcome of its answer, and what
// a success or a failure leaves in the state and the data folder.
#include "src/server/pairing.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <stdlib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/links/links.h"
#include "core/pkce/pkce.h"
#include "core/report/log_folder.h"
#include "core/url/url.h"
#include "integration/fake_server/fake_server.h"
#include "src/server/http_client.h"
#include "src/server/scheduler.h"
#include "src/server/url_scheme.h"
#include "src/state/app_state.h"
#include "src/state/credentials.h"
#include "src/state/feed_cache_file.h"
#include "src/state/history_files.h"
#include "src/state/install.h"
#include "src/state/log_writer.h"
#include "src/state/offline_index.h"
#include "src/state/unanswered_rings.h"
#include "unit/state/fake_shell_services.h"
#include "unit/state/state_test_support.h"

namespace ql::server {
namespace {

using namespace std::chrono_literals;
using state::testing::FakeShellServices;
using state::testing::TempDir;

// Drives the pairing functions without real threads, browser or credential store, then checks
// three places: the shell's recorded calls, the cells of AppState and the files in a temporary
// folder. The Pairing fixture gives PairingApp a spawn callback that merely queues the exchange,
// so a test can look at the connecting page before run_tasks sends the request and then runs the
// jobs posted to the main thread. Tests enter either through a pending sign-in followed by a link,
// or directly at complete_pairing, which needs no pending sign-in. The SchemeEntry fixture further
// down does the same for the quillora: scheme, with a recorded command in place of xdg-mime and
// its data and config folders inside a temporary one.
history::Item history_item(std::string key) {
  history::Item item;
  item.key = std::move(key);
  return item;
}

// The same id shows up in the connect address, the request body and the credential store's account
// names, so the expected values below are built from it.
constexpr const char* kInstallId = "lin-pairingtest0123456789abcdef";
// The fake server files both its queued answers and its request log under this method and path.
constexpr const char* kPairRoute = "POST /desktop/v1/pair";

// A client that cannot be created is recorded as a test failure and returned as null. EXPECT is
// used because gtest's ASSERT macros need a function that returns void.
std::shared_ptr<HttpClient> client_for(const std::string& base, std::chrono::milliseconds timeout = 5000ms) {
  HttpClientOptions options;
  options.base_address = base;
  options.request_timeout = timeout;
  auto client = HttpClient::create(options);
  EXPECT_TRUE(client.ok());
  return client.ok() ? client.value() : nullptr;
}

// Members are destroyed in reverse order of declaration, so the state goes before the shell, the
// server and the folder it was built on. Keep dir_ first when adding members.
class Pairing : public ::testing::Test {
 protected:
  void SetUp() override { make_state(server_.base_address()); }

  // Builds the state and app_ together, because app_ keeps a raw pointer to the state: replacing
  // state_ alone would leave app_ pointing at a destroyed object. The install id is set in memory
  // here, not loaded from a file.
  void make_state(const std::string& base, std::chrono::milliseconds timeout = 5000ms) {
    state_ = std::make_unique<state::AppState>(dir_.path(), client_for(base, timeout));
    state_->install.with([](state::Install& i) { i.install_id = kInstallId; });
    app_ = PairingApp{state_.get(), &shell_, [this](std::function<void()> task) {
                        // The task is queued even when spawn_accepts_ is false; the returned value
                        // is what tells the caller that no worker took it.
                        tasks_.push_back(std::move(task));
                        return spawn_accepts_;
                      }};
  }

  // Runs the spawned exchanges, then the posted main-thread jobs.
  void run_tasks() {
    // The queue is checked again after each task, so a task that spawns another has it run too.
    // Moving the task out and popping it first keeps the queue consistent while the task runs.
    while (!tasks_.empty()) {
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      task();
    }
    shell_.run_posted();
  }

  // Gives an empty string when nothing was called, so a comparison fails with a readable message
  // instead of reading the back of an empty vector.
  std::string last_call() const {
    const auto calls = shell_.calls();
    return calls.empty() ? "" : calls.back();
  }

  // The code the fake connect page issues for the address begin_pairing opened.
  std::string follow_connect_page() {
    // Plays the browser's part: takes the address from the recorded call and returns the redirect
    // target, which is the link the desktop would hand to the program.
    const std::string call = last_call();
    EXPECT_TRUE(call.starts_with("navigate_url ")) << call;
    auto opened = url::parse(call.substr(std::string("navigate_url ").size()));
    EXPECT_TRUE(opened.ok());
    httplib::Client browser("127.0.0.1", server_.port());
    // The opened address names the public host, so just its path and query are sent, to the fake
    // server's local port. httplib does not follow redirects by default, which leaves the 302 and
    // its Location header to read.
    auto answer = browser.Get(opened->path_string() + opened->search());
    EXPECT_TRUE(answer);
    EXPECT_EQ(answer->status, 302);
    return answer->get_header_value("Location");
  }

  // Hands over a link that is already parsed, so the code's text does not go through
  // parse_deep_link. The full sign-in test covers that step.
  void pair_link(const std::string& code) {
    handle_app_link(app_, links::DeepLink{links::DeepLink::Paired{code}});
  }

  // Stands in for begin_pairing without opening an address. The start is read from the monotonic
  // clock now, so a test must set the clock before this call and move it afterwards to give the
  // sign-in an age.
  void start_pending(std::string verifier = std::string(64, 'v')) {
    state_->pending_sign_in.set(state::PendingSignIn{std::move(verifier), shell_.fake_clock.monotonic()});
  }

  TempDir dir_;
  fake::FakeAcademyServer server_;
  FakeShellServices shell_;
  std::unique_ptr<state::AppState> state_;
  PairingApp app_;
  std::deque<std::function<void()>> tasks_;
  bool spawn_accepts_ = true;
};

TEST_F(Pairing, BeginOpensTheConnectPageWithTheChallengeOfAFreshVerifier) {
  // A start other than zero shows that the stored time came from the clock and is not a default.
  shell_.fake_clock.set_monotonic(123s);
  begin_pairing(app_);
  const auto pending = state_->pending_sign_in.copy();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->verifier.size(), 64u);
  EXPECT_EQ(pending->created, 123s);
  // The challenge is recomputed from the stored verifier, which ties the address to the secret
  // that the later exchange sends. The address carries the challenge, while the verifier stays in
  // the state.
  EXPECT_EQ(last_call(), "navigate_url https://app.quillora.example/desktop/connect?challenge=" +
                             pkce::challenge_s256(pending->verifier) + "&platform=linux&install_id=" + kInstallId);

  // Again: a new verifier and a new start of the window.
  shell_.fake_clock.set_monotonic(500s);
  begin_pairing(app_);
  const auto again = state_->pending_sign_in.copy();
  ASSERT_TRUE(again);
  EXPECT_NE(again->verifier, pending->verifier);
  EXPECT_EQ(again->created, 500s);
}

TEST_F(Pairing, FullSignInPairsTheComputerWithTheExactRequest) {
  // The blanks around the name must be gone from the device name in the request and in the install
  // record.
  ASSERT_EQ(::setenv("COMPUTERNAME", "  studio-pc  ", 1), 0);
  begin_pairing(app_);
  // Copied now because handling the link clears the pending sign-in, and the request body is
  // compared with this verifier later.
  const std::string verifier = state_->pending_sign_in.copy()->verifier;
  const std::string location = follow_connect_page();
  auto link = links::parse_deep_link(location);
  ASSERT_TRUE(link) << location;

  // One second short of the 600-second window, so the link still counts.
  shell_.fake_clock.advance(599s);
  handle_app_link(app_, *link);
  // The exchange is still waiting in tasks_ here: the sign-in is used up and the connecting page
  // is shown before a request goes out.
  EXPECT_FALSE(state_->pending_sign_in.copy());
  EXPECT_EQ(last_call(), "navigate /signin?state=connecting");
  ASSERT_EQ(tasks_.size(), 1u);
  run_tasks();
  ::unsetenv("COMPUTERNAME");

  const auto sent = server_.requests(kPairRoute);
  ASSERT_EQ(sent.size(), 1u);
  // The body is compared as text, so the members' order counts; it is alphabetical, as
  // nlohmann::json sorts object keys by default. The j delimiter is needed because the closing
  // bracket and quote after studio-pc would end a plain raw string early.
  EXPECT_EQ(sent[0].body, R"({"app_version":"0.1.7","code":")" + server_.last_pairing_code() +
                              R"(","install_id":")" + kInstallId +
                              R"j(","name":"Linux PC (studio-pc)","platform":"linux","verifier":")j" + verifier + R"("})");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_EQ(sent[0].header("X-QL-App-Version"), "0.1.7");
  // The computer has no token yet; the code and the verifier in the body are what identify the
  // sign-in.
  EXPECT_EQ(sent[0].header_count("Authorization"), 0u);

  const auto token = state_->device_token.copy();
  ASSERT_TRUE(token);
  EXPECT_TRUE(server_.token_accepted(*token));
  // Reading through the store, not the state, shows that the token was saved under this install id
  // as well as kept in memory.
  const auto stored = state::read_device_token(shell_.store, kInstallId);
  EXPECT_EQ(stored.outcome, state::StoredToken::Outcome::Token);
  EXPECT_EQ(stored.token, token);

  const state::Install on_disk = state::load_install(dir_.path()).install;
  // Comparing whole records catches a member that was changed in memory after the file was
  // written, or left out of the file.
  EXPECT_EQ(on_disk, state_->install.copy());
  EXPECT_TRUE(on_disk.paired);
  EXPECT_EQ(on_disk.device_name, "Linux PC (studio-pc)");
  EXPECT_EQ(on_disk.device_id, "dev_1");
  EXPECT_EQ(on_disk.academy_name, "Example Academy");
  EXPECT_EQ(on_disk.status, "ok");
  EXPECT_EQ(on_disk.paired_at, shell_.fake_clock.utc_now());
  EXPECT_TRUE(std::filesystem::exists(dir_.path() / state::kFeedCacheFileName));
  EXPECT_TRUE(state_->wake_poller.clear());  // the poller was woken

  EXPECT_EQ(last_call(), "navigate /home?welcome=1");
  ASSERT_FALSE(shell_.events.empty());
  // The fallback is false, so an event without the member fails the check too.
  EXPECT_EQ(shell_.events.back().payload.value("paired", false), true);
}

TEST_F(Pairing, AnswerStatusesBecomeOutcomes) {
  const std::string good = R"({"token":"qld_abcdef","device":{"id":"d9","name":"Desk"},"academy":{"name":"A"}})";
  struct Case {
    fake::Answer answer;
    std::string outcome;  // the route shown at the end
  };
  fake::Answer with_retry = fake::Answer::json(429, "{}");
  with_retry.headers = {{"Retry-After", "120"}};
  // The status is judged before the body: 503 fails although its body holds a good token, and 204
  // gives server_204, not bad_response. In a 200 or 201 answer the token must be text starting
  // with qld_, so the bare prefix passes while qld without the underscore does not. The 422 row's
  // own code becomes the error shown.
  const std::vector<Case> cases = {
      {fake::Answer::json(200, good), "/home?welcome=1"},
      {fake::Answer::json(201, R"({"token":"qld_x"})"), "/home?welcome=1"},
      {fake::Answer::json(201, R"({"token":"qld_"})"), "/home?welcome=1"},
      {fake::Answer::json(200, R"({"token":"abc_defgh"})"), "/signin?error=bad_response"},
      {fake::Answer::json(200, R"({"token":"qld"})"), "/signin?error=bad_response"},
      {fake::Answer::json(200, R"({"token":1234})"), "/signin?error=bad_response"},
      {fake::Answer::json(200, R"(["qld_abcdef"])"), "/signin?error=bad_response"},
      {fake::Answer::json(200, "not json"), "/signin?error=bad_response"},
      {fake::Answer::json(200, ""), "/signin?error=bad_response"},
      {fake::Answer::json(204, ""), "/signin?error=server_204"},
      {fake::Answer::json(403, "{}"), "/signin?error=pair_refused"},
      {fake::Answer::json(404, "{}"), "/signin?error=not_enabled"},
      {fake::Answer::json(422, R"({"code":"pair_code_invalid"})"), "/signin?error=pair_code_invalid"},
      {fake::Answer::json(426, "{}"), "/signin?error=update_required"},
      {with_retry, "/signin?error=rate_limited"},
      {fake::Answer::json(401, "{}"), "/signin?error=server_401"},
      {fake::Answer::json(500, "{}"), "/signin?error=server_500"},
      {fake::Answer::json(503, good), "/signin?error=server_503"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.answer.status) + " " + c.answer.body);
    // Taken before the request, so a refused answer can be shown to change no member of the
    // record.
    state::Install before = state_->install.copy();
    server_.push(kPairRoute, c.answer);
    // Several neighbouring cases end on the same route, so last_call alone could match the
    // previous round's call. One more event proves that this round reported its own end.
    const std::size_t events = shell_.events.size();
    complete_pairing(app_, std::string(20, 'c'), std::string(64, 'v'));
    shell_.run_posted();
    EXPECT_EQ(last_call(), "navigate " + c.outcome);
    EXPECT_EQ(shell_.events.size(), events + 1);  // the state is emitted either way
    if (c.outcome.starts_with("/home")) {
      const auto token = state_->device_token.copy();
      ASSERT_TRUE(token);
      EXPECT_TRUE(token->starts_with("qld_"));
      EXPECT_TRUE(state_->install.copy().paired);
    } else {
      EXPECT_EQ(state_->install.copy(), before);
    }
    // Start the next case from an unpaired computer again.
    state_->install.with([](state::Install& i) { i.paired = false; });
    // A null token stands for signed out. Without this a success would leave its token behind for
    // the cases that follow.
    state::start_new_account(*state_, std::nullopt);
  }
}

TEST_F(Pairing, SuccessWithoutDeviceMembersLeavesTheirNamesEmpty) {
  // The id is a number where text is expected, the device has no name and the academy is absent.
  // The token alone decides success, so the three members end up empty and the pairing still
  // stands.
  server_.push(kPairRoute, fake::Answer::json(201, R"({"token":"qld_valid","device":{"id":7}})"));
  complete_pairing(app_, std::string(20, 'c'), std::string(64, 'v'));
  const state::Install install = state_->install.copy();
  EXPECT_TRUE(install.paired);
  EXPECT_EQ(install.device_id, "");
  EXPECT_EQ(install.device_name, "");
  EXPECT_EQ(install.academy_name, "");
}

TEST(PairingNetwork, NoAnswerIsANetworkFailure) {
  std::string closed_base;
  {
    // The server lives just for this block; its address is kept afterwards so that the first case
    // connects to a port whose server has gone.
    fake::FakeAcademyServer gone;
    closed_base = gone.base_address();
  }
  fake::FakeAcademyServer slow;
  fake::Answer late = fake::Answer::json(200, R"({"token":"qld_late"})");
  // Far longer than the 300 ms the second case allows, so the client gives up before the good
  // token arrives. Raising that timeout above two seconds would turn the case into a success.
  late.delay = 2s;
  slow.set_default(kPairRoute, late);

  for (const auto& [base, timeout] : {std::pair{closed_base, 5000ms}, std::pair{slow.base_address(), 300ms}}) {
    SCOPED_TRACE(base);
    // A new folder, shell and state for each case, so the missing install file and token below
    // cannot be confused with what the other case left.
    TempDir dir;
    FakeShellServices shell;
    state::AppState st(dir.path(), client_for(base, timeout));
    st.install.with([](state::Install& i) { i.install_id = kInstallId; });
    // The spawn callback is left empty because complete_pairing does the exchange on the calling
    // thread.
    complete_pairing(PairingApp{&st, &shell, {}}, std::string(20, 'c'), std::string(64, 'v'));
    shell.run_posted();
    ASSERT_FALSE(shell.calls().empty());
    EXPECT_EQ(shell.calls().back(), "navigate /signin?error=network");
    EXPECT_FALSE(st.device_token.copy());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / state::kInstallFileName));
  }
}

TEST_F(Pairing, FailureKeepsTheEarlierPairing) {
  state_->install.with([](state::Install& i) {
    i.paired = true;
    i.device_id = "old";
  });
  // The earlier account is signed out only once a usable answer has come, so a 403 must leave its
  // token, device id and history as they are.
  state::start_new_account(*state_, std::string("qld_old"));
  state_->history.set({history_item("c1-20260101T0900Z")});
  server_.push(kPairRoute, fake::Answer::json(403, "{}"));
  complete_pairing(app_, std::string(20, 'c'), std::string(64, 'v'));
  EXPECT_EQ(state_->device_token.copy(), std::optional<std::string>("qld_old"));
  EXPECT_EQ(state_->install.copy().device_id, "old");
  EXPECT_EQ(state_->history.copy().size(), 1u);
}

TEST_F(Pairing, TheLinkMustArriveWithin600SecondsOfTheSignIn) {
  struct Case {
    std::chrono::nanoseconds age;
    bool accepted;
  };
  // The limit itself is outside the window: 599.9 s passes and 600 s does not. The fractional case
  // would fail if the age were rounded up to whole seconds.
  const Case cases[] = {{0ns, true}, {599s, true}, {599'900ms, true}, {600s, false}, {601s, false}, {3600s, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::chrono::duration<double>(c.age).count());
    shell_.fake_clock.set_monotonic(1000s);
    start_pending();
    // The age is the distance from the start at 1000 s, so the 600 s case handles its link at 1600
    // s.
    shell_.fake_clock.set_monotonic(1000s + c.age);
    pair_link(std::string(20, 'c'));
    EXPECT_FALSE(state_->pending_sign_in.copy()) << "the link takes the sign-in either way";
    EXPECT_EQ(last_call(), c.accepted ? "navigate /signin?state=connecting" : "navigate /signin?error=expired");
    EXPECT_EQ(tasks_.size(), c.accepted ? 1u : 0u);
    // Dropped without being run, so an accepted case does not add to the next count and no request
    // reaches the server, as the last check confirms.
    tasks_.clear();
  }
  EXPECT_TRUE(server_.requests(kPairRoute).empty());
}

TEST_F(Pairing, OnlyTheFirstOfTwoLinksIsExchanged) {
  pair_link(std::string(20, 'a'));
  EXPECT_EQ(last_call(), "navigate /signin?error=expired");  // nothing pending at all

  start_pending();
  pair_link(std::string(20, 'b'));
  EXPECT_EQ(last_call(), "navigate /signin?state=connecting");
  // The first link already took the pending sign-in, so this one finds none. The exchange queued
  // for the first link is not cancelled by it.
  pair_link(std::string(20, 'c'));
  EXPECT_EQ(last_call(), "navigate /signin?error=expired");
  server_.push(kPairRoute, fake::Answer::json(200, R"({"token":"qld_first"})"));
  run_tasks();
  const auto sent = server_.requests(kPairRoute);
  ASSERT_EQ(sent.size(), 1u);
  // One request was sent, and it carries the first link's code, not the later one's.
  EXPECT_EQ(nlohmann::json::parse(sent[0].body).at("code"), std::string(20, 'b'));
}

TEST_F(Pairing, ANewPairingSignsTheEarlierAccountOutFirst) {
  // The earlier account: token, history, lists, offline files and their key.
  state_->install.with([](state::Install& i) {
    i.paired = true;
    i.device_id = "old-device";
    i.academy_name = "Old Academy";
  });
  state::start_new_account(*state_, std::string("qld_old"));
  // The earlier account is set up in memory, in the credential store and on disk, because the
  // sign-out has to clear all three.
  ASSERT_TRUE(state::store_device_token(shell_.store, kInstallId, "qld_old"));
  ASSERT_TRUE(shell_.store.set(state::offline_key_account(kInstallId), "old-key").ok());
  state_->history.set({history_item("c1-20260101T0900Z")});
  state::save_history(*state_);
  state::offline::Entry old_file;
  old_file.id = std::string(32, 'a');
  old_file.title = "Old notes";
  state_->offline_entries.set({old_file});
  const auto offline_dir = dir_.path() / state::offline::kFolderName;
  state::testing::write_file(offline_dir / "aaaa.bin", "sealed");
  state_->doubts_cache.set(state::ListCache{nlohmann::json::object(), "\"t1\""});
  state_->devices_cache.set(state::ListCache{nlohmann::json::object(), "\"t2\""});
  state_->seen_doubts.set({"d1"});
  // Read after the earlier account is in place, so a larger number later can come only from the
  // new pairing. Work begun for one account compares this number to notice that the account has
  // changed.
  const std::uint64_t generation = state_->account_generation();

  start_pending();
  server_.push(kPairRoute, fake::Answer::json(200, R"({"token":"qld_new","device":{"id":"new-device"}})"));
  pair_link(std::string(20, 'n'));
  run_tasks();

  EXPECT_EQ(state_->device_token.copy(), std::optional<std::string>("qld_new"));
  EXPECT_GT(state_->account_generation(), generation);
  EXPECT_EQ(state::read_device_token(shell_.store, kInstallId).token, std::optional<std::string>("qld_new"));
  // The key of the offline files goes along with the files; the new account must not inherit the
  // earlier one's key.
  EXPECT_EQ(shell_.store.get(state::offline_key_account(kInstallId)).status, platform::SecretLookup::Status::NoEntry);
  EXPECT_TRUE(state_->history.copy().empty());
  // Loaded from the folder again, since an emptied list in memory would not show that the saved
  // history is gone.
  EXPECT_TRUE(state::load_history(dir_.path()).empty());
  EXPECT_TRUE(state_->offline_entries.copy().empty());
  EXPECT_FALSE(std::filesystem::exists(offline_dir / "aaaa.bin"));
  EXPECT_FALSE(state_->doubts_cache.copy());
  EXPECT_FALSE(state_->devices_cache.copy());
  EXPECT_TRUE(state_->seen_doubts.copy().empty());
  const state::Install install = state::load_install(dir_.path()).install;
  EXPECT_TRUE(install.paired);
  // The install id belongs to the computer and outlives a change of account, unlike the device id
  // and academy name below.
  EXPECT_EQ(install.install_id, kInstallId);
  EXPECT_EQ(install.device_id, "new-device");
  // The answer names no academy, so the earlier account's name has to be emptied, not kept as a
  // fallback.
  EXPECT_EQ(install.academy_name, "");
  EXPECT_EQ(last_call(), "navigate /home?welcome=1");
}

// Pairing again while paired signs the account out first; when the same account comes back,
// what its day already rang does not ring again.
TEST_F(Pairing, PairingTheSameAccountAgainRingsNothingTwice) {
  // This instant is 2027-01-15 08:00:00 UTC, the time written in the session's key below.
  shell_.fake_clock.set_utc(time::Instant::from_unix(1'800'000'000));
  feed::Feed day;
  day.academy.id = 1;
  day.user.id = 7;
  day.user.role = "student";
  feed::Session s;
  s.key = "c1-20270115T0800Z";
  s.starts_at = shell_.fake_clock.utc_now();
  s.action = "join";
  s.ring = true;
  day.sessions = {s};
  std::vector<ScheduleKind> handled;
  // The handler just notes the kind of each action, so a round can compare exactly what rang. It
  // captures handled by reference, which is why handled is declared first.
  SchedulerTask scheduler(*state_, shell_, [&](const ScheduleAction& a) { handled.push_back(a.kind); });

  for (const char* token : {"qld_first", "qld_again"}) {
    SCOPED_TRACE(token);
    server_.push(kPairRoute, fake::Answer::json(200, std::string(R"({"token":")") + token + R"("})"));
    complete_pairing(app_, std::string(20, 'c'), std::string(64, 'v'));
    ASSERT_EQ(state_->device_token.copy(), std::optional<std::string>(token));
    // In the second round this shows that pairing emptied the first round's feed, so what the
    // scheduler sees next comes from the new poll.
    ASSERT_FALSE(state_->feed_cache.copy().feed.has_value());
    state_->feed_cache.with([&](state::FeedCache& c) { c.feed = day; });  // the first poll
    // The class began 30 s ago at the first round's tick and 60 s ago at the second's.
    shell_.fake_clock.advance(30s);
    handled.clear();
    scheduler.tick();
    shell_.run_posted();
    EXPECT_EQ(handled, std::string_view(token) == "qld_first" ? std::vector<ScheduleKind>{ScheduleKind::ClassStart}
                                                              : std::vector<ScheduleKind>{});
    // The person answers the card (a ring nobody answered would ring again).
    ring::RingPayload card;
    card.type = "class";
    card.key = s.key;
    state::settle_ring(*state_, card);
  }
}

TEST_F(Pairing, PairingLeavesDemoMode) {
  state_->demo_role.set(std::string("teacher"));
  state_->demo_history_items.set(std::vector<history::Item>{history_item("c9-20260101T0900Z")});
  server_.push(kPairRoute, fake::Answer::json(200, R"({"token":"qld_new"})"));
  // No posted job is run before the checks, so demo mode must already be left when
  // complete_pairing returns.
  complete_pairing(app_, std::string(20, 'c'), std::string(64, 'v'));
  EXPECT_FALSE(state_->demo_role.copy());
  EXPECT_FALSE(state_->demo_history_items.copy());
}

TEST_F(Pairing, ARefusingCredentialStoreLeavesTheTokenInMemoryAndLogsAWarning) {
  TempDir logs;
  // The folder has to be set before the pairing, or the warning would not land in the file read
  // below.
  ASSERT_TRUE(report::set_log_folder(logs.path()));
  shell_.store.store_fails = true;
  server_.push(kPairRoute, fake::Answer::json(200, R"({"token":"qld_memory"})"));
  complete_pairing(app_, std::string(20, 'c'), std::string(64, 'v'));
  shell_.run_posted();
  // A refused save does not undo the pairing: the token works from memory and the welcome page is
  // shown as usual.
  EXPECT_EQ(state_->device_token.copy(), std::optional<std::string>("qld_memory"));
  EXPECT_TRUE(state_->install.copy().paired);
  EXPECT_EQ(last_call(), "navigate /home?welcome=1");
  const std::string log = state::testing::read_file(logs.path() / state::kLogFileName);
  EXPECT_NE(log.find(" WARNING app: credential store unavailable"), std::string::npos) << log;
}

TEST_F(Pairing, NoWorkerForTheExchangeEndsTheConnectingPage) {
  spawn_accepts_ = false;
  start_pending();
  // The connecting page is shown before the spawn is tried. When the spawn is refused no exchange
  // will report back, so the handler itself has to move on to an error page.
  pair_link(std::string(20, 'c'));
  EXPECT_EQ(last_call(), "navigate /signin?error=network");
}

TEST_F(Pairing, SecondLaunchHandsOverItsLinkOrFocusesTheWindow) {
  struct Case {
    std::vector<std::string> args;
    std::string call;
  };
  // The first argument is the program's path. An ordinary web address, an unknown quillora: link
  // and a link with a leading blank all just focus the window. The open link's path is decoded, so
  // %2Fstudent%2Fclasses becomes /student/classes on the academy's address. The pairing link is
  // recognised but finds no pending sign-in, hence expired.
  const std::vector<Case> cases = {
      {{"/usr/bin/quillora"}, "focus"},
      {{"/usr/bin/quillora", "--hidden", "https://app.quillora.example/home"}, "focus"},
      {{"/usr/bin/quillora", "quillora://nowhere-known"}, "focus"},
      {{"/usr/bin/quillora", " quillora://home"}, "focus"},
      {{"/usr/bin/quillora", "quillora://home"}, "navigate /home"},
      {{"/usr/bin/quillora", "quillora://open?path=%2Fstudent%2Fclasses"},
       "navigate_url https://app.quillora.example/student/classes"},
      {{"/usr/bin/quillora", "QUILLORA://home", "quillora://home"}, "navigate /home"},
      {{"/usr/bin/quillora", "quillora://paired?code=" + std::string(20, 'x')}, "navigate /signin?error=expired"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    on_second_instance(app_, c.args, "/tmp");
    EXPECT_EQ(last_call(), c.call);
  }
}

TEST(PairingDeviceName, HostFromTheEnvironmentOrTheHostName) {
  struct Case {
    std::optional<std::string_view> computer;
    std::string_view host;
    std::string name;
  };
  const std::string fifty_five(55, 'h');
  // The computer name wins unless it is missing or blank, then the host name is used, and with
  // neither the brackets are dropped. The name is cut to 40 characters, not bytes: 55 letters
  // become 40, and the accented name's 40 characters take 45 bytes, so a cut by bytes would come
  // out shorter.
  const Case cases[] = {
      {"  studio-pc \t", "box", "Linux PC (studio-pc)"},
      {std::nullopt, " box.local ", "Linux PC (box.local)"},
      {"   ", "box", "Linux PC (box)"},
      {std::nullopt, "", "Linux PC"},
      {"", "  ", "Linux PC"},
      {fifty_five, "box", "Linux PC (" + std::string(40, 'h') + ")"},
      {"Ünïcødé-ñame-that-is-very-long-with-more-than-forty", "", "Linux PC (Ünïcødé-ñame-that-is-very-long-with-more)"},
  };
  for (const Case& c : cases) EXPECT_EQ(device_name_from(c.computer, c.host), c.name);
}


// ---- the quillora: scheme's desktop entry

class SchemeEntry : public ::testing::Test {
 protected:
  std::filesystem::path data_home() const { return dir_.path() / "data"; }
  std::filesystem::path config_home() const { return dir_.path() / "config"; }
  std::filesystem::path entry_path() const { return data_home() / "applications" / kDesktopEntryFile; }
  std::filesystem::path mimeapps() const { return config_home() / "mimeapps.list"; }

  // tool_succeeds is the result the pretended xdg-mime reports. The command line is recorded
  // first, so a test can check what would have been run even when the tool is said to fail.
  Result<void> run_register(const std::filesystem::path& exe, bool tool_succeeds) {
    return register_url_scheme(SchemeRegistration{exe, data_home(), config_home(), icon_,
                                                  [this, tool_succeeds](const std::vector<std::string>& argv) {
                                                    commands_.push_back(argv);
                                                    return tool_succeeds;
                                                  }});
  }

  std::filesystem::path icon_path() const { return data_home() / "icons/hicolor/64x64/apps/com.quillora.desktop.png"; }

  TempDir dir_;
  std::vector<std::vector<std::string>> commands_;
  // The zeros at the end show that the icon is written by its length: handling it as a C string
  // would drop them.
  const std::vector<unsigned char> icon_bytes_{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0};
  // A view of icon_bytes_, not a copy, so icon_bytes_ has to stay declared above it.
  std::span<const unsigned char> icon_{icon_bytes_};
};

// The entry only opens links: no menu shows it, and whatever lists it has the program's icon.
TEST_F(SchemeEntry, EntryHandsTheLinkToTheProgramAndXdgMimeMakesItTheDefault) {
  ASSERT_TRUE(run_register("/opt/quillora/bin/quillora", true).ok());
  // The whole text is compared, so line order and the last newline count. The desktop replaces %u
  // with the link being opened; the menu entry checked below has none.
  EXPECT_EQ(state::testing::read_file(entry_path()),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quillora\n"
            "Exec=\"/opt/quillora/bin/quillora\" %u\n"
            "Icon=com.quillora.desktop\n"
            "NoDisplay=true\n"
            "Terminal=false\n"
            "Categories=Education;\n"
            "MimeType=x-scheme-handler/quillora;\n");
  ASSERT_EQ(commands_.size(), 1u);
  EXPECT_EQ(commands_[0], (std::vector<std::string>{"xdg-mime", "default", "com.quillora.desktop.desktop",
                                                     "x-scheme-handler/quillora"}));
  // When the tool succeeds the setting is left to it, and the list is not written here as well.
  EXPECT_FALSE(std::filesystem::exists(mimeapps()));
  EXPECT_FALSE(std::filesystem::exists(entry_path().string() + ".tmp"));
  EXPECT_EQ(state::testing::read_file(icon_path()), std::string(icon_bytes_.begin(), icon_bytes_.end()));
  // Beside it, the entry the application menus list: the same program, started without a link.
  EXPECT_EQ(state::testing::read_file(data_home() / "applications" / kApplicationEntryFile),
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=Quillora\n"
            "Exec=\"/opt/quillora/bin/quillora\"\n"
            "Icon=com.quillora.desktop\n"
            "Terminal=false\n"
            "Categories=Education;\n");
}

TEST_F(SchemeEntry, ExecLineQuotesEveryReservedCharacter) {
  auto text = desktop_entry_text(R"(/home/a b/"q"/$x/`y`/back\slash/100%/quillora)");
  ASSERT_TRUE(text.ok());
  // Two layers of escaping meet here. Quoting puts a backslash before a quote, dollar, backtick or
  // backslash, and the entry's string format then doubles each backslash, so one backslash in the
  // path becomes four. A percent sign is doubled because a single one would start a field code
  // such as %u. The newline stands outside the raw string so that it is a real one.
  EXPECT_NE(text->find(R"(Exec="/home/a b/\\"q\\"/\\$x/\\`y\\`/back\\\\slash/100%%/quillora" %u)" "\n"),
            std::string::npos)
      << *text;

  // A relative path, a line feed, a carriage return and a byte that cannot occur in UTF-8. A line
  // break would otherwise end the Exec line and let the rest of the path be read as another line.
  for (const char* bad : {"relative/quillora", "/opt/quil\nlora", "/opt/quil\rlora", "/opt/\xff/quillora"}) {
    EXPECT_FALSE(desktop_entry_text(bad).ok()) << bad;
    EXPECT_FALSE(application_entry_text(bad).ok()) << bad;
    EXPECT_FALSE(run_register(bad, true).ok()) << bad;
  }
  // The path is refused before anything is written, so neither entry exists after the four failed
  // runs.
  EXPECT_FALSE(std::filesystem::exists(entry_path()));
  EXPECT_FALSE(std::filesystem::exists(data_home() / "applications" / kApplicationEntryFile));
}

TEST_F(SchemeEntry, WithoutXdgMimeTheDefaultGoesIntoMimeappsList) {
  ASSERT_TRUE(run_register("/usr/bin/quillora", false).ok());
  EXPECT_TRUE(std::filesystem::exists(entry_path()));
  EXPECT_EQ(state::testing::read_file(mimeapps()),
            "[Default Applications]\nx-scheme-handler/quillora=com.quillora.desktop.desktop\n");

  // An existing file keeps its other lines; an earlier handler of the scheme is replaced.
  state::testing::write_file(mimeapps(),
                             "[Added Associations]\n"
                             "x-scheme-handler/quillora=other.desktop;\n"
                             "\n"
                             "[Default Applications]\n"
                             "text/html=browser.desktop\n"
                             "x-scheme-handler/quillora = old.desktop\n"
                             "x-scheme-handler/quillora2=keep.desktop\n");
  ASSERT_TRUE(run_register("/usr/bin/quillora", false).ok());
  // The new line goes straight under the section's heading and the old handler is dropped despite
  // the blanks around its equals sign. Keys are compared whole, so quillora2 stays, and the same
  // key under Added Associations is untouched because it is in another section.
  EXPECT_EQ(state::testing::read_file(mimeapps()),
            "[Added Associations]\n"
            "x-scheme-handler/quillora=other.desktop;\n"
            "\n"
            "[Default Applications]\n"
            "x-scheme-handler/quillora=com.quillora.desktop.desktop\n"
            "text/html=browser.desktop\n"
            "x-scheme-handler/quillora2=keep.desktop\n");

  // With no default section in the text, one is added at the end after a blank line.
  EXPECT_EQ(with_scheme_default("[Added Associations]\na=b.desktop\n"),
            "[Added Associations]\na=b.desktop\n\n[Default Applications]\n"
            "x-scheme-handler/quillora=com.quillora.desktop.desktop\n");
}

TEST_F(SchemeEntry, UserFoldersComeFromTheXdgVariables) {
  ASSERT_EQ(::setenv("XDG_DATA_HOME", data_home().c_str(), 1), 0);
  ASSERT_EQ(::setenv("XDG_CONFIG_HOME", config_home().c_str(), 1), 0);
  // An empty PATH: no xdg-mime to find, so the list is written here.
  const char* old_path = std::getenv("PATH");
  // Copied into a string because the pointer from getenv may no longer hold the old value once
  // setenv has changed PATH.
  const std::string saved_path = old_path ? old_path : "";
  ASSERT_EQ(::setenv("PATH", (dir_.path() / "no-tools").c_str(), 1), 0);
  // The result is kept and checked after the variables are restored: a failed ASSERT leaves the
  // test at once and would otherwise pass the changed environment on to later tests.
  const auto done = register_url_scheme_for_user("/usr/bin/quillora", icon_);
  ::setenv("PATH", saved_path.c_str(), 1);
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ASSERT_TRUE(done.ok()) << done.error();
  EXPECT_NE(state::testing::read_file(entry_path()).find("Exec=\"/usr/bin/quillora\" %u\n"), std::string::npos);
  EXPECT_NE(state::testing::read_file(mimeapps()).find("x-scheme-handler/quillora=com.quillora.desktop.desktop"),
            std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(icon_path()));
}

}  // namespace
}  // namespace ql::server
