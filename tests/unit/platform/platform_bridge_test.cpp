// Wire format between the bridge script and the native side.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/platform/bridge.h"

namespace ql::platform::bridge {
namespace {

TEST(PlatformBridge, LocalOriginIsExactlySchemeAndHost) {
  struct Case {
    const char* url;
    bool local;
  };
  const Case cases[] = {
      {"ql-app://localhost", true},
      {"ql-app://localhost/", true},
      {"ql-app://localhost/index.html#/home?welcome=1", true},
      {"ql-app://localhost?x=1", true},
      {"ql-app://localhost.evil.example/", false},
      {"ql-app://localhost:8080/", false},
      {"ql-app://localhost@evil.example/", false},
      {"ql-app://other/", false},
      {"http://localhost/", false},
      {"https://app.quillora.example/ql-app://localhost/", false},
      {"about:blank", false},
      {"data:text/html,<p>", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_local_origin(c.url), c.local) << c.url;
}

TEST(PlatformBridge, MessagesCarryArgumentsOrRawBytes) {
  auto call = parse_message(encode_call("save_settings", {{"settings", {{"theme", "dark"}}}}));
  ASSERT_TRUE(call);
  EXPECT_EQ(call->command, "save_settings");
  EXPECT_FALSE(call->raw);
  EXPECT_EQ(call->args["settings"]["theme"], "dark");

  auto raw = parse_message(encode_raw_call("offline_store", {0, 1, 255}));
  ASSERT_TRUE(raw);
  EXPECT_TRUE(raw->raw);
  // A raw call keeps its bytes in body and leaves args null, which differs from the empty object
  // of a call without arguments. The bytes 0 and 255 show that values which are not text survive
  // the trip.
  EXPECT_TRUE(raw->args.is_null());
  EXPECT_EQ(raw->body, (std::vector<std::uint8_t>{0, 1, 255}));

  // A call without args is an empty object, as invoke(name) sends.
  auto bare = parse_message(R"({"command":"app_state"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->args, nlohmann::json::object());

  // In turn: no text, an array, no command, a command that is a number, raw text that cannot be
  // decoded, raw that is a number, and no JSON at all.
  for (const char* bad : {"", "[]", "{}", R"({"command":5})", R"({"command":"x","raw":"%%%"})",
                          R"({"command":"x","raw":7})", "not json"}) {
    EXPECT_FALSE(parse_message(bad)) << bad;
  }
  // The command can still be read from a message that parse_message refuses for its bad raw part.
  EXPECT_EQ(*message_command(R"({"command":"x","raw":"%%%"})"), "x");
}

TEST(PlatformBridge, RepliesAreTaggedForThePageScript) {
  EXPECT_EQ(encode_reply({Reply::Kind::Ok, nlohmann::json{{"a", 1}}, {}, {}}), R"({"ok":{"a":1}})");
  EXPECT_EQ(encode_reply({Reply::Kind::Ok, nullptr, {}, {}}), R"({"ok":null})");
  // Bytes travel as base64: the two bytes of "hi" become three characters and one padding sign,
  // aGk=.
  EXPECT_EQ(encode_reply({Reply::Kind::Bytes, nullptr, {'h', 'i'}, {}}), R"({"bytes":"aGk="})");
  EXPECT_EQ(encode_reply({Reply::Kind::Error, nullptr, {}, "forbidden"}), R"({"error":"forbidden"})");
  // Invalid UTF-8 in a value must not throw on the main loop.
  EXPECT_NO_THROW(encode_reply({Reply::Kind::Error, nullptr, {}, std::string("bad \xff text")}));
}

TEST(PlatformBridge, EmitScriptChecksTheOriginBeforeCallingListeners) {
  auto s = emit_script("ql://state", {{"text", "</script>\"quote\""}});
  auto guard = s.find("location.origin!==\"ql-app://localhost\"");
  auto call = s.find("__QL_IPC_EVENT__");
  // Both positions must be found before they are compared: npos is the largest value, so a missing
  // call would otherwise pass as coming after the guard.
  ASSERT_NE(guard, std::string::npos);
  ASSERT_NE(call, std::string::npos);
  EXPECT_LT(guard, call);
  EXPECT_NE(s.find(R"("ql://state")"), std::string::npos);
  EXPECT_NE(s.find(R"(\"quote\")"), std::string::npos);
}

}  // namespace
}  // namespace ql::platform::bridge
