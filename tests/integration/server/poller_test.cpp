// The feed poller, cycle by cycle, against the fake academy server with a fixed clock and a
// fixed random draw.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "core/time/rfc3339.h"
#include "tests/integration/fake_server/fake_server.h"
#include "src/server/http_client.h"
#include "src/server/poller.h"
#include "src/server/scheduler.h"
#include "src/state/snapshot.h"
#include "src/state/app_state.h"
#include "src/state/credentials.h"
#include "src/state/feed_cache_file.h"
#include "src/state/log_writer.h"
#include "tests/integration/server/feed_text.h"
#include "src/state/sign_out.h"
#include "src/state/unanswered_rings.h"
#include "unit/state/fake_shell_services.h"
#include "unit/state/state_test_support.h"

namespace ql::server {
namespace {

using namespace std::chrono_literals;
using state::testing::FakeShellServices;
using state::testing::TempDir;
using state::testing::read_file;
using testing::feed_json;

constexpr const char* kToken = "qld_original";
constexpr const char* kNow = "2026-03-02T10:00:00Z";

time::Instant at(const char* text) { return *time::parse_rfc3339(text); }

// A credential store whose reads or writes do their work and then wait, as a D-Bus call waits
// on an unlock prompt, until the test lets them return.
class GatedSecrets final : public platform::Secrets {
 public:
  explicit GatedSecrets(platform::Secrets& inner) : inner_(inner) {}

  platform::SecretLookup get(std::string_view account) override {
    platform::SecretLookup out = inner_.get(account);
    if (gate_reads) hold();
    return out;
  }
  Result<void> set(std::string_view account, std::string_view secret) override {
    Result<void> out = inner_.set(account, secret);
    if (gate_writes) hold();
    return out;
  }
  Result<void> remove(std::string_view account) override { return inner_.remove(account); }

  bool wait_until_held(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return held_ > 0; });
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }

  bool gate_reads = false;
  bool gate_writes = false;

 private:
  void hold() {
    std::unique_lock lock(mu_);
    ++held_;
    cv_.notify_all();
    cv_.wait(lock, [this] { return open_; });
  }
  platform::Secrets& inner_;
  std::mutex mu_;
  std::condition_variable cv_;
  int held_ = 0;
  bool open_ = false;
};

class PollerTest : public ::testing::Test {
 protected:
  void SetUp() override { make_state(2000ms); }

  void make_state(std::chrono::milliseconds request_timeout) {
    HttpClientOptions options;
    options.base_address = server.base_address();
    options.connect_timeout = 1000ms;
    options.request_timeout = request_timeout;
    auto client = HttpClient::create(options);
    ASSERT_TRUE(client.ok());
    state = std::make_unique<state::AppState>(dir.path(), *client);
    state->install.with([](state::Install& i) {
      i.install_id = "lin-poller-test";
      i.paired = true;
    });
    state->device_token.set(std::string(kToken));
    server.add_token(kToken);
    shell.fake_clock.set_utc(at(kNow));
    std::filesystem::create_directories(dir.path() / "logs");
    log_cell.set(dir.path() / "logs");
    poller = std::make_unique<FeedPoller>(*state, shell, log, [this] { return draw; });
  }

  std::string log_text() { return read_file(dir.path() / "logs" / "quillora.log"); }
  std::int64_t cycle() { return poller->run_cycle().count(); }

  fake::FakeAcademyServer server;
  TempDir dir;
  FakeShellServices shell;
  report::LogFolderCell log_cell;
  state::LogWriter log{log_cell, shell.fake_clock};
  std::optional<std::uint32_t> draw = 0;  // factor 0.9
  std::unique_ptr<state::AppState> state;
  std::unique_ptr<FeedPoller> poller;
};

// ---- the outcome table

TEST_F(PollerTest, AnswersOtherThanAFeedSetStatusAndDelay) {
  struct Case {
    const char* name;
    fake::Answer answer;
    std::int64_t sleep;
    std::string status;
  };
  const Case cases[] = {
      {"403", fake::Answer::json(403, "{}"), 1080, "academy_unavailable"},
      {"429 short", {429, {{"Retry-After", "5"}}, "{}"}, 14, ""},  // 15 s at 0.9 rounds up
      {"429 long", {429, {{"Retry-After", "3600"}}, "{}"}, 540, ""},
      {"429 bare", fake::Answer::json(429, "{}"), 54, ""},
      {"429 malformed", {429, {{"Retry-After", "soon"}}, "{}"}, 54, ""},
      {"500", fake::Answer::json(500, "{}"), 54, ""},
      {"204", fake::Answer::json(204, ""), 54, ""},
      {"200 not a feed", fake::Answer::json(200, "{\"v\":"), 14, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->install.with([](state::Install& i) { i.status.clear(); });
    state->net.set({std::string("timeout"), false, false});
    server.push("GET /desktop/v1", c.answer);
    EXPECT_EQ(cycle(), c.sleep);
    EXPECT_EQ(state->install.copy().status, c.status);
    EXPECT_EQ(state->net.copy(), (state::NetStatus{std::nullopt, true, false}));
    EXPECT_FALSE(state->feed_cache.copy().feed.has_value());
    EXPECT_EQ(*state->device_token.copy(), kToken);
  }
  EXPECT_NE(log_text().find("WARN  feed: bad feed body: feed parse: "), std::string::npos);
  EXPECT_EQ(shell.events.size(), std::size(cases));
}

// A feed answer past the size cap is refused while it is read: nothing is parsed or merged,
// and the cycle counts as a failed one (backing off).
TEST_F(PollerTest, FeedAnswerPastTheSizeCapIsRefused) {
  // Eight megabytes through the fake server on a loaded machine can outlast the fixture's short
  // request time; only the size may decide here.
  make_state(60000ms);
  struct Case {
    const char* name;
    std::size_t size;
    bool accepted;
  };
  const Case cases[] = {{"at the cap", kMaxFeedBytes, true}, {"one byte past it", kMaxFeedBytes + 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->feed_cache.set(state::FeedCache{});
    // A valid feed padded with white space to the size.
    std::string body = feed_json("student");
    body.append(c.size - body.size(), ' ');
    server.push("GET /desktop/v1", fake::Answer::json(200, body));
    const std::int64_t sleep = cycle();
    EXPECT_EQ(state->feed_cache.copy().feed.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(sleep, 15);  // the first back-off step
    }
  }
}

TEST_F(PollerTest, NotFoundSwitchesOffAndLaterCyclesSendNothing) {
  server.push("GET /desktop/v1", fake::Answer::json(404, "{}"));
  EXPECT_EQ(cycle(), 19440);
  const state::Install install = state->install.copy();
  EXPECT_EQ(install.status, "not_enabled");
  EXPECT_EQ(install.disabled_until, at("2026-03-02T16:00:00Z"));
  EXPECT_NE(read_file(dir.path() / "install.json").find("\"disabledUntil\": \"2026-03-02T16:00:00Z\""), std::string::npos);

  server.clear_log();
  shell.fake_clock.advance(std::chrono::hours(5));
  EXPECT_EQ(cycle(), 3240);  // 3600 s left
  shell.fake_clock.advance(3570s);
  EXPECT_EQ(cycle(), 54);  // 30 s left, but at least 60
  EXPECT_TRUE(server.requests().empty());
  shell.fake_clock.advance(31s);
  server.push("GET /desktop/v1", fake::Answer::json(500, "{}"));
  cycle();
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(PollerTest, UpgradeRequiredWithoutVersionLogsEmptyVersionAndClearsIt) {
  state->install.with([](state::Install& i) { i.min_version = "0.1.0"; });
  server.push("GET /desktop/v1", fake::Answer::json(426, R"({"error":"update_required"})"));
  EXPECT_EQ(cycle(), 19440);
  EXPECT_EQ(state->install.copy().min_version, std::nullopt);
  EXPECT_EQ(state->install.copy().status, "update_required");
  EXPECT_NE(log_text().find("feed: 426 update_required min \n"), std::string::npos);
  const auto calls = shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "start_update"), calls.end());

  server.push("GET /desktop/v1", fake::Answer::json(426, R"({"min_version":"0.2.0"})"));
  cycle();
  EXPECT_EQ(state->install.copy().min_version, "0.2.0");
}

TEST_F(PollerTest, UnauthorizedSignsOutNotifiesAndParks) {
  server.revoke_token(kToken);
  EXPECT_EQ(cycle(), 86400);
  EXPECT_EQ(state->device_token.copy(), std::nullopt);
  EXPECT_EQ(state->install.copy().status, "signed_out");
  EXPECT_NE(log_text().find("WARN  feed: device revoked; signed out"), std::string::npos);
  const auto calls = shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(),
                      "notify Signed out of this computer | Your academy took this step. Sign in again to get class "
                      "calls."),
            calls.end());
  server.clear_log();
  EXPECT_EQ(cycle(), 86400);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(PollerTest, RoleOutsideTheNineSignsOutWithoutTouchingNetStatus) {
  state->net.set({std::string("timeout"), false, false});
  server.set_feed(feed_json("Student"));
  EXPECT_EQ(cycle(), 86400);
  EXPECT_EQ(state->device_token.copy(), std::nullopt);
  EXPECT_FALSE(state->feed_cache.copy().feed.has_value());
  EXPECT_EQ(state->net.copy().last_error, "timeout");
  EXPECT_EQ(log_text().find("revoked"), std::string::npos);
  EXPECT_EQ(log_text().find("online again"), std::string::npos);
}

TEST_F(PollerTest, NetworkFailuresBackOffAndAnAnswerResetsTheCount) {
  make_state(300ms);
  fake::Answer slow = fake::Answer::json(200, feed_json("student"));
  slow.delay = 900ms;
  for (std::int64_t expected : {15, 30, 60, 120, 240, 240}) {
    server.push("GET /desktop/v1", slow);
    EXPECT_EQ(cycle(), expected);
  }
  EXPECT_EQ(state->net.copy(), (state::NetStatus{std::string("timeout"), false, false}));
  const std::string text = log_text();
  EXPECT_NE(text.find("WARN  net: offline: timeout"), std::string::npos);
  EXPECT_EQ(text.find("offline:"), text.rfind("offline:"));  // logged once, when it went offline

  EXPECT_EQ(text.find("online again"), std::string::npos);

  server.push("GET /desktop/v1", fake::Answer::json(500, "{}"));
  EXPECT_EQ(cycle(), 54);
  EXPECT_TRUE(state->net.copy().online);
  // Back: one line, and none for an answer while already online.
  server.push("GET /desktop/v1", fake::Answer::json(500, "{}"));
  cycle();
  const std::string back = log_text();
  EXPECT_NE(back.find("INFO  net: online again\n", back.find("WARN  net: offline: timeout")), std::string::npos) << back;
  EXPECT_EQ(back.find("online again"), back.rfind("online again")) << back;
  server.push("GET /desktop/v1", slow);
  EXPECT_EQ(cycle(), 15);
}

TEST_F(PollerTest, JitterComesFromTheRandomSourceAndAFailedSourceCountsAsZero) {
  struct Case {
    std::optional<std::uint32_t> draw;
    std::int64_t sleep;
  };
  for (const Case& c : {Case{0u, 54}, Case{0xFFFFFFFFu, 66}, Case{std::nullopt, 54}, Case{0x80000000u, 60}}) {
    draw = c.draw;
    server.push("GET /desktop/v1", fake::Answer::json(500, "{}"));
    EXPECT_EQ(cycle(), c.sleep);
  }
}

// ---- accepted feeds

TEST_F(PollerTest, AcceptedFeedIsCachedWithOffsetMergedAlertsAndHistory) {
  std::string old_alerts;
  for (int i = 0; i < 10; ++i) old_alerts += std::string(i ? "," : "") + R"({"id":"old)" + std::to_string(i) + "\"}";
  // The previous feed: ten alerts, of which old0..old2 come back in the new feed.
  state->feed_cache.with([&](state::FeedCache& c) {
    c.feed = *feed::parse_feed(R"({"v":1,"user":{"role":"student"},"alerts":[)" + old_alerts + "]}");
  });
  std::string new_alerts;
  for (int i = 0; i < 15; ++i) {
    const std::string id = i < 3 ? "old" + std::to_string(i) : "new" + std::to_string(i);
    new_alerts += std::string(i ? "," : "") + R"({"id":")" + id + "\"}";
  }
  server.set_feed(R"({"v":1,"server_time":"2026-03-02T10:00:05.5Z","user":{"id":7,"role":"student"},"cursor":"cur 1",)"
                  R"("min_version":"0.1.5","alerts":[)" + new_alerts + R"(],"sessions":[{"key":"c1-20260302T0900Z",)"
                  R"("class_id":1,"title":"Algebra","starts_at":"2026-03-02T09:00:00Z","ends_at":"2026-03-02T09:45:00Z",)"
                  R"("status":"ended"}]})");
  cycle();

  const state::FeedCache cache = state->feed_cache.copy();
  ASSERT_TRUE(cache.feed.has_value());
  EXPECT_EQ(cache.offset_ms, 5500);
  EXPECT_EQ(cache.last_sync, at(kNow));
  ASSERT_TRUE(cache.etag.has_value());
  ASSERT_EQ(cache.feed->alerts.size(), 20u);
  EXPECT_EQ(cache.feed->alerts[0].id, "old0");
  EXPECT_EQ(cache.feed->alerts[14].id, "new14");
  EXPECT_EQ(cache.feed->alerts[15].id, "old3");
  EXPECT_EQ(cache.feed->alerts[19].id, "old7");
  EXPECT_EQ(state::load_feed_cache(dir.path()), cache);
  EXPECT_EQ(state->history.copy().size(), 1u);
  EXPECT_NE(read_file(dir.path() / "history.json").find("c1-20260302T0900Z"), std::string::npos);
  const state::Install install = state->install.copy();
  EXPECT_EQ(install.status, "ok");
  EXPECT_EQ(install.min_version, "0.1.5");
  ASSERT_FALSE(shell.events.empty());
  EXPECT_EQ(shell.events.back().name, "ql://state");

  // The next request is conditional and carries the cursor; a 304 keeps the feed.
  server.clear_log();
  shell.fake_clock.advance(10s);
  cycle();
  const auto requests = server.requests("GET /desktop/v1");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].header("If-None-Match"), cache.etag);
  EXPECT_EQ(requests[0].query, "cursor=cur+1");
  EXPECT_EQ(state->feed_cache.copy().feed, cache.feed);
  EXPECT_EQ(state->feed_cache.copy().last_sync, at("2026-03-02T10:00:10Z"));
}

TEST_F(PollerTest, EntityTagWithByteAbove7EIsNotKept) {
  server.push("GET /desktop/v1", {200, {{"ETag", "\"t\xC3\xA9\""}}, feed_json("student")});
  cycle();
  EXPECT_EQ(state->feed_cache.copy().etag, std::nullopt);
  server.clear_log();
  cycle();
  EXPECT_EQ(server.requests("GET /desktop/v1").at(0).header_count("If-None-Match"), 0u);
}

TEST_F(PollerTest, FeedWithoutServerTimeStoresZeroOffset) {
  state->feed_cache.with([](state::FeedCache& c) { c.offset_ms = 1234; });
  server.set_feed(R"({"v":1,"user":{"role":"teacher"}})");
  cycle();
  EXPECT_EQ(state->feed_cache.copy().offset_ms, 0);
}

// A feed that brings a call rings it at once: the poll wakes the scheduler instead of leaving the
// call to its next tick. A feed with nothing due leaves the scheduler to its tick.
// The first poll of a start ends with the academy's feed or without it, and says which: the
// rings nobody answered before the program ended wait for it, so it wakes the scheduler once.
TEST_F(PollerTest, TheFirstPollOfAStartSaysWhetherTheAcademyAnswered) {
  const struct {
    const char* label;
    std::optional<fake::Answer> answer;  // none: the academy's feed
    state::FirstPoll ended;
  } cases[] = {
      {"the academy's feed", std::nullopt, state::FirstPoll::Answered},
      {"a server error", fake::Answer::json(503, "{}"), state::FirstPoll::Failed},
      {"a body that does not read", fake::Answer::json(200, "{"), state::FirstPoll::Failed},
      {"switched off", fake::Answer::json(404, "{}"), state::FirstPoll::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    make_state(2000ms);
    server.set_feed(feed_json("student"));
    if (c.answer) server.push("GET /desktop/v1", *c.answer);
    EXPECT_EQ(state->first_poll.copy(), state::FirstPoll::Pending);
    cycle();
    EXPECT_EQ(state->first_poll.copy(), c.ended);
    EXPECT_TRUE(state->wake_scheduler.clear());
    // A later poll changes nothing of it, whatever it brings.
    state->install.with([](state::Install& i) { i.disabled_until.reset(); });
    shell.fake_clock.advance(60s);
    cycle();
    EXPECT_EQ(state->first_poll.copy(), c.ended);
    EXPECT_FALSE(state->wake_scheduler.clear());
  }
}

TEST_F(PollerTest, AFeedWithACallWakesTheScheduler) {
  const struct {
    const char* label;
    std::string caller;  // empty: no call in the feed
    bool wakes;
  } cases[] = {
      {"nothing due", "", false},
      {"a ringing call", "Office", true},
      {"the same call, its feed changed", "Desk", false},
  };
  // The start's first poll ended long ago (its own wake is another test's).
  state->first_poll.set(state::FirstPoll::Answered);
  for (const auto& c : cases) {
    const std::string call =
        c.caller.empty() ? "" : R"(,"call":{"id":42,"status":"ringing","media":"audio","from":")" + c.caller + "\"}";
    server.set_feed(feed_json("student", call));
    cycle();
    const auto stored = state->feed_cache.copy().feed;
    ASSERT_TRUE(stored) << c.label;
    EXPECT_EQ(stored->call ? stored->call->from : "", c.caller) << c.label;
    EXPECT_EQ(state->wake_scheduler.clear(), c.wakes) << c.label;
    // The scheduler's pass records what it hands over.
    state->scheduler.with([&](state::Scheduler& m) {
      m = run_schedule_pass(std::move(m), *stored, {}, state::server_now(*state, shell.fake_clock)).memory;
    });
    shell.fake_clock.advance(10s);
  }
}

// ---- extended fetch

TEST_F(PollerTest, ExtendedFetchAsksForWhatTheRoleUses) {
  struct Case {
    std::string role;
    std::string features;
    std::optional<std::string> query;  // none: no extended fetch
  };
  const Case cases[] = {
      {"teacher", R"({"attendance_marks":true,"schedule_days_max":45})", "include=schedule&days=30"},
      {"parent", R"({"attendance_marks":true,"schedule_days_max":0})", "include=attendance%2Cschedule&days=1"},
      {"student", R"({"attendance_marks":true})", "include=attendance"},
      {"admin", R"({"attendance_marks":true,"schedule_days_max":7})", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.role);
    state->feed_cache.set({});
    server.clear_log();
    server.set_feed(feed_json(c.role, R"(,"features":)" + c.features));
    cycle();
    const auto requests = server.requests("GET /desktop/v1");
    ASSERT_EQ(requests.size(), c.query ? 2u : 1u);
    if (c.query) {
      EXPECT_EQ(requests[1].query, *c.query);
    }
  }
}

TEST_F(PollerTest, ExtendedFetchStoresScheduleMarksAndRetriesAfterFailure) {
  const std::string with_features =
      feed_json("student", R"(,"features":{"attendance_marks":true,"schedule_days_max":3})");
  server.set_feed(with_features);
  // An earlier fetch of the same list, an hour old: due now, conditional on its tag.
  state->feed_cache.with([](state::FeedCache& c) {
    c.ext_include = "attendance,schedule";
    c.ext_etag = "\"x0\"";
    c.ext_at = at("2026-03-02T09:00:00Z");
  });
  server.push("GET /desktop/v1", fake::Answer::json(200, with_features));  // the plain poll
  server.push("GET /desktop/v1", fake::Answer::json(503, "{}"));                 // the extended one
  cycle();
  ASSERT_EQ(server.requests("GET /desktop/v1").size(), 2u);
  EXPECT_EQ(server.requests("GET /desktop/v1")[1].header("If-None-Match"), "\"x0\"");
  EXPECT_EQ(state->feed_cache.copy().ext_at, at("2026-03-02T09:05:00Z"));

  server.clear_log();
  shell.fake_clock.advance(299s);
  cycle();
  EXPECT_EQ(server.requests("GET /desktop/v1").size(), 1u);  // within 300 s: not repeated

  server.clear_log();
  shell.fake_clock.advance(1s);
  server.push("GET /desktop/v1", {304, {}, ""});
  server.push("GET /desktop/v1",
              {200, {{"ETag", "\"x1\""}},
               feed_json("student", R"(,"schedule":[{"key":"s1","title":"Chem"}],"attendance":{"days":3,"marks":[)"
                                    R"({"key":"c9-20260301T0900Z","class_id":9,"starts_at":"2026-03-01T09:00:00Z",)"
                                    R"("status":"present"}]})")});
  cycle();
  ASSERT_EQ(server.requests("GET /desktop/v1").size(), 2u);
  const state::FeedCache cache = state->feed_cache.copy();
  EXPECT_EQ(cache.ext_include, "attendance,schedule");
  EXPECT_EQ(cache.ext_etag, "\"x1\"");
  EXPECT_EQ(cache.ext_at, at("2026-03-02T10:05:00Z"));
  ASSERT_EQ(cache.schedule.size(), 1u);
  EXPECT_EQ(cache.schedule[0].title, "Chem");
  EXPECT_EQ(state::load_feed_cache(dir.path()).schedule, cache.schedule);
  EXPECT_NE(read_file(dir.path() / "history.json").find("c9-20260301T0900Z"), std::string::npos);
}

// Demo mode may start while an answer is still on its way. Whatever that answer stores in
// memory, feed-cache.json keeps the real account's feed, never the example one.
TEST_F(PollerTest, DemoModeStartingWhileAnAnswerIsHeldOpenLeavesTheCacheFileAlone) {
  const std::string real = feed_json("student", R"(,"features":{"attendance_marks":true})");
  struct Case {
    const char* name;
    std::vector<fake::Answer> answers;  // the last one is held open
    std::size_t requests;
  };
  fake::Answer not_modified{304, {}, ""};
  fake::Answer extended = fake::Answer::json(200, real);
  extended.headers = {{"ETag", "\"ext\""}};
  fake::Answer fresh = fake::Answer::json(200, real);
  fresh.headers = {{"ETag", "\"new\""}};
  const Case cases[] = {
      {"extended fetch after a 304", {not_modified, extended}, 2},
      {"a new feed", {fresh}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->demo_role.set(std::nullopt);
    state->feed_cache.set({});
    server.clear_log();
    server.set_feed(real);
    cycle();  // the real account's feed, saved
    const std::string saved = read_file(dir.path() / "feed-cache.json");
    ASSERT_NE(saved.find("\"student\""), std::string::npos) << saved << log_text();

    shell.fake_clock.advance(3600s);  // the extended fetch is due again
    server.clear_log();
    std::vector<fake::Answer> answers = c.answers;
    answers.back().delay = 600ms;
    for (const auto& a : answers) server.push("GET /desktop/v1", a);
    std::thread polling([&] { cycle(); });
    ASSERT_TRUE(server.wait_for_requests(c.requests, 3000ms));
    // Demo mode begins as the set_demo command does it: the role, then the example feed.
    state->demo_role.set(std::string("teacher"));
    state->feed_cache.with([](state::FeedCache& cache) {
      feed::Feed example;
      example.user.role = "teacher";
      example.user.display_name = "Example Teacher";
      cache.feed = example;
    });
    polling.join();

    const std::string after = read_file(dir.path() / "feed-cache.json");
    EXPECT_EQ(after.find("Example Teacher"), std::string::npos) << after;
    EXPECT_NE(after.find("\"student\""), std::string::npos) << after;
  }
  state->demo_role.set(std::nullopt);
}

// ---- token rotation

TEST_F(PollerTest, RotationReplacesTheTokenOnlyWithAUsableAnswer) {
  struct Case {
    const char* name;
    fake::Answer answer;
    bool store_fails;
    std::string token_after;
    bool warned;
  };
  const Case cases[] = {
      {"good", fake::Answer::json(200, R"({"token":"qld_rotated"})"), false, "qld_rotated", false},
      {"no prefix", fake::Answer::json(200, R"({"token":"abc_rotated"})"), false, kToken, false},
      {"not text", fake::Answer::json(200, R"({"token":5})"), false, kToken, false},
      {"refused", fake::Answer::json(500, R"({"token":"qld_rotated"})"), false, kToken, false},
      {"store fails", fake::Answer::json(200, R"({"token":"qld_rotated"})"), true, "qld_rotated", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    state->device_token.set(std::string(kToken));
    (void)state::store_device_token(shell.store, "lin-poller-test", kToken);
    shell.store.store_fails = c.store_fails;
    server.set_feed(feed_json("admin", R"(,"rotate":true)"));
    server.push("POST /desktop/v1/rotate", c.answer);
    cycle();
    shell.store.store_fails = false;
    EXPECT_EQ(*state->device_token.copy(), c.token_after);
    const auto stored = state::read_device_token(shell.store, "lin-poller-test");
    EXPECT_EQ(stored.token, c.store_fails ? std::optional<std::string>(kToken) : c.token_after);
    EXPECT_EQ(log_text().find("WARN  feed: credential store refused") != std::string::npos, c.warned) << log_text();
    ASSERT_EQ(server.requests("POST /desktop/v1/rotate").size(), 1u);
    EXPECT_EQ(server.requests("POST /desktop/v1/rotate")[0].header("Authorization"), std::string("Bearer ") + kToken);
    server.clear_log();
  }
}

// ---- account generation

TEST_F(PollerTest, SignOutDuringAPollKeepsTheOldAccountsFeedOut) {
  fake::Answer slow = fake::Answer::json(200, feed_json("student", R"(,"sessions":[{"key":"c1-20260302T0900Z",)"
                                                                   R"("starts_at":"2026-03-02T09:00:00Z"}])"));
  slow.delay = 400ms;
  server.push("GET /desktop/v1", slow);
  std::int64_t sleep = 0;
  std::thread polling([&] { sleep = cycle(); });
  ASSERT_TRUE(server.wait_for_requests(1, 2000ms));
  state::local_sign_out(*state, shell, state::kSignedOutByServer);
  polling.join();

  EXPECT_EQ(sleep, 86400);
  EXPECT_FALSE(state->feed_cache.copy().feed.has_value());
  EXPECT_TRUE(state->history.copy().empty());
  EXPECT_EQ(state->install.copy().status, "signed_out");  // not the poll's "ok"
  EXPECT_FALSE(state::load_feed_cache(dir.path()).feed.has_value());
}

// Signed out by the academy (a revoked token) and signed in again: the same account's feed,
// fetched anew, rings nothing it already rang; the next account's the same day rings as new.
TEST_F(PollerTest, SignedOutByTheAcademyAndInAgainTheSameAccountHearsNothingTwice) {
  const auto day_of = [](int user) {
    return R"({"v":1,"server_time":"2026-03-02T10:00:00Z","academy":{"id":1,"name":"A"},)"
           R"("user":{"id":)" + std::to_string(user) + R"(,"role":"student"},)"
           R"("sessions":[{"key":"c1-20260302T0959Z","title":"Algebra","starts_at":"2026-03-02T09:59:00Z",)"
           R"("ends_at":"2026-03-02T10:45:00Z","status":"scheduled","action":"join","ring":true}],)"
           R"("alerts":[{"id":"em-1","type":"emergency","title":"Campus closed","created_at":"2026-03-02T09:58:00Z"}]})";
  };
  std::vector<ScheduleKind> handled;
  SchedulerTask scheduler(*state, shell, [&](const ScheduleAction& a) { handled.push_back(a.kind); });
  const auto tick = [&] {
    handled.clear();
    scheduler.tick();
    shell.run_posted();
    return handled;
  };
  const auto sign_in_again = [&](const std::string& token) {
    // What pairing leaves: a token and a paired install record; the poll brings the feed.
    server.add_token(token);
    (void)state::start_new_account(*state, token);
    state->install.with([](state::Install& i) { i.paired = true; });
    shell.fake_clock.advance(30s);
    cycle();
  };

  server.set_feed(day_of(7));
  cycle();
  EXPECT_EQ(tick(), (std::vector<ScheduleKind>{ScheduleKind::ClassStart, ScheduleKind::Alert}));
  // The person answers the class's card (one nobody answered would ring again).
  ring::RingPayload card;
  card.type = "class";
  card.key = "c1-20260302T0959Z";
  state::settle_ring(*state, card);

  server.revoke_token(kToken);
  EXPECT_EQ(cycle(), 86400);
  ASSERT_EQ(state->install.copy().status, "signed_out");
  sign_in_again("qld_again");
  ASSERT_TRUE(state->feed_cache.copy().feed.has_value());
  EXPECT_EQ(tick(), std::vector<ScheduleKind>{}) << "the same account";

  server.revoke_token("qld_again");
  EXPECT_EQ(cycle(), 86400);
  server.set_feed(day_of(8));
  sign_in_again("qld_other");
  EXPECT_EQ(tick(), (std::vector<ScheduleKind>{ScheduleKind::ClassStart, ScheduleKind::Alert})) << "another account";
}

// While the store write of a rotation hangs (a D-Bus call waiting on an unlock prompt), readers
// of the token (acknowledgements, the snapshot, the main thread) carry on.
TEST_F(PollerTest, ReadersOfTheTokenCarryOnWhileARotationWriteHangs) {
  GatedSecrets gated(shell.store);
  gated.gate_writes = true;
  shell.secrets_override = &gated;
  server.set_feed(feed_json("admin", R"(,"rotate":true)"));
  server.push("POST /desktop/v1/rotate", fake::Answer::json(200, R"({"token":"qld_rotated"})"));
  std::thread polling([&] { cycle(); });
  ASSERT_TRUE(gated.wait_until_held(5000ms));

  auto reader = std::async(std::launch::async, [&] { return state::current_token(*state).token; });
  const bool answered = reader.wait_for(2000ms) == std::future_status::ready;
  gated.open();
  polling.join();
  EXPECT_TRUE(answered) << "a reader of the token waited for the credential store";
  EXPECT_EQ(reader.get(), answered ? std::optional<std::string>(kToken) : std::optional<std::string>("qld_rotated"));
  EXPECT_EQ(*state->device_token.copy(), "qld_rotated");
  EXPECT_EQ(state::read_device_token(shell.store, "lin-poller-test").token, "qld_rotated");
}

// A sign-out while the rotation's write hangs: the delete waits for the write and wins, and the
// rotated token of the gone account is neither in memory nor in the store afterwards.
TEST_F(PollerTest, SignOutDuringAHangingRotationWriteLeavesNoToken) {
  GatedSecrets gated(shell.store);
  gated.gate_writes = true;
  shell.secrets_override = &gated;
  server.set_feed(feed_json("admin", R"(,"rotate":true)"));
  server.push("POST /desktop/v1/rotate", fake::Answer::json(200, R"({"token":"qld_rotated"})"));
  std::thread polling([&] { cycle(); });
  ASSERT_TRUE(gated.wait_until_held(5000ms));
  const std::uint64_t before = state->account_generation();
  std::thread signing_out([&] { state::local_sign_out(*state, shell, state::kSignedOutByServer); });
  for (int i = 0; i < 2500 && state->account_generation() == before; ++i) std::this_thread::sleep_for(2ms);
  EXPECT_NE(state->account_generation(), before) << "the sign-out waited for the store write to start";
  gated.open();
  polling.join();
  signing_out.join();
  EXPECT_FALSE(state->device_token.copy().has_value());
  EXPECT_EQ(state::read_device_token(shell.store, "lin-poller-test").outcome, state::StoredToken::Outcome::NoEntry);
}

// The once-a-minute store retry follows the account generation like every other writer: an
// answer that arrives after a sign-out or a pairing is dropped.
TEST_F(PollerTest, StoreRetryAnswerArrivingAfterANewAccountIsDropped) {
  struct Case {
    const char* name;
    bool stored_before;                    // the old account's token is in the store
    bool pair_meanwhile;                   // else: sign out meanwhile
    std::optional<std::string> token_after;
    bool paired_after;
  };
  const Case cases[] = {
      {"sign-out during a lookup that finds the old token", true, false, std::nullopt, false},
      {"pairing during a lookup that finds no entry", false, true, "qld_paired", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make_state(2000ms);
    state->device_token.set(std::nullopt);
    if (c.stored_before) {
      ASSERT_TRUE(state::store_device_token(shell.store, "lin-poller-test", kToken));
    } else {
      (void)shell.store.remove("device-token:lin-poller-test");
    }
    server.add_token("qld_paired");
    server.set_feed(feed_json("student"));
    server.clear_log();
    GatedSecrets gated(shell.store);
    gated.gate_reads = true;
    shell.secrets_override = &gated;
    shell.fake_clock.advance(120s);  // past any earlier retry

    std::thread polling([&] { cycle(); });
    ASSERT_TRUE(gated.wait_until_held(5000ms));
    if (c.pair_meanwhile) {
      // What pairing does to the state: new account with its token, then the record paired.
      state::start_new_account(*state, std::string("qld_paired"));
      state->install.with([](state::Install& i) { i.paired = true; });
    } else {
      state::local_sign_out(*state, shell, state::kSignedOutByServer);
    }
    gated.open();
    polling.join();
    shell.secrets_override = nullptr;

    EXPECT_EQ(state->device_token.copy(), c.token_after);
    EXPECT_EQ(state->install.copy().paired, c.paired_after);
    for (const auto& r : server.requests("GET /desktop/v1")) {
      EXPECT_NE(r.header("Authorization"), std::string("Bearer ") + kToken) << "polled with the old account's token";
    }
  }
}

// A far-future switch-off date: the sleep is cut before any conversion, so the loop waits instead
// of spinning on an overflowed (negative) wait.
TEST_F(PollerTest, FarFutureSwitchOffDatesSleepLongInsteadOfSpinning) {
  const char* const dates[] = {"2400-01-01T00:00:00Z", "9999-12-31T23:59:59Z"};
  for (const char* date : dates) {
    SCOPED_TRACE(date);
    state->install.with([&](state::Install& i) { i.disabled_until = at(date); });
    const std::chrono::seconds wait = poller->run_cycle();
    // At most the longest wait, and no less than its jittered share (the draw's factor is 0.9).
    EXPECT_LE(static_cast<std::uint64_t>(wait.count()), kLongestWaitSeconds);
    EXPECT_GE(static_cast<std::uint64_t>(wait.count()), kLongestWaitSeconds / 10 * 9);
    EXPECT_GT(std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count(), 0);
  }
  EXPECT_TRUE(server.requests().empty());

  // The loop itself: one cycle, then a long sleep.
  state->install.with([](state::Install& i) { i.disabled_until = at("2400-01-01T00:00:00Z"); });
  const std::size_t before = shell.calls().size();
  auto shared = std::make_shared<FeedPoller>(*state, shell, log, [] { return std::optional<std::uint32_t>(0); });
  {
    std::jthread loop = start_feed_poller(shared);
    for (int i = 0; i < 500 && shell.calls().size() == before; ++i) std::this_thread::sleep_for(10ms);
    std::this_thread::sleep_for(300ms);  // a spinning loop would cycle hundreds of times meanwhile
  }
  EXPECT_EQ(shell.calls().size() - before, 1u) << "the poller cycled instead of sleeping";
}

// ---- parking and the loop

TEST_F(PollerTest, DemoModeAndNoTokenParkWithoutRequestsButEmitState) {
  state->demo_role.set(std::string("teacher"));
  EXPECT_EQ(cycle(), 86400);
  state->demo_role.set(std::nullopt);
  state->device_token.set(std::nullopt);
  state->install.with([](state::Install& i) { i.paired = false; });
  EXPECT_EQ(cycle(), 86400);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(shell.events.size(), 2u);
}

TEST_F(PollerTest, PairedWithUnreadableStoreAsksAgainOnceAMinute) {
  state->device_token.set(std::nullopt);
  shell.store.store_fails = true;
  EXPECT_EQ(cycle(), 60);
  EXPECT_TRUE(state->install.copy().paired);
  shell.fake_clock.advance(60s);
  EXPECT_EQ(cycle(), 60);  // asked again, still locked
  // One warning for the spell of failures, with the store's reason, not one a minute.
  const std::string warning = "WARN  app: credential store unavailable, the device stays paired: the credential store is locked";
  const std::string text = log_text();
  ASSERT_NE(text.find(warning), std::string::npos) << text;
  EXPECT_EQ(text.find(warning, text.find(warning) + 1), std::string::npos) << text;
  shell.store.store_fails = false;
  (void)state::store_device_token(shell.store, "lin-poller-test", kToken);
  shell.fake_clock.advance(30s);
  EXPECT_EQ(cycle(), 60);  // too soon to ask again
  EXPECT_TRUE(server.requests().empty());
  shell.fake_clock.advance(30s);
  cycle();
  EXPECT_EQ(*state->device_token.copy(), kToken);
  EXPECT_EQ(server.requests("GET /desktop/v1").size(), 1u);
  EXPECT_NE(log_text().find("INFO  app: credential store readable again"), std::string::npos) << log_text();
}

TEST_F(PollerTest, LoopWakesOnSignalAndStopsOnRequest) {
  state->device_token.set(std::nullopt);
  state->install.with([](state::Install& i) { i.paired = false; });
  auto shared = std::make_shared<FeedPoller>(*state, shell, log, [] { return std::optional<std::uint32_t>(0); });
  {
    std::jthread loop = start_feed_poller(shared);
    auto emitted = [&](std::size_t n) {
      for (int i = 0; i < 200 && shell.calls().size() < n; ++i) std::this_thread::sleep_for(10ms);
      return shell.calls().size();
    };
    EXPECT_EQ(emitted(1), 1u);
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(shell.calls().size(), 1u);  // parked
    state->wake_poller.signal();
    EXPECT_EQ(emitted(2), 2u);
  }  // the jthread asks the loop to stop and joins it, though it parks for a day
}

}  // namespace
}  // namespace ql::server
