// The connection check against the fake academy server.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/time/clock.h"
#include "src/server/net_check.h"
#include "tests/integration/server/command_fixture.h"

namespace ql::server {
namespace {

using fake::Answer;
using testing::CommandTest;

// Sorting the samples and taking index count / 2 gives every expected value: {100, 800, 200} sorts
// to 100, 200, 800, and index 1 is 200. With two samples index 1 is the larger, so both orders of
// 100 and 900 give 900. The single-sample rows pin the edges of the quality table: below 250 is
// good, 250 to 699 is fair, 700 and up is weak.
TEST(NetCheckResult, MedianIsTheSampleAtHalfTheCountAndTheQualityTable) {
  struct Case {
    std::vector<std::uint64_t> samples;
    // Held as JSON, not as a number, so that the empty row can expect null while a measured 0
    // stays a real latency rated good.
    nlohmann::json latency;
    const char* quality;
  };
  const std::vector<Case> cases = {
      {{}, nullptr, "offline"},
      {{100, 800, 200}, 200, "good"},
      {{100, 900}, 900, "weak"},  // the upper of two, not their mean
      {{900, 100}, 900, "weak"},
      {{300}, 300, "fair"},
      {{249}, 249, "good"},
      {{250}, 250, "fair"},
      {{699}, 699, "fair"},
      {{700}, 700, "weak"},
      {{0}, 0, "good"},
  };
  for (const auto& c : cases) {
    const nlohmann::json r = net_check_result(c.samples);
    // Comparing the whole object also fails on an extra or missing key.
    EXPECT_EQ(r, (nlohmann::json{{"latencyMs", c.latency}, {"quality", c.quality}})) << r.dump();
  }
}

// One answer below 400 is enough to be online: 404, 500, 204 passes on its last attempt alone, and
// 399 beside 400 marks the exact limit. With 404, 500, 401 no sample is left and the result is
// offline.
TEST_F(CommandTest, NetCheckSendsThreeBareHeadRequestsAndCountsOnlyAnswersUpTo399) {
  struct Case {
    std::vector<int> statuses;
    bool offline;
  };
  const std::vector<Case> cases = {
      {{200, 204, 302}, false},
      {{404, 500, 204}, false},
      {{404, 500, 401}, true},
      {{399, 400, 503}, false},
  };
  time::SystemClock clock;
  for (const auto& c : cases) {
    server.clear_log();
    for (int status : c.statuses) {
      Answer a{status, {}, ""};
      // The redirect points back to the same path, so following it asks for the icon again. The
      // 302 stands last in its row, so that extra request cannot use up an answer queued for a
      // later attempt.
      if (status == 302) a.headers = {{"Location", "/favicon.ico"}};
      server.push("GET /favicon.ico", a);
    }
    const nlohmann::json r = net_check(*state->client(), clock);
    if (c.offline) {
      EXPECT_EQ(r, (nlohmann::json{{"latencyMs", nullptr}, {"quality", "offline"}}));
    } else {
      // A real clock runs here, so only the type is checked; a fast local answer may well round
      // down to 0.
      ASSERT_TRUE(r["latencyMs"].is_number_unsigned()) << r.dump() << " " << c.statuses[0];
      EXPECT_NE(r["quality"], "offline");
    }
  }
}

TEST_F(CommandTest, NetCheckRequestsCarryNoTokenAndNoAcceptOfTheirOwn) {
  set_demo("student");  // demo mode changes nothing
  // A default answer serves any number of requests, so the count of three below comes from the
  // check itself and not from the length of a queue.
  server.set_default("GET /favicon.ico", Answer{200, {}, ""});
  time::SystemClock clock;
  const nlohmann::json r = net_check(*state->client(), clock);
  EXPECT_TRUE(r["latencyMs"].is_number_unsigned());
  const auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 3u);
  for (const auto& req : reqs) {
    EXPECT_EQ(req.method, "HEAD");
    EXPECT_EQ(req.path, "/favicon.ico");
    EXPECT_FALSE(req.header("Authorization"));
    EXPECT_FALSE(req.header("X-QL-App-Version"));
    // Only the JSON value is ruled out, so an Accept header added by the HTTP library does not
    // fail the test.
    EXPECT_NE(req.header("Accept"), "application/json");
    EXPECT_EQ(req.header("User-Agent"), user_agent());
  }
  EXPECT_EQ(state->net.copy(), state::NetStatus{}) << "the poller's status is not touched";
}

// A redirect is followed only within the academy's own origin, as every other academy call
// follows it: an answer from anywhere else says nothing about the way to the academy.
TEST_F(CommandTest, NetCheckFollowsRedirectsOnlyWithinTheAcademy) {
  fake::FakeAcademyServer elsewhere;
  // This server would answer with a success, so a redirect wrongly followed shows up both in its
  // log and as an online result.
  elsewhere.set_default("GET /favicon.ico", Answer{204, {}, ""});
  server.set_default("GET /elsewhere.ico", Answer{204, {}, ""});
  struct Case {
    const char* name;
    std::string location;
    bool good;
  };
  const std::vector<Case> cases = {
      {"another port", elsewhere.base_address() + "/favicon.ico", false},
      {"another name for the same server", "http://localhost:" + std::to_string(server.port()) + "/elsewhere.ico",
       false},
      {"scheme-relative to another port", "//127.0.0.1:" + std::to_string(elsewhere.port()) + "/favicon.ico", false},
      {"the academy itself", server.base_address() + "/elsewhere.ico", true},
  };
  time::SystemClock clock;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears only the academy's log, so its counts are per case. The log of the other server is
    // kept, and one stray request there fails the later cases too.
    server.clear_log();
    // One redirect is queued for each attempt, so in the offline cases no attempt gets a direct
    // success.
    for (int i = 0; i < kNetCheckAttempts; ++i) server.push("GET /favicon.ico", Answer::redirect(302, c.location));
    const nlohmann::json r = net_check(*state->client(), clock);
    EXPECT_TRUE(elsewhere.requests().empty()) << "the other origin was asked";
    if (c.good) {
      EXPECT_TRUE(r["latencyMs"].is_number_unsigned()) << r.dump();
      EXPECT_EQ(server.requests("GET /elsewhere.ico").size(), 3u);
    } else {
      EXPECT_EQ(r, (nlohmann::json{{"latencyMs", nullptr}, {"quality", "offline"}}));
      // Matters for the localhost case: the same server would have answered 204 there, so only the
      // differing host name in the origin stops the redirect.
      EXPECT_TRUE(server.requests("GET /elsewhere.ico").empty());
    }
  }
}

TEST_F(CommandTest, NetCheckWithNothingAnsweringIsOffline) {
  // Here the attempts fail without any HTTP status, and the result must be the same null latency
  // as for error statuses.
  use_client(testing::make_client(testing::kUnreachableBase));
  time::SystemClock clock;
  EXPECT_EQ(net_check(*state->client(), clock), (nlohmann::json{{"latencyMs", nullptr}, {"quality", "offline"}}));
}

// The time is taken from the injected monotonic clock around each attempt.
class SteppingClock final : public time::Clock {
 public:
  explicit SteppingClock(std::vector<std::chrono::nanoseconds> readings) : readings_(std::move(readings)) {}
  time::Instant utc_now() const override { return {}; }
  // Each call uses up one reading; at() throws once they run out, so an extra clock read fails the
  // test instead of reading past the end.
  std::chrono::nanoseconds monotonic() const override { return readings_.at(next_++); }
  time::Zone local_zone() const override { return time::Zone(); }

 private:
  std::vector<std::chrono::nanoseconds> readings_;
  // Mutable because monotonic() is const in the interface but has to advance.
  mutable std::size_t next_ = 0;
};

TEST_F(CommandTest, NetCheckTimesEachAttemptInWholeMilliseconds) {
  using std::chrono::nanoseconds;
  server.set_default("GET /favicon.ico", Answer{204, {}, ""});
  // Attempts of 100.9 ms, 800 ms and 200.4 ms: the fraction is dropped, the middle one wins.
  SteppingClock clock({nanoseconds(0), nanoseconds(100'900'000), nanoseconds(1'000'000'000),
                       nanoseconds(1'800'000'000), nanoseconds(2'000'000'000), nanoseconds(2'200'400'000)});
  // The six readings pair up as start and end of three attempts, giving 100, 800 and 200; sorted,
  // the middle is 200, which lies below 250 and so is good.
  EXPECT_EQ(net_check(*state->client(), clock), (nlohmann::json{{"latencyMs", 200}, {"quality", "good"}}));
}

}  // namespace
}  // namespace ql::server
