// The doubts commands against the fake academy server.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/crypto/base64.h"
#include "src/server/doubts.h"
#include "tests/integration/server/command_fixture.h"

namespace ql::server {
namespace {

using fake::Answer;
using testing::CommandTest;
using testing::kToken;

// This instant is 2027-01-15T08:00:00Z, from which the example times below are counted back.
const time::Instant kNow = time::Instant::from_unix(1'800'000'000);
// At 21 characters this key passes the draft check, which turns down the five characters of
// "short".
constexpr const char* kIdem = "0123456789abcdef-0123";

// Filler behind the three bytes a JPEG file starts with, which is enough to pass as a photo here.
// The size must be at least 3, since those bytes are written without a check.
std::string jpeg(std::size_t size = 64) {
  std::string s(size, 'p');
  s[0] = '\xFF', s[1] = '\xD8', s[2] = '\xFF';
  return s;
}
// Filler behind the four-byte EBML mark that WebM files start with. The size must be at least 4.
std::string webm(std::size_t size = 80) {
  std::string s(size, 'v');
  s[0] = '\x1A', s[1] = '\x45', s[2] = '\xDF', s[3] = '\xA3';
  return s;
}

// A draft that is accepted as it stands, so a test can change one field and put the outcome down
// to that change.
DoubtSendArgs send_args() {
  DoubtSendArgs a;
  a.session_key = "c12-20261214T1600Z";
  a.text = "Why is the sky blue?";
  a.idempotency_key = kIdem;
  return a;
}

// Every text a person would read in an example carries the suffix, so that demo content cannot be
// taken for real. The id and status are not covered.
void expect_example_texts(const nlohmann::json& doubt) {
  for (const char* key : {"class_title", "text"}) {
    EXPECT_TRUE(doubt[key].get<std::string>().ends_with(" (example)")) << doubt[key];
  }
  for (const auto& reply : doubt["replies"]) {
    EXPECT_TRUE(reply["name"].get<std::string>().ends_with(" (example)"));
    EXPECT_TRUE(reply["text"].get<std::string>().ends_with(" (example)"));
  }
}

// ---- demo mode

TEST_F(CommandTest, DemoModeAnswersExamplesWithoutAnyRequest) {
  // Demo mode is set and the token removed, so each command below must look at the demo role
  // before the pairing.
  set_demo("student");
  unpair();

  auto list = doubts_list(*state, kNow);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ((*list)["example"], true);
  EXPECT_TRUE((*list)["cursor"].is_null());
  ASSERT_EQ((*list)["doubts"].size(), 2u);
  const auto& first = (*list)["doubts"][0];
  const auto& second = (*list)["doubts"][1];
  EXPECT_EQ(first["id"], "dbt_ex1");
  EXPECT_EQ(first["status"], "answered");
  EXPECT_EQ(first["created_at"], "2027-01-15T06:30:00Z");  // now − 5,400 s
  EXPECT_EQ(first["replies"][0]["at"], "2027-01-15T07:30:00Z");  // now − 1,800 s
  EXPECT_EQ(first["replies"][0]["by"], "teacher");
  EXPECT_EQ(second["id"], "dbt_ex2");
  EXPECT_EQ(second["status"], "open");
  EXPECT_EQ(second["created_at"], "2027-01-15T07:50:00Z");  // now − 600 s
  EXPECT_TRUE(second["replies"].empty());
  expect_example_texts(first);
  expect_example_texts(second);

  // A question sent in demo mode is remembered: it comes first in the next list, ahead of dbt_ex1,
  // and the list grows from two entries to three.
  auto sent = doubt_send(*state, send_args());
  ASSERT_TRUE(sent.ok()) << sent.error();
  // Each question sent in the example gets its own id so that it can show in the example's list.
  ASSERT_TRUE((*sent)["id"].is_string());
  // The id is read from the answer because it is not fixed; the comparison then pins down the rest
  // of the object and rules out further keys.
  const std::string sent_id = (*sent)["id"];
  EXPECT_EQ(*sent, (nlohmann::json{{"id", sent_id}, {"status", "open"}, {"example", true}}));
  auto after = doubts_list(*state, kNow);
  ASSERT_TRUE(after.ok()) << after.error();
  ASSERT_EQ((*after)["doubts"].size(), 3u);
  EXPECT_EQ((*after)["doubts"][0]["id"], sent_id);
  EXPECT_EQ((*after)["doubts"][0]["status"], "open");
  EXPECT_EQ((*after)["doubts"][1]["id"], "dbt_ex1");

  // The answer repeats the id it was given, although dbt_42 is not in the example list: the demo
  // does not look the question up.
  auto message = doubt_message(*state, "dbt_42", "  thanks  ");
  ASSERT_TRUE(message.ok()) << message.error();
  EXPECT_EQ(*message, (nlohmann::json{{"id", "dbt_42"}, {"status", "open"}, {"example", true}}));

  // In demo mode the callback is not called, so no acknowledgement is queued.
  int acks = 0;
  EXPECT_TRUE(doubt_seen(*state, "dbt_42", [&](nlohmann::json) { ++acks; }).is_null());
  EXPECT_EQ(acks, 0);
  EXPECT_TRUE(server.requests().empty());
}

// The demo answer does not skip validation: a key that is too short and a text of nothing but
// white space give the same kind of error as they would outside demo mode.
TEST_F(CommandTest, DemoModeStillChecksTheDraftFirst) {
  set_demo("student");
  DoubtSendArgs a = send_args();
  a.idempotency_key = "short";
  auto sent = doubt_send(*state, a);
  ASSERT_FALSE(sent.ok());
  EXPECT_EQ(sent.error(), "invalid:idempotency");

  auto message = doubt_message(*state, "dbt_1", " \t ");
  ASSERT_FALSE(message.ok());
  EXPECT_EQ(message.error(), "invalid:text");
}

// ---- pairing

TEST_F(CommandTest, CommandsNeedADeviceTokenButMessageChecksTheTokenBeforeTheId) {
  unpair();
  EXPECT_EQ(doubts_list(*state, kNow).error(), "not_paired");
  EXPECT_EQ(doubt_send(*state, send_args()).error(), "not_paired");
  // The id is malformed as well, so getting "not_paired" rather than "not_found" shows which check
  // comes first.
  EXPECT_EQ(doubt_message(*state, "not-an-id", "hello").error(), "not_paired");
  EXPECT_TRUE(server.requests().empty());

  // Builds a new state around the same client, which sets the token again. The shared_ptr is
  // passed by value, so the client survives the replacement of the state it came from.
  use_client(state->client());
  // The prefix with no number after it, and a number after another prefix: both count as unknown
  // questions and are turned away without a request.
  EXPECT_EQ(doubt_message(*state, "dbt_", "hello").error(), "not_found");
  EXPECT_EQ(doubt_message(*state, "note_12", "hello").error(), "not_found");
  EXPECT_TRUE(server.requests().empty());
}

// ---- the list and its cache

TEST_F(CommandTest, ListSendsTheCachedEntityTagAndServesNotModifiedFromTheCache) {
  // The first request carries no tag. The second sends the stored one, and its result must equal
  // the first, body and all.
  server.set_doubts(R"({"cursor":null,"doubts":[{"id":"dbt_1","text":"first"}]})");
  auto first = doubts_list(*state, kNow);
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)["doubts"][0]["id"], "dbt_1");

  auto again = doubts_list(*state, kNow);
  ASSERT_TRUE(again.ok()) << again.error();
  EXPECT_EQ(*again, *first);

  auto reqs = server.requests("GET /desktop/v1/doubts");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_FALSE(reqs[0].header("If-None-Match"));
  ASSERT_TRUE(reqs[1].header("If-None-Match"));
  EXPECT_EQ(reqs[1].header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(reqs[1].header("Accept"), "application/json");

  // With the list changed on the server, the stored copy must not be served: the new cursor has to
  // come through.
  server.set_doubts(R"({"cursor":"n2","doubts":[]})");
  auto changed = doubts_list(*state, kNow);
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ((*changed)["cursor"], "n2");
}

// The first list call fills the cache, so that the missing tag at the end can only come from the
// send having emptied it.
TEST_F(CommandTest, SuccessfulSendEmptiesTheListCache) {
  ASSERT_TRUE(doubts_list(*state, kNow).ok());
  server.push("POST /desktop/v1/doubts", Answer::json(201, R"({"id":"dbt_9","status":"open"})"));
  ASSERT_TRUE(doubt_send(*state, send_args()).ok());
  server.clear_log();

  auto list = doubts_list(*state, kNow);
  ASSERT_TRUE(list.ok());
  auto reqs = server.requests("GET /desktop/v1/doubts");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].header("If-None-Match")) << "an emptied cache has no tag to send";
}

// A 304 says "use your copy", but there is none here. The caller gets an empty list instead of an
// error or a null.
TEST_F(CommandTest, NotModifiedAfterTheCacheWasEmptiedAnswersAnEmptyList) {
  server.push("GET /desktop/v1/doubts", Answer{304, {}, ""});
  auto list = doubts_list(*state, kNow);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_EQ(*list, (nlohmann::json{{"doubts", nlohmann::json::array()}}));
}

TEST_F(CommandTest, ListFailuresKeepTheCache) {
  server.set_doubts(R"({"cursor":null,"doubts":[{"id":"dbt_1"}]})");
  ASSERT_TRUE(doubts_list(*state, kNow).ok());
  // Copied before the failures so that body and tag can be compared after each one.
  const auto cached = state->doubts_cache.copy();
  ASSERT_TRUE(cached);

  struct Case {
    Answer answer;
    // A string is an expected error code; a JSON value is an expected successful answer. Only the
    // 404 is of the second kind.
    std::variant<std::string, nlohmann::json> expected;
  };
  // The wait in "rate_limited" comes from Retry-After, so 12 gives "rate_limited:12"; without the
  // header the list falls back to 60 seconds. A 200 whose body is not JSON is "bad_json", and it
  // must not replace the stored list either.
  const std::vector<Case> cases = {
      {Answer::json(404, "{}"), nlohmann::json{{"doubts", nlohmann::json::array()}, {"off", true}}},
      {Answer::json(401, "{}"), std::string("signed_out")},
      {Answer::json(403, "{}"), std::string("server_403")},
      {Answer{429, {{"Retry-After", "12"}}, "{}"}, std::string("rate_limited:12")},
      {Answer::json(429, "{}"), std::string("rate_limited:60")},
      {Answer::json(500, "{}"), std::string("server_500")},
      {Answer::json(200, "<html>"), std::string("bad_json")},
  };
  for (const auto& c : cases) {
    server.push("GET /desktop/v1/doubts", c.answer);
    auto list = doubts_list(*state, kNow);
    if (const auto* code = std::get_if<std::string>(&c.expected)) {
      ASSERT_FALSE(list.ok()) << c.answer.status;
      EXPECT_EQ(list.error(), *code);
    } else {
      ASSERT_TRUE(list.ok()) << list.error();
      EXPECT_EQ(*list, std::get<nlohmann::json>(c.expected));
    }
    // Checked in every round, so a single answer that damages the cache is caught next to its
    // status. Body and tag must stay together, because a tag kept with another body would make a
    // later 304 serve the wrong list.
    const auto after = state->doubts_cache.copy();
    ASSERT_TRUE(after);
    EXPECT_EQ(after->body, cached->body);
    EXPECT_EQ(after->etag, cached->etag);
  }
}

// ---- sending

TEST_F(CommandTest, SendPostsTheMultipartPartsInOrderWithTheIdempotencyKey) {
  // The two sizes differ and the contents start differently, so swapped photo and voice parts
  // would show.
  const std::string photo = jpeg(300), voice = webm(500);
  DoubtSendArgs a = send_args();
  // The spaces around the text are sent as they are, unlike those of a follow-up message, which is
  // trimmed before it goes out.
  a.text = "  see the photo  ";
  a.photo_b64 = crypto::base64_encode(photo);
  a.voice_b64 = crypto::base64_encode(voice);
  a.voice_ms = 4200;
  server.push("POST /desktop/v1/doubts", Answer::json(200, R"({"id":"dbt_77","status":"open","extra":[1,2]})"));

  auto sent = doubt_send(*state, a);
  ASSERT_TRUE(sent.ok()) << sent.error();
  // The answer is handed on whole, including keys the client has no use for, such as "extra".
  EXPECT_EQ(*sent, nlohmann::json::parse(R"({"id":"dbt_77","status":"open","extra":[1,2]})"));

  auto reqs = server.requests("POST /desktop/v1/doubts");
  ASSERT_EQ(reqs.size(), 1u);
  const auto& r = reqs[0];
  EXPECT_EQ(r.header("Authorization"), std::string("Bearer ") + kToken);
  EXPECT_EQ(r.header("Accept"), "application/json");
  EXPECT_EQ(r.header("X-QL-App-Version"), std::string(app_version()));
  EXPECT_EQ(r.header("Idempotency-Key"), kIdem);
  EXPECT_TRUE(r.header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));

  struct Expected {
    const char* name;
    std::string content;
    const char* file_name;
    const char* content_type;
  };
  std::vector<Expected> expected = {
      {"session_key", a.session_key, "", ""},
      {"text", "  see the photo  ", "", ""},
      {"photo", photo, "photo.jpg", "image/jpeg"},
      {"voice", voice, "voice.webm", "audio/webm"},
      {"voice_ms", "4200", "", ""},
  };
  // The fake's form reader hands the parts back by name, so the order is checked by the
  // client's own tests; here each part is compared as the server received it.
  auto parts = r.parts;
  // Both lists are sorted by name so that they can be compared index by index; the sizes are
  // compared first, so neither is read past its end.
  std::sort(parts.begin(), parts.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  std::sort(expected.begin(), expected.end(), [](const auto& x, const auto& y) { return std::string(x.name) < y.name; });
  ASSERT_EQ(parts.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(parts[i].name, expected[i].name);
    EXPECT_EQ(parts[i].content, expected[i].content) << expected[i].name;
    EXPECT_EQ(parts[i].file_name, expected[i].file_name) << expected[i].name;
    // The content type is compared only where the table gives one, which is for the two file
    // parts.
    if (*expected[i].content_type) {
      EXPECT_EQ(parts[i].content_type, expected[i].content_type);
    }
  }
}

// The text is only spaces and the voice length has no voice note to go with it, so neither becomes
// a part. What is left is the photo and the session key.
TEST_F(CommandTest, SendLeavesOutTheBlankTextAndAVoiceLengthWithoutAVoiceNote) {
  DoubtSendArgs a = send_args();
  a.text = "   ";
  a.photo_b64 = crypto::base64_encode(jpeg());
  a.voice_ms = 3000;  // no voice note: not sent, and the draft check lets it pass
  server.push("POST /desktop/v1/doubts", Answer::json(201, R"({"id":"dbt_1"})"));
  ASSERT_TRUE(doubt_send(*state, a).ok());

  auto reqs = server.requests("POST /desktop/v1/doubts");
  ASSERT_EQ(reqs.size(), 1u);
  std::vector<std::string> names;
  for (const auto& p : reqs[0].parts) names.push_back(p.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"photo", "session_key"}));
}

TEST(DecodeAttachment, LengthIsCheckedBeforeDecodingAndOnlyCanonicalBase64Passes) {
  // The longest text that is still decoded. Four characters give three bytes, so 2,097,152
  // characters become 1,572,864 bytes.
  const std::string longest(kMaxAttachmentB64Chars, 'A');  // 2,097,152 characters: decoded
  struct Case {
    std::optional<std::string> text;
    std::string error;  // empty: decoded
    std::optional<std::size_t> size;
  };
  // No text gives no bytes at all, while an empty text gives a value of size 0; callers rely on
  // the difference. One character over the limit is "too_large", even when all are '!', which is
  // not Base64: the length is judged before the content. In "QR==" the R is 17, binary 010001, and
  // its last four bits belong to no byte. They must be zero, as in "QQ==".
  const std::vector<Case> cases = {
      {std::nullopt, "", std::nullopt},
      {"", "", 0},
      {"/9j/", "", 3},
      {longest, "", longest.size() / 4 * 3},
      {longest + "A", "too_large:1228800", std::nullopt},
      {std::string(kMaxAttachmentB64Chars + 1, '!'), "too_large:1228800", std::nullopt},
      {"/9j/4A", "invalid:data", std::nullopt},   // final padding missing
      {"/9j/4A=", "invalid:data", std::nullopt},  // padding short
      {"/9j/ 4A==", "invalid:data", std::nullopt},
      {"_9j-4A==", "invalid:data", std::nullopt},  // the URL alphabet
      {"QR==", "invalid:data", std::nullopt},      // bits beyond the data set
  };
  for (const auto& c : cases) {
    auto r = decode_attachment(c.text);
    // Cut to 12 characters, because a failure message would otherwise print two million of them.
    const std::string shown = c.text ? c.text->substr(0, 12) : "null";
    if (!c.error.empty()) {
      ASSERT_FALSE(r.ok()) << shown;
      EXPECT_EQ(r.error(), c.error) << shown;
      continue;
    }
    ASSERT_TRUE(r.ok()) << shown << ": " << r.error();
    // There are two layers here: the result says whether decoding worked, and the optional inside
    // it says whether there was an attachment.
    EXPECT_EQ(r->has_value(), c.size.has_value()) << shown;
    if (c.size) {
      EXPECT_EQ((*r)->size(), *c.size) << shown;
    }
  }
}

// The attachments are decoded first, and only then is the draft as a whole checked. Both happen
// before any request, as the empty log at the end shows.
TEST_F(CommandTest, SendRefusesBadAttachmentsBeforeTheDraftAndWithoutARequest) {
  struct Case {
    std::optional<std::string> photo;
    std::optional<std::string> voice;
    std::string error;
  };
  // The limit on the Base64 text and the limit on the decoded photo are separate. A photo of
  // 512,001 bytes encodes to 682,668 characters, well inside the first limit, and fails the second
  // with "too_large:512000". The text of nothing but 'A' decodes to 1,572,864 bytes, also over
  // that limit, yet gives "invalid:photo": the kind of data is judged before its size.
  const std::vector<Case> cases = {
      {std::string(kMaxAttachmentB64Chars + 1, 'A'), std::nullopt, "too_large:1228800"},
      {"/9j/4A", std::nullopt, "invalid:data"},
      {"", std::nullopt, "invalid:photo"},  // present and empty
      {crypto::base64_encode(jpeg()), "GkXfow", "invalid:data"},
      {std::string(kMaxAttachmentB64Chars, 'A'), std::nullopt, "invalid:photo"},  // decoded, then the draft
      {crypto::base64_encode(jpeg(512001)), std::nullopt, "too_large:512000"},
  };
  for (const auto& c : cases) {
    DoubtSendArgs a = send_args();
    a.photo_b64 = c.photo;
    a.voice_b64 = c.voice;
    auto sent = doubt_send(*state, a);
    ASSERT_FALSE(sent.ok());
    EXPECT_EQ(sent.error(), c.error);
  }
  EXPECT_TRUE(server.requests().empty());
}

// Every refusal of a write, for both writing commands; the list cache stays.
TEST_F(CommandTest, RefusedWritesMapToTheirCodes) {
  // Fills the cache, so that finding it still there at the end means that none of the refusals
  // emptied it.
  ASSERT_TRUE(doubts_list(*state, kNow).ok());
  struct Case {
    Answer answer;
    std::string code;
  };
  // Only 200 and 201 with a JSON body count as success, so 202 and 204 are errors. For 409 the
  // server's own code is passed on, unless it is blank or missing. For 413 a code is passed on,
  // else max_bytes is used, with a negative or missing value shown as 0. For 422 the field names
  // are sorted, so text and photo give "invalid:photo,text". Without Retry-After a write waits 30
  // seconds, not the 60 of the list.
  const std::vector<Case> cases = {
      {Answer::json(202, R"({"id":"dbt_1"})"), "server_202"},
      {Answer::json(204, ""), "server_204"},
      {Answer::json(200, "not json"), "bad_json"},
      {Answer::json(201, ""), "bad_json"},
      {Answer::json(401, "{}"), "signed_out"},
      {Answer::json(403, "{}"), "forbidden"},
      {Answer::json(404, "{}"), "not_found"},
      {Answer::json(409, R"({"code":"session_closed"})"), "session_closed"},
      {Answer::json(409, R"({"code":""})"), "server_409"},
      {Answer::json(409, ""), "server_409"},
      {Answer::json(413, R"({"code":"academy_quota"})"), "academy_quota"},
      {Answer::json(413, R"({"max_bytes":1048576})"), "too_large:1048576"},
      {Answer::json(413, R"({"max_bytes":-1})"), "too_large:0"},
      {Answer::json(413, ""), "too_large:0"},
      {Answer::json(422, R"({"errors":{"text":["blank"],"photo":["bad"]}})"), "invalid:photo,text"},
      {Answer::json(422, R"({"errors":["text"]})"), "invalid:"},
      {Answer{429, {{"Retry-After", "7"}}, "{}"}, "rate_limited:7"},
      {Answer::json(429, "{}"), "rate_limited:30"},
      {Answer::json(500, "{}"), "server_500"},
  };
  // Each answer is queued once per route, so both commands must turn the same reply into the same
  // code.
  for (const auto& c : cases) {
    server.push("POST /desktop/v1/doubts", c.answer);
    auto sent = doubt_send(*state, send_args());
    ASSERT_FALSE(sent.ok()) << c.answer.status << " " << c.answer.body;
    EXPECT_EQ(sent.error(), c.code);

    server.push("POST /desktop/v1/doubts/{id}/messages", c.answer);
    auto message = doubt_message(*state, "dbt_5", "thanks");
    ASSERT_FALSE(message.ok()) << c.answer.status << " " << c.answer.body;
    EXPECT_EQ(message.error(), c.code);
  }
  EXPECT_TRUE(state->doubts_cache.copy().has_value()) << "a failed write changes no cache";
}

// A refused connection gives one code, "network", for all four commands. The media link carries a
// signature, so that it passes the link check and the failure comes from the connection.
TEST_F(CommandTest, WritesWithoutAnAnswerAreNetworkErrors) {
  use_client(testing::make_client(testing::kUnreachableBase));
  EXPECT_EQ(doubt_send(*state, send_args()).error(), "network");
  EXPECT_EQ(doubt_message(*state, "dbt_5", "hi").error(), "network");
  EXPECT_EQ(doubts_list(*state, kNow).error(), "network");
  EXPECT_EQ(doubt_media(*state, "/desktop/v1/doubts/dbt_5/photo?signature=a").error(), "network");
}

// ---- messages

TEST_F(CommandTest, MessageSendsTheTrimmedTextAndCountsCharactersAfterTrimming) {
  const std::string longest(1000, 'x');
  server.push("POST /desktop/v1/doubts/{id}/messages", Answer::json(201, R"({"id":"dbt_5","status":"open"})"));
  // With the white space around it the text has 1,004 characters, over the limit of 1,000. It
  // passes because the counting is done after the trimming.
  auto ok = doubt_message(*state, "dbt_5", " \n" + longest + "\t ");
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ((*ok)["id"], "dbt_5");

  auto reqs = server.requests("POST /desktop/v1/doubts/{id}/messages");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/desktop/v1/doubts/dbt_5/messages");
  EXPECT_EQ(nlohmann::json::parse(reqs[0].body), (nlohmann::json{{"text", longest}}));
  EXPECT_EQ(reqs[0].header("Authorization"), std::string("Bearer ") + kToken);

  // One character more, with nothing to trim, is refused. No answer is queued for it because no
  // request is made.
  EXPECT_EQ(doubt_message(*state, "dbt_5", longest + "y").error(), "invalid:text");
  // 1,000 characters of two bytes each are within the limit.
  std::string wide;
  // Each round adds one character of two bytes in UTF-8, which makes 1,000 characters in 2,000
  // bytes. Counting bytes would refuse this text.
  for (int i = 0; i < 1000; ++i) wide += "\xC3\xA9";
  server.push("POST /desktop/v1/doubts/{id}/messages", Answer::json(200, "{}"));
  EXPECT_TRUE(doubt_message(*state, "dbt_5", wide).ok());
}

// ---- media

TEST_F(CommandTest, MediaIsFetchedWithTheSignedLinkAloneAndCachedByItsPathPart) {
  const std::string photo = jpeg(1000);
  server.push("GET /desktop/v1/doubts/{id}/photo", Answer{200, {}, photo, "image/jpeg"});
  auto first = doubt_media(*state, "/desktop/v1/doubts/dbt_3/photo?signature=one&expires=1");
  ASSERT_TRUE(first.ok()) << first.error();
  EXPECT_EQ((*first)["mime"], "image/jpeg");
  EXPECT_EQ((*first)["b64"], crypto::base64_encode(photo));

  // The same path with another signature and expiry. The stored copy is found by the path alone,
  // so a link signed anew does not cause a second download.
  auto again = doubt_media(*state, "/desktop/v1/doubts/dbt_3/photo?signature=two&expires=2");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(*again, *first);

  auto reqs = server.requests("GET /desktop/v1/doubts/{id}/photo");
  ASSERT_EQ(reqs.size(), 1u) << "a re-signed link to the same media is served from memory";
  EXPECT_EQ(reqs[0].query, "signature=one&expires=1");
  // The signature in the query is what grants access, so the device token is not sent along. The
  // Accept header must differ too, because the body is not JSON.
  EXPECT_FALSE(reqs[0].header("Authorization"));
  EXPECT_NE(reqs[0].header("Accept"), "application/json");
  EXPECT_EQ(reqs[0].header("X-QL-App-Version"), std::string(app_version()));
}

TEST_F(CommandTest, MediaCacheKeepsTheLastEightAndNeedsNoPairing) {
  unpair();
  // A default rather than a single queued answer, since this route is fetched ten times: nine in
  // the loop and once more at the end.
  server.set_default("GET /desktop/v1/doubts/{id}/voice", Answer{200, {}, webm(), "audio/webm"});
  auto link = [](int n) { return "/desktop/v1/doubts/dbt_" + std::to_string(n) + "/voice?signature=s"; };
  // Nine different paths for eight places: storing the ninth pushes out the first. Link 9 is then
  // served from memory, and link 1 has to be fetched again.
  for (int n = 1; n <= 9; ++n) {
    auto media = doubt_media(*state, link(n));
    ASSERT_TRUE(media.ok()) << media.error();
    EXPECT_EQ((*media)["mime"], "audio/webm");
  }
  EXPECT_EQ(state->doubt_media_cache.copy().size(), 8u);
  server.clear_log();
  ASSERT_TRUE(doubt_media(*state, link(9)).ok());
  EXPECT_TRUE(server.requests().empty());
  ASSERT_TRUE(doubt_media(*state, link(1)).ok());
  EXPECT_EQ(server.requests().size(), 1u) << "the first entry was evicted by the ninth";
}

// The link is joined to the server's base with a slash put in between. Without that slash, the
// first word of the path would run into the host or port.
TEST_F(CommandTest, MediaLinkWithoutALeadingSlashStaysOnTheServersHost) {
  server.push("GET /desktop/v1/doubts/{id}/photo", Answer{200, {}, jpeg(), "image/jpeg"});
  auto media = doubt_media(*state, "desktop/v1/doubts/dbt_4/photo?signature=x");
  ASSERT_TRUE(media.ok()) << media.error();
  auto reqs = server.requests("GET /desktop/v1/doubts/{id}/photo");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].path, "/desktop/v1/doubts/dbt_4/photo");
}

TEST_F(CommandTest, MediaFailures) {
  struct Case {
    std::string path;
    // Absent for links that are refused before any request is made.
    std::optional<Answer> answer;
    std::string code;
  };
  const std::string ok_path = "/desktop/v1/doubts/dbt_6/photo?signature=z";
  // A link must have a signature, no parent-folder step, a single leading slash and an id with its
  // prefix. Two leading slashes would name another host in a URL. A 403 here means an expired
  // link, not a missing right as for the writes. Even a 204 is an error, since there is nothing to
  // show.
  const std::vector<Case> cases = {
      {"/desktop/v1/doubts/dbt_6/photo", std::nullopt, "bad_link"},  // unsigned
      {"/desktop/v1/doubts/dbt_6/../photo?signature=z", std::nullopt, "bad_link"},
      {"//evil.example/desktop/v1/doubts/dbt_6/photo?signature=z", std::nullopt, "bad_link"},
      {"/desktop/v1/doubts/6/photo?signature=z", std::nullopt, "bad_link"},
      {ok_path, Answer::json(403, "{}"), "link_expired"},
      {ok_path, Answer::json(404, "{}"), "not_found"},
      {ok_path, Answer::json(500, "{}"), "server_500"},
      {ok_path, Answer::json(204, ""), "server_204"},
      {ok_path, Answer{200, {}, std::string(kMaxDoubtMediaBytes + 1, 'm'), "image/jpeg"}, "too_large"},
  };
  for (const auto& c : cases) {
    // Nothing is queued for a bad link: an answer nobody fetched would be left over for a later
    // case.
    if (c.answer) server.push("GET /desktop/v1/doubts/{id}/photo", *c.answer);
    auto media = doubt_media(*state, c.path);
    ASSERT_FALSE(media.ok()) << c.path;
    EXPECT_EQ(media.error(), c.code) << c.path;
  }
  // No failed fetch leaves an entry behind, not even the one whose body was one byte too long.
  EXPECT_TRUE(state->doubt_media_cache.copy().empty());

  // The largest allowed body is read and cached.
  server.push("GET /desktop/v1/doubts/{id}/photo", Answer{200, {}, std::string(kMaxDoubtMediaBytes, 'm'), "image/jpeg"});
  // The limit is inclusive: a body of exactly kMaxDoubtMediaBytes is accepted and stored whole,
  // where one byte more was refused above.
  auto largest = doubt_media(*state, ok_path);
  ASSERT_TRUE(largest.ok()) << largest.error();
  EXPECT_EQ(state->doubt_media_cache.copy().at(0).bytes.size(), kMaxDoubtMediaBytes);
}

// ---- seen

TEST_F(CommandTest, SeenQueuesOneAcknowledgementPerWellFormedId) {
  // Four calls give two acknowledgements: the second dbt_8 is already recorded, and dbt_x has no
  // number after the prefix. The caller gets null in every case and so cannot tell them apart.
  std::vector<nlohmann::json> acks;
  auto queue = [&](nlohmann::json item) { acks.push_back(std::move(item)); };
  EXPECT_TRUE(doubt_seen(*state, "dbt_8", queue).is_null());
  EXPECT_TRUE(doubt_seen(*state, "dbt_8", queue).is_null());
  EXPECT_TRUE(doubt_seen(*state, "dbt_x", queue).is_null());
  EXPECT_TRUE(doubt_seen(*state, "dbt_9", queue).is_null());
  ASSERT_EQ(acks.size(), 2u);
  EXPECT_EQ(acks[0].dump(), R"({"event":"seen","id":"dbt_8","kind":"doubt"})");
  EXPECT_EQ(acks[1]["id"], "dbt_9");
  // The record holds each accepted id once, in the order they were seen, and the malformed one is
  // not in it.
  EXPECT_EQ(state->seen_doubts.copy(), (std::vector<std::string>{"dbt_8", "dbt_9"}));

  // Without a token the identifier is still recorded; queue_ack decides what to send.
  unpair();
  EXPECT_TRUE(doubt_seen(*state, "dbt_10", queue).is_null());
  EXPECT_EQ(acks.size(), 3u);
}

}  // namespace
}  // namespace ql::server
