// The devices commands and the device sign-out against the fake academy server.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "src/server/devices.h"
#include "src/state/install.h"
#include "tests/integration/server/command_fixture.h"

namespace ql::server {
namespace {

using fake::Answer;
using testing::CommandTest;
using testing::kToken;

// This instant is 2027-01-15T08:00:00Z. The times expected in the example list are counted back
// from it.
const time::Instant kNow = time::Instant::from_unix(1'800'000'000);

// Without a device token the list still succeeds, so the demo role has to be looked at before the
// pairing.
TEST_F(CommandTest, DevicesDemoModeAnswersTheExampleListWithoutARequest) {
  set_demo("parent");
  unpair();
  auto list = devices_list(*state, kNow);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ((*list)["example"], true);
  const auto& devices = (*list)["devices"];
  ASSERT_EQ(devices.size(), 3u);
  const std::vector<std::string> ids = {"d-this", "d-phone", "d-lab"};
  // Counted from kNow: the first device was seen at that very moment, the second 5 hours earlier
  // (18,000 s) and the third 12 days earlier (1,036,800 s).
  const std::vector<std::string> seen = {"2027-01-15T08:00:00Z", "2027-01-15T03:00:00Z", "2027-01-03T08:00:00Z"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(devices[i]["id"], ids[i]);
    EXPECT_EQ(devices[i]["last_seen_at"], seen[i]);
    EXPECT_EQ(devices[i]["current"], i == 0);
    EXPECT_TRUE(devices[i]["name"].get<std::string>().ends_with(" (example)"));
  }
  EXPECT_EQ(devices[1]["platform"], "android");
  EXPECT_EQ(devices[0]["app_version"], "0.1.7");

  // In demo mode a revoke reports success without sending anything, which the empty request log
  // below confirms.
  auto revoked = devices_revoke(*state, "d-phone");
  ASSERT_TRUE(revoked.ok());
  EXPECT_TRUE(*revoked);
  EXPECT_TRUE(server.requests().empty());
}

// The first request has no tag to send and the second one does, yet both calls give the same body.
// The doubts cache staying empty shows that the two lists do not share a slot.
TEST_F(CommandTest, DevicesListUsesItsOwnCacheAndEntityTag) {
  server.set_devices(R"({"devices":[{"id":"d-1","current":true}]})");
  auto first = devices_list(*state, kNow);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)["devices"][0]["id"], "d-1");
  auto again = devices_list(*state, kNow);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);
  auto reqs = server.requests("GET /desktop/v1/devices");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[0].header("If-None-Match"));
  EXPECT_TRUE(reqs[1].header("If-None-Match"));
  EXPECT_FALSE(state->doubts_cache.copy().has_value());

  // A 404 is not an error for the caller: it becomes an empty list marked "off". A 401 is an
  // error, "signed_out".
  server.push("GET /desktop/v1/devices", Answer::json(404, "{}"));
  auto off = devices_list(*state, kNow);
  ASSERT_TRUE(off.ok());
  EXPECT_EQ(*off, (nlohmann::json{{"devices", nlohmann::json::array()}, {"off", true}}));
  server.push("GET /desktop/v1/devices", Answer::json(401, "{}"));
  EXPECT_EQ(devices_list(*state, kNow).error(), "signed_out");
  // Neither the 404 nor the 401 above may touch the cache: it still holds the body of the first
  // successful answer.
  ASSERT_TRUE(state->devices_cache.copy().has_value());
  EXPECT_EQ(state->devices_cache.copy()->body, *first);

  unpair();
  EXPECT_EQ(devices_list(*state, kNow).error(), "not_paired");
  EXPECT_EQ(devices_revoke(*state, "d-1").error(), "not_paired");
}

// The length limit is inclusive: 64 bytes pass and 65 do not. The empty string fails too, as do
// underscore, slash, dot, percent sign, space and bytes outside ASCII.
TEST(DeviceId, LettersDigitsAndDashesUpTo64Bytes) {
  EXPECT_TRUE(is_device_id("d-phone"));
  EXPECT_TRUE(is_device_id("A9"));
  EXPECT_TRUE(is_device_id(std::string(64, 'a')));
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("d_phone"), std::string("a/b"),
                                std::string("..%2F"), std::string("d phone"), std::string("d\xC3\xA9")}) {
    EXPECT_FALSE(is_device_id(bad)) << bad;
  }
}

// A malformed identifier gives a successful result holding false, not an error, so callers must
// look at the value as well as at ok(). The identifier becomes part of the request path, and the
// check comes before any request is built.
TEST_F(CommandTest, RevokeSendsNothingForAMalformedIdentifier) {
  for (const std::string& bad : {std::string(65, 'a'), std::string("d_x"), std::string("d/../x"), std::string()}) {
    auto r = devices_revoke(*state, bad);
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r) << bad;
  }
  EXPECT_TRUE(server.requests().empty());

  server.push("DELETE /desktop/v1/devices/{id}", Answer::json(204, ""));
  // An identifier of exactly 64 characters is still sent, and appears unchanged at the end of the
  // path.
  const std::string longest(64, 'b');
  auto r = devices_revoke(*state, longest);
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(*r);
  auto reqs = server.requests("DELETE /desktop/v1/devices/{id}");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/desktop/v1/devices/" + longest);
  EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(reqs[0].header("Accept"), "application/json");
}

TEST_F(CommandTest, RevokeOutcomesAndTheCache) {
  struct Case {
    std::optional<Answer> answer;  // none: the server does not answer
    bool revoked;
  };
  // Any 2xx status counts as revoked whatever the body holds, and so does 404, since the device is
  // then gone anyway. The other statuses here, 302 included, leave the device in place and give
  // false.
  const std::vector<Case> cases = {
      {Answer::json(200, "not even json"), true},
      {Answer::json(299, ""), true},
      {Answer::json(404, "{}"), true},
      {Answer::json(409, R"({"code":"last_device"})"), false},
      {Answer::json(500, "{}"), false},
      {Answer::json(302, ""), false},
  };
  // The list is fetched at the start of each round because a successful revoke in the round before
  // has emptied the cache; without it the check on the cache below would prove nothing.
  for (const auto& c : cases) {
    ASSERT_TRUE(devices_list(*state, kNow).ok());
    ASSERT_TRUE(state->devices_cache.copy().has_value());
    server.push("DELETE /desktop/v1/devices/{id}", *c.answer);
    auto r = devices_revoke(*state, "d-lab");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(*r, c.revoked) << c.answer->status;
    // The cache is dropped exactly when the revoke counted: after the 404 it is empty, after the
    // 409 it is still filled.
    EXPECT_EQ(state->devices_cache.copy().has_value(), !c.revoked) << c.answer->status;
  }

  // After a revoke the next list is unconditional.
  ASSERT_TRUE(devices_list(*state, kNow).ok());
  server.push("DELETE /desktop/v1/devices/{id}", Answer::json(404, "{}"));
  ASSERT_TRUE(*devices_revoke(*state, "d-lab"));
  // Clearing the log makes entry 0 below the list request that follows the revoke, rather than one
  // from the rounds above.
  server.clear_log();
  ASSERT_TRUE(devices_list(*state, kNow).ok());
  EXPECT_FALSE(server.requests("GET /desktop/v1/devices").at(0).header("If-None-Match"));

  // This replaces the whole state, not just its client. A server that cannot be reached gives
  // false, the same as a refusal, and not an error.
  use_client(testing::make_client(testing::kUnreachableBase));
  auto unreachable = devices_revoke(*state, "d-lab");
  ASSERT_TRUE(unreachable.ok());
  EXPECT_FALSE(*unreachable);
}

// "current" goes through the same route as any other identifier. Revoking it this way leaves the
// token in place and makes no call on the shell; the local clean-up belongs to sign_out_device.
TEST_F(CommandTest, RevokingCurrentSendsTheSignOutRequestWithoutSigningOut) {
  server.push("DELETE /desktop/v1/devices/{id}", Answer::json(204, ""));
  ASSERT_TRUE(*devices_revoke(*state, "current"));
  auto reqs = server.requests("DELETE /desktop/v1/devices/{id}");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/desktop/v1/devices/current");
  EXPECT_EQ(state->device_token.copy(), std::optional<std::string>(kToken));
  EXPECT_TRUE(shell.calls().empty());
}

// The fixture sets only the token, not this record. Marking it as paired first is what lets the
// sign-out tests see it change back to unpaired.
void mark_paired(state::AppState& s) {
  s.install.with([](state::Install& i) {
    i.paired = true;
    i.device_name = "Linux PC (box)";
  });
}

TEST_F(CommandTest, SignOutTellsTheServerThenForgetsTheDeviceAndClearsTheWebview) {
  mark_paired(*state);
  // Filled beforehand so that finding it empty after the sign-out means it was cleared.
  state->seen_doubts.set({"dbt_1"});
  server.push("DELETE /desktop/v1/devices/{id}", Answer::json(500, "{}"));  // a refusal changes nothing

  const nlohmann::json snapshot = sign_out_device(*state, shell, "main");

  auto reqs = server.requests("DELETE /desktop/v1/devices/{id}");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/desktop/v1/devices/current");
  EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_FALSE(state->device_token.copy().has_value());
  EXPECT_TRUE(state->seen_doubts.copy().empty());
  const auto install = state->install.copy();
  EXPECT_FALSE(install.paired);
  EXPECT_EQ(install.status, "ok");
  EXPECT_TRUE(snapshot.is_object());
  EXPECT_FALSE(snapshot.empty());
  const auto calls = shell.calls();
  // The two searches show that both calls were made, but say nothing about their order or about
  // other calls.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "clear_browsing_data main"), calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "emit ql://state"), calls.end());
}

// The token from the set-up is still there, so it is the demo role that keeps the request from
// going out. The history is set to an empty list rather than left unset, so that has_value()
// turning false shows the reset.
TEST_F(CommandTest, SignOutInDemoModeSendsNothingAndLeavesDemoMode) {
  mark_paired(*state);
  set_demo("teacher");
  state->demo_history_items.set(std::vector<history::Item>{});
  sign_out_device(*state, shell, "main");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(state->demo_role.copy().has_value());
  EXPECT_FALSE(state->demo_history_items.copy().has_value());
  EXPECT_FALSE(state->install.copy().paired);
  EXPECT_EQ(state->install.copy().status, "ok");
}

// With no token there is nobody to tell, but the local part still runs and clears the browsing
// data.
TEST_F(CommandTest, SignOutWithoutATokenSendsNothing) {
  unpair();
  sign_out_device(*state, shell, "main");
  EXPECT_TRUE(server.requests().empty());
  const auto calls = shell.calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "clear_browsing_data main"), calls.end());
}

TEST_F(CommandTest, SignOutWithTheServerUnreachableStillSignsOutLocally) {
  // Two ways of getting no answer: first a port that refuses the connection, then a server that
  // answers too late.
  for (const bool refused : {true, false}) {
    if (refused) {
      use_client(testing::make_client(testing::kUnreachableBase));
    } else {
      // Answers only after the client's time-out.
      use_client(testing::make_client(server.base_address(), std::chrono::milliseconds(300)));
      Answer slow = Answer::json(204, "");
      // The answer comes after 1,500 ms while the client gives up after 300 ms, so the sign-out
      // has to finish without it.
      slow.delay = std::chrono::milliseconds(1500);
      server.push("DELETE /desktop/v1/devices/{id}", slow);
    }
    mark_paired(*state);
    const nlohmann::json snapshot = sign_out_device(*state, shell, "main");
    EXPECT_TRUE(snapshot.is_object());
    EXPECT_FALSE(state->device_token.copy().has_value()) << refused;
    EXPECT_FALSE(state->install.copy().paired) << refused;
  }
  // Only the slow round reaches the fake; the refused round went to another port. Hence one
  // request for two sign-outs.
  EXPECT_EQ(server.requests("DELETE /desktop/v1/devices/{id}").size(), 1u);
}

}  // namespace
}  // namespace ql::server
