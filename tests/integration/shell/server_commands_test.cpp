// The academy command bodies installed in the dispatcher of a headless shell, against the fake
// academy server: the origin guard, argument hand-over and the answers as the page gets them.
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/shell/commands/server_commands.h"
#include "tests/integration/server/command_fixture.h"
#include "unit/shell/shell_fixture.h"

namespace ql::shell {
namespace {

using fake::Answer;
using nlohmann::json;
using platform::Reply;

// Runs acknowledgement tasks at once on the calling thread.
class InlineExecutor final : public server::Executor {
 public:
  // The task has finished before this returns, so whatever an acknowledgement sends is already in
  // the fake server's log when the command call comes back, and the tests need no waiting.
  bool spawn(std::function<void()> task) override {
    task();
    return true;
  }
};

class ServerCommandsTest : public server::testing::CommandTest {
 protected:
  // The base set-up must come first because registration dereferences `state`. A shell that failed
  // to start ends the set-up here, before its dispatcher is touched, and gtest then skips the test
  // body.
  void SetUp() override {
    CommandTest::SetUp();
    ASSERT_TRUE(f.started.ok()) << f.started.error();
    register_server_commands(f.shell->dispatcher(), *state, shell, executor);
  }

  testing::ShellFixture f;
  InlineExecutor executor;
};

TEST_F(ServerCommandsTest, EveryBodyRefusesAWindowThatLeftTheLocalOrigin) {
  f.app->navigate("main", "https://app.quillora.example/student");
  // The navigation has to be processed before the calls. They still name the local page as their
  // last argument, yet a refusal is expected for each.
  f.app->pump();
  const std::vector<std::pair<std::string, json>> calls = {
      {"doubts_list", json::object()},
      {"doubt_send",
       {{"sessionKey", "c1"}, {"text", "q"}, {"photoB64", nullptr}, {"voiceB64", nullptr},
        {"voiceMs", nullptr}, {"idempotencyKey", "0123456789abcdef"}}},
      {"doubt_media", {{"path", "/desktop/v1/doubts/dbt_1/photo?signature=s"}}},
      {"doubt_message", {{"id", "dbt_1"}, {"text", "t"}}},
      {"doubt_seen", {{"id", "dbt_1"}}},
      {"devices_list", json::object()},
      {"devices_revoke", {{"id", "d-1"}}},
      {"sign_out_device", json::object()},
      {"net_check", json::object()},
  };
  for (const auto& [command, args] : calls) {
    auto r = f.call("main", command, args, "ql-app://localhost/index.html");
    ASSERT_TRUE(r) << command;
    EXPECT_EQ(r->error, "forbidden") << command;
  }
  // An error answer alone would not show that the guard runs first. An empty request log, the kept
  // device token and the untouched seen list show that no body took effect.
  EXPECT_TRUE(server.requests().empty());
  EXPECT_TRUE(state->device_token.copy().has_value()) << "a refused sign-out signs nothing out";
  EXPECT_TRUE(state->seen_doubts.copy().empty());
}

TEST_F(ServerCommandsTest, BodiesAnswerThePageWithTheCommandsValues) {
  server.push("POST /desktop/v1/doubts", Answer::json(201, R"({"id":"dbt_3","status":"open"})"));
  auto sent = f.call("main", "doubt_send",
                     {{"sessionKey", "c1-20261214T1600Z"}, {"text", "why?"}, {"photoB64", nullptr},
                      {"voiceB64", nullptr}, {"voiceMs", 500}, {"idempotencyKey", "0123456789abcdef"}});
  ASSERT_TRUE(sent);
  ASSERT_EQ(sent->kind, Reply::Kind::Ok) << sent->error;
  EXPECT_EQ(sent->value, (json{{"id", "dbt_3"}, {"status", "open"}}));
  auto reqs = server.requests("POST /desktop/v1/doubts");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Idempotency-Key"), "0123456789abcdef");

  // An id containing a slash is answered with the value false instead of an error string, unlike
  // the blank text below.
  auto revoked = f.call("main", "devices_revoke", {{"id", "bad/id"}});
  ASSERT_TRUE(revoked);
  EXPECT_EQ(revoked->value, json(false));

  auto message = f.call("main", "doubt_message", {{"id", "dbt_3"}, {"text", "   "}});
  ASSERT_TRUE(message);
  EXPECT_EQ(message->error, "invalid:text");

  // Seen goes out as one acknowledgement.
  auto seen = f.call("main", "doubt_seen", {{"id", "dbt_3"}});
  ASSERT_TRUE(seen);
  EXPECT_EQ(seen->value, json(nullptr));
  // Seen is recorded in the local state as well as sent. The request can be read straight away
  // because InlineExecutor ran the sending inside the call.
  EXPECT_EQ(state->seen_doubts.copy(), (std::vector<std::string>{"dbt_3"}));
  auto acks = server.requests("POST /desktop/v1/ack");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_NE(acks[0].body.find(R"({"event":"seen","id":"dbt_3","kind":"doubt"})"), std::string::npos) << acks[0].body;

  // The demo role is set only now because the calls above have to reach the server. The device
  // list then comes back marked as an example.
  set_demo("student");
  auto list = f.call("main", "devices_list");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->value["example"], true);

  auto out = f.call("main", "sign_out_device");
  ASSERT_TRUE(out);
  ASSERT_EQ(out->kind, Reply::Kind::Ok) << out->error;
  EXPECT_TRUE(out->value.is_object());
  // Signing out clears both the demo role set above and the device token.
  EXPECT_FALSE(state->demo_role.copy().has_value());
  EXPECT_FALSE(state->device_token.copy().has_value());
}

}  // namespace
}  // namespace ql::shell
