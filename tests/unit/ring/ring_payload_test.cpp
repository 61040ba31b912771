/*
 * Pins down what normalize_ring_payload does to a ring payload and how shown_name cleans a name.
 * Most tests start from class_ring(), change a few members and read the outcome through
 * normalized(), which expects success; the address and watch tests call the function directly
 * because they also need its error. The limits and the watch rule follow the normalised type and
 * action, not the text that came in, so the tables include near misses such as "Emergency" and
 * "Watch".
 */
#include "core/ring/ring_payload.h"

#include <gtest/gtest.h>

#include <string>

#include "core/policy/policy.h"
#include "core/url/url.h"

namespace ql::ring {
namespace {

// Takes the host from the loaded policy, so the addresses stay inside the app if the policy's host
// changes.
std::string app(std::string_view path) { return "https://" + policy::load_policy().app_host + std::string(path); }

// The std::string(n, c) constructor repeats a single byte only; letters of two bytes need this
// loop.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// A payload that is already normal, as PassThroughMembersAndJoinUrlTextUnchanged checks. A
// difference seen in a test therefore comes from the members that test set.
RingPayload class_ring() {
  RingPayload p;
  p.type = "class";
  p.title = "Algebra";
  p.subtitle = "Starts now";
  p.join_url = app("/classroom/5");
  p.timeout_sec = 30;
  p.action = "join";
  return p;
}

// Uses EXPECT because ASSERT can only return from a void function. After a failure it hands back
// an empty payload instead of dereferencing a Result without a value.
RingPayload normalized(const RingPayload& p) {
  Result<RingPayload> r = normalize_ring_payload(p);
  EXPECT_TRUE(r.ok()) << r.error();
  return r ? *r : RingPayload{};
}

// An unknown type falls back to "class". "Class" alone would not show whether case is folded,
// since both ways give "class"; "ALERT" does, because folding it would give "alert".
TEST(RingPayloadTest, TypeIsReducedToItsSet) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"class", "class"}, {"alert", "alert"},     {"emergency", "emergency"}, {"admin_call", "admin_call"},
               {"Class", "class"}, {"call", "class"},      {"", "class"},              {"ALERT", "class"},
               {"admin_call ", "class"}};
  for (const auto& c : cases) {
    RingPayload p = class_ring();
    p.type = c.in;
    EXPECT_EQ(normalized(p).type, c.out) << c.in;
  }
}

// For the other types the flag keeps the value it came with, so both false and true are tried.
// "call" becomes "class" and so does not force the notice.
TEST(RingPayloadTest, RecordingNoticeForcedOnlyForAdminCalls) {
  RingPayload p = class_ring();
  p.type = "admin_call";
  p.recording_notice = false;
  EXPECT_TRUE(normalized(p).recording_notice);
  for (const char* type : {"class", "alert", "emergency", "call"}) {
    p.type = type;
    p.recording_notice = false;
    EXPECT_FALSE(normalized(p).recording_notice) << type;
    p.recording_notice = true;
    EXPECT_TRUE(normalized(p).recording_notice) << type;
  }
}

// Limits are 5 to 60 seconds, and an emergency gets 0 whatever came in. "Emergency" is normalised
// to a class first and so keeps its 30. The value 4294967295 must end at 60: read as a signed
// number it would be -1 and end at 5.
TEST(RingPayloadTest, TimeoutClampedAndZeroForEmergencies) {
  const struct {
    const char* type;
    std::uint32_t in;
    std::uint32_t out;
  } cases[] = {{"class", 0, 5},        {"class", 4, 5},         {"class", 5, 5},          {"class", 30, 30},
               {"class", 60, 60},      {"class", 61, 60},       {"class", 300, 60},       {"alert", 4294967295u, 60},
               {"emergency", 30, 0},   {"emergency", 0, 0},     {"admin_call", 1, 5},     {"Emergency", 30, 30}};
  for (const auto& c : cases) {
    RingPayload p = class_ring();
    p.type = c.type;
    p.timeout_sec = c.in;
    EXPECT_EQ(normalized(p).timeout_sec, c.out) << c.type << " " << c.in;
  }
}

// Each text is given more characters than its limit. The label shows that characters are counted,
// not bytes: 45 letters are 90 bytes and are cut to 40 letters, 80 bytes, where a limit of 40
// bytes would leave only 20 letters.
TEST(RingPayloadTest, TextsLoseControlsAndAreCutByCharacters) {
  RingPayload p = class_ring();
  p.title = std::string(130, 't');
  p.subtitle = std::string(170, 's');
  p.caller_name = std::string(90, 'c');
  p.label = repeat("\xD8\xA7", 45);  // Arabic-script letter, two bytes each
  p.note = std::string(150, 'n');
  p.key = std::string(70, 'k');
  RingPayload n = normalized(p);
  EXPECT_EQ(n.title, std::string(120, 't'));
  EXPECT_EQ(n.subtitle, std::string(160, 's'));
  EXPECT_EQ(n.caller_name, std::string(80, 'c'));
  EXPECT_EQ(n.label, repeat("\xD8\xA7", 40));
  EXPECT_EQ(n.note, std::string(140, 'n'));
  EXPECT_EQ(n.key, std::string(64, 'k'));

  // A label of exactly 40 multi-byte letters stays whole.
  p.label = repeat("\xDA\xA9", 40);
  EXPECT_EQ(normalized(p).label, p.label);

  // Controls are removed before counting, so they do not use up the limit.
  p.title = "Word\nSecond\t\r\x7F" + std::string("\xC2\x85") + "\x01" + std::string(120, 'x');
  // Six controls go, among them U+0085, which takes two bytes. That leaves 10 letters and 120 x,
  // 130 characters, so the cut to 120 keeps 110 x.
  EXPECT_EQ(normalized(p).title, "WordSecond" + std::string(110, 'x'));
  p.title = "Word\nWord";
  // A line break is removed without putting a space in its place, so the words join.
  EXPECT_EQ(normalized(p).title, "WordWord");
  // Non-control characters near the C1 range are kept.
  p.title = "caf\xC3\xA9 \xC2\xA0!";
  // U+00A0 is the first character after the C1 range and shares its lead byte C2 with U+0085; a
  // filter looking at that byte alone would drop it.
  EXPECT_EQ(normalized(p).title, p.title);
}

TEST(RingPayloadTest, EmergencySubtitleAllowsSixHundred) {
  RingPayload p = class_ring();
  p.type = "emergency";
  p.subtitle = std::string(600, 'e');
  EXPECT_EQ(normalized(p).subtitle, p.subtitle);
  p.subtitle = std::string(601, 'e');
  EXPECT_EQ(normalized(p).subtitle, std::string(600, 'e'));
  // The limit follows the normalised type: an unknown type is a class.
  p.type = "EMERGENCY";
  // The subtitle still holds the 601 characters set above, now cut to the limit for a class.
  EXPECT_EQ(normalized(p).subtitle, std::string(160, 'e'));
}

// Cleaning never turns a present text into an absent one: a label of controls only becomes an
// empty string that is still there. Enumerated members differ, since an empty action becomes
// absent.
TEST(RingPayloadTest, OptionalTextsStayAbsentOrPresent) {
  RingPayload p = class_ring();
  EXPECT_FALSE(normalized(p).caller_name.has_value());
  EXPECT_FALSE(normalized(p).note.has_value());
  p.label = "\n\t";
  p.key = "";
  RingPayload n = normalized(p);
  ASSERT_TRUE(n.label.has_value());
  EXPECT_EQ(*n.label, "");
  ASSERT_TRUE(n.key.has_value());
  EXPECT_EQ(*n.key, "");
}

// A name is cleaned before a card chooses it: what shows nothing is no name at all.
TEST(RingPayloadTest, ShownNameIsCleanedAndBlankIsNone) {
  // The result is a plain string, so "no name" is the empty string. Blanks are trimmed at the ends
  // only, while controls go wherever they stand: removing the escape from "Front\x1b desk" leaves
  // the space after it.
  const struct {
    const char* label;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", "Front desk", "Front desk"},
      {"spaces", "   ", ""},
      {"line break and tab", "\n\t", ""},
      {"empty", "", ""},
      {"controls only", "\x01\x7f\u0085", ""},
      {"no-break and ideographic spaces", "\u00a0\u3000\u2007", ""},
      {"line and paragraph separators", "\u2028\u2029", ""},
      {"blanks around", " \t Front desk \r\n", "Front desk"},
      {"inner spaces kept", "Hina  Qureshi", "Hina  Qureshi"},
      {"control inside goes, the rest stays", "Front\x1b desk", "Front desk"},
      {"Urdu", "\u00a0نور باغ اکیڈمی ", "نور باغ اکیڈمی"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_name(c.in), c.out) << c.label;
  }
}

TEST(RingPayloadTest, EnumeratedOptionalsOutsideTheirSetBecomeAbsent) {
  // A pointer to member lets one table drive three different members through the same loop.
  const struct {
    std::optional<std::string> RingPayload::*member;
    const char* value;
    bool kept;
  } cases[] = {
      {&RingPayload::action, "join", true},       {&RingPayload::action, "start", true},
      {&RingPayload::action, "audio", true},      {&RingPayload::action, "video", true},
      {&RingPayload::action, "open", true},       {&RingPayload::action, "Join", false},
      {&RingPayload::action, "decline", false},   {&RingPayload::action, "", false},
      {&RingPayload::media, "audio", true},       {&RingPayload::media, "video", true},
      {&RingPayload::media, "AUDIO", false},      {&RingPayload::media, "screen", false},
      {&RingPayload::ringtone, "ringtone", true}, {&RingPayload::ringtone, "ring-soft", true},
      {&RingPayload::ringtone, "ring-calm", true}, {&RingPayload::ringtone, "bell", false},
      {&RingPayload::ringtone, "Ringtone", false},
  };
  for (const auto& c : cases) {
    RingPayload p = class_ring();
    p.*c.member = c.value;
    RingPayload n = normalized(p);
    if (c.kept) {
      EXPECT_EQ(n.*c.member, std::optional<std::string>(c.value)) << c.value;
    } else {
      // The parentheses are needed: .* binds more weakly than a call, so without them has_value()
      // would be applied to c.member.
      EXPECT_FALSE((n.*c.member).has_value()) << c.value;
    }
  }
}

TEST(RingPayloadTest, PassThroughMembersAndJoinUrlTextUnchanged) {
  RingPayload p = class_ring();
  p.join_url = app("/classroom/5?x=%7e#frag");
  p.silent = true;
  // The largest 64-bit value would show a detour through a signed, narrower or floating-point
  // type.
  p.call_id = 18446744073709551615ull;
  p.emergency_id = 0;
  RingPayload n = normalized(p);
  EXPECT_EQ(n.join_url, p.join_url);  // validated, not rewritten
  EXPECT_TRUE(n.silent);
  EXPECT_EQ(n.call_id, p.call_id);
  // Zero is an id like another and must not be taken for "no id".
  EXPECT_EQ(n.emergency_id, std::optional<std::uint64_t>(0));

  // An already normal payload comes back equal.
  RingPayload clean = class_ring();
  // Compares whole payloads, so a change to a member that has no check of its own shows here.
  EXPECT_EQ(normalized(clean), clean);
}

// Two kinds of refusal: text that does not parse passes on the parser's own error, while an
// address that parses but is not allowed gets an error naming it. The app's own host over http is
// refused too.
TEST(RingPayloadTest, JoinUrlMustParseAndStayInTheApp) {
  RingPayload p = class_ring();
  p.join_url = "/classroom/5";
  Result<RingPayload> r = normalize_ring_payload(p);
  ASSERT_FALSE(r.ok());
  Result<url::Url> parse_error = url::parse("/classroom/5");
  ASSERT_FALSE(parse_error.ok());
  EXPECT_EQ(r.error(), parse_error.error());

  for (const std::string& address :
       {std::string("https://elsewhere.example/classroom/5"), "http://" + policy::load_policy().app_host + "/classroom/5",
        app("/billing/checkout"), app("/enter-academy"), app("/not-listed"), std::string("javascript:alert(1)"),
        std::string("ql-app://localhost/index.html")}) {
    p.join_url = address;
    r = normalize_ring_payload(p);
    ASSERT_FALSE(r.ok()) << address;
    EXPECT_EQ(r.error(), "joinUrl not allowed: " + address);
  }
}

// The pair mode=observer must stand in the query, spelled exactly; a fragment does not count, and
// among repeated mode values one match is enough. The parent's live-class page passes without it,
// but only with a numeric child.
TEST(RingPayloadTest, WatchNeedsObserveMode) {
  const struct {
    std::string url;
    bool ok;
  } cases[] = {
      {app("/classroom/5"), false},
      {app("/classroom/5?mode=participant"), false},
      {app("/classroom/5?mode=Observer"), false},
      {app("/classroom/5?observer=mode"), false},
      {app("/classroom/5#mode=observer"), false},
      {app("/classroom/5?mode=observer"), true},
      {app("/classroom/5?a=1&mode=observer"), true},
      {app("/classroom/5?mode=x&mode=observer"), true},
      {app("/parent/live-class?child=12"), true},
      {app("/parent/live-class?child=abc"), false},
      {app("/parent/live-class"), false},
  };
  for (const auto& c : cases) {
    RingPayload p = class_ring();
    p.action = "watch";
    p.join_url = c.url;
    Result<RingPayload> r = normalize_ring_payload(p);
    EXPECT_EQ(r.ok(), c.ok) << c.url;
    if (!c.ok) {
      // ASSERT guards the next line, which may read error() only from a failed Result.
      ASSERT_FALSE(r.ok()) << c.url;
      EXPECT_EQ(r.error(), "watch must open observe mode") << c.url;
    }
  }
  // The rule looks at the normalised action: "Watch" is dropped, so no observe mode is needed.
  RingPayload p = class_ring();
  p.action = "Watch";
  Result<RingPayload> r = normalize_ring_payload(p);
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->action.has_value());
}

}  // namespace
}  // namespace ql::ring
