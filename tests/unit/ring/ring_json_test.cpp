#include "core/ring/ring_json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace ql::ring {
namespace {

RingPayload bare() {
  RingPayload p;
  p.type = "class";
  p.title = "Algebra";
  p.subtitle = "Starts now";
  p.join_url = "https://app.example/classroom/5";
  p.timeout_sec = 30;
  return p;
}

RingPayload every_member() {
  RingPayload p = bare();
  p.type = "admin_call";
  p.caller_name = "Front desk";
  p.label = "Calling";
  p.action = "join";
  p.recording_notice = true;
  p.call_id = 77;
  p.key = "k-1";
  p.emergency_id = 9;
  p.media = "video";
  p.note = "Recorded";
  p.silent = true;
  p.ringtone = "ring-soft";
  return p;
}

TEST(RingJsonTest, MembersInFixedOrderAndAbsentOptionalsLeftOut) {
  const struct {
    const char* name;
    RingPayload payload;
    std::string text;
  } cases[] = {
      {"bare", bare(),
       R"({"type":"class","title":"Algebra","subtitle":"Starts now","joinUrl":"https://app.example/classroom/5",)"
       R"("timeoutSec":30,"recordingNotice":false,"silent":false})"},
      {"every member", every_member(),
       R"({"type":"admin_call","title":"Algebra","subtitle":"Starts now","joinUrl":"https://app.example/classroom/5",)"
       R"("callerName":"Front desk","label":"Calling","timeoutSec":30,"action":"join","recordingNotice":true,)"
       R"("callId":77,"key":"k-1","emergencyId":9,"media":"video","note":"Recorded","silent":true,)"
       R"("ringtone":"ring-soft"})"},
  };
  for (const auto& c : cases) EXPECT_EQ(ring_payload_json_text(c.payload), c.text) << c.name;
}

TEST(RingJsonTest, NumbersStayExactIntegersAtTheirLimits) {
  RingPayload p = bare();
  p.timeout_sec = std::numeric_limits<std::uint32_t>::max();
  p.call_id = std::numeric_limits<std::uint64_t>::max();
  p.emergency_id = 0;
  const std::string text = ring_payload_json_text(p);
  EXPECT_NE(text.find(R"("timeoutSec":4294967295,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("callId":18446744073709551615,)"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("emergencyId":0,)"), std::string::npos) << text;
}

TEST(RingJsonTest, TextsAreEscapedAndBadUtf8IsReplacedNotThrown) {
  RingPayload p = bare();
  p.title = "Say \"hi\"\\ </script>\n";
  p.subtitle = "\xD8\xA7\xD8\xB1\xD8\xAF\xD9\x88";  // Urdu text stays UTF-8
  p.note = std::string("bad \xC3\x28 byte");
  std::string text;
  ASSERT_NO_THROW(text = ring_payload_json_text(p));
  EXPECT_NE(text.find(R"("title":"Say \"hi\"\\ </script>\n")"), std::string::npos) << text;
  EXPECT_NE(text.find("\"subtitle\":\"\xD8\xA7\xD8\xB1\xD8\xAF\xD9\x88\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"note\":\"bad \xEF\xBF\xBD( byte\""), std::string::npos) << text;
  // What was written reads back as the same members.
  const auto back = nlohmann::json::parse(text);
  EXPECT_EQ(back.at("title"), p.title);
  EXPECT_EQ(back.at("subtitle"), p.subtitle);
}

}  // namespace
}  // namespace ql::ring
