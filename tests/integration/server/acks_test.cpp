// Acknowledgements and call declines reach the fake academy server with their exact bodies,
// and are dropped in demo mode, when signed out and when the server is away.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "src/server/acks.h"
#include "src/server/http_client.h"
#include "src/state/app_state.h"
#include "tests/integration/fake_server/fake_server.h"

namespace ql::server {
namespace {

using namespace std::chrono_literals;

// Runs each task at once on the caller's thread, so the request has arrived on return.
class InlineExecutor : public Executor {
 public:
  // The count goes up before the task runs, so a task whose request fails is still counted. True
  // is returned once the task has finished, not merely been queued.
  bool spawn(std::function<void()> task) override {
    ++spawned;
    task();
    return true;
  }
  // Tells "nothing was queued" (0) from "queued, but the request failed", which an empty request
  // log alone could not show.
  int spawned = 0;
};

// The server is declared before the state, and members are destroyed in reverse order, so the
// state goes away while the fake server still exists.
class AcksTest : public ::testing::Test {
 protected:
  std::shared_ptr<HttpClient> client_for(const std::string& base) {
    HttpClientOptions options;
    options.base_address = base;
    options.connect_timeout = 500ms;
    options.request_timeout = 1000ms;
    return *HttpClient::create(options);
  }
  // The same token goes into the state and into the fake, so the tests start signed in and outside
  // demo mode.
  void SetUp() override {
    state = std::make_unique<state::AppState>("/nonexistent", client_for(server.base_address()));
    state->device_token.set(std::string("qld_ack"));
    server.add_token("qld_ack");
  }

  fake::FakeAcademyServer server;
  InlineExecutor executor;
  std::unique_ptr<state::AppState> state;
};

// The items are written as kind, key, event and must arrive as event, key, kind, because
// nlohmann's default object keeps its keys sorted.
TEST_F(AcksTest, ItemsGoOutAsCompactSortedJsonWithTheFixedHeaders) {
  queue_ack(*state, executor, AckItem{{"kind", "ring"}, {"key", "c12-20260302T0900Z"}, {"event", "shown"}});
  // This id is 2^53 + 1, which a double cannot hold: a detour through floating point would send
  // 9007199254740992 instead.
  queue_ack(*state, executor, AckItem{{"kind", "call"}, {"id", 9007199254740993ULL}, {"event", "ringing"}});
  const auto sent = server.requests("POST /desktop/v1/ack");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].body, R"({"items":[{"event":"shown","key":"c12-20260302T0900Z","kind":"ring"}]})");
  EXPECT_EQ(sent[1].body, R"({"items":[{"event":"ringing","id":9007199254740993,"kind":"call"}]})");
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer qld_ack");
  EXPECT_EQ(sent[0].header("Accept"), "application/json");
  EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
  EXPECT_TRUE(sent[0].header("X-QL-App-Version").has_value());
}

// Of the 25 items a0 to a24, the first 20 go out in one request, so index 19 holds a19 and a20 to
// a24 are not sent.
TEST_F(AcksTest, OnlyTheFirstTwentyItemsAreSent) {
  std::vector<AckItem> items;
  for (int i = 0; i < 25; ++i) items.push_back({{"kind", "alert"}, {"id", "a" + std::to_string(i)}, {"event", "shown"}});
  send_acks(*state->client(), "qld_ack", items);
  const auto sent = server.requests("POST /desktop/v1/ack");
  ASSERT_EQ(sent.size(), 1u);
  const auto body = nlohmann::json::parse(sent[0].body);
  ASSERT_EQ(body["items"].size(), 20u);
  EXPECT_EQ(body["items"][19]["id"], "a19");
}

TEST_F(AcksTest, DeclinePostsToTheCallWithoutABody) {
  decline_call(*state, executor, 4711);
  const auto sent = server.requests("POST /desktop/v1/calls/{id}/decline");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/desktop/v1/calls/4711/decline");
  EXPECT_TRUE(sent[0].body.empty());
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer qld_ack");
}

// The first half keeps the token, so demo mode alone must stop the sending. The second half leaves
// demo mode and removes the token instead. A spawn count of 0 shows that the check comes before
// the executor is used.
TEST_F(AcksTest, DemoModeAndSignedOutSendNothing) {
  const AckItem item{{"kind", "alert"}, {"id", "a1"}, {"event", "shown"}};
  state->demo_role.set(std::string("student"));
  queue_ack(*state, executor, item);
  decline_call(*state, executor, 1);
  state->demo_role.set(std::nullopt);
  state->device_token.set(std::nullopt);
  queue_ack(*state, executor, item);
  decline_call(*state, executor, 1);
  EXPECT_EQ(executor.spawned, 0);
  EXPECT_TRUE(server.requests().empty());
}

// The inner scope destroys the temporary server after its address was copied out, so nothing
// answers there any more. Both tasks are still spawned, and the test passes only if neither
// failure escapes as an exception.
TEST_F(AcksTest, UnreachableServerFailsSilently) {
  std::string gone;
  {
    fake::FakeAcademyServer temporary;
    gone = temporary.base_address();
  }
  state::AppState away("/nonexistent", client_for(gone));
  away.device_token.set(std::string("qld_ack"));
  queue_ack(away, executor, AckItem{{"kind", "alert"}, {"id", "a1"}, {"event", "shown"}});
  decline_call(away, executor, 2);
  EXPECT_EQ(executor.spawned, 2);
}

}  // namespace
}  // namespace ql::server
