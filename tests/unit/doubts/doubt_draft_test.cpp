/*
 * Runs check_doubt_draft over a table of edited drafts, then tries the smaller text predicates on
 * their own. A case starts from a draft that passes, applies one edit and compares either "ok" or
 * the exact error text. The table therefore pins both the limits and the order they are tested in:
 * text, photo, voice, whole size, idempotency key. Drafts that break two rules at once show that
 * order, since the earlier error is the one returned. The id and media path tests use local tables
 * of text and verdict.
 */
#include "core/doubts/doubt_draft.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ql::doubts {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Fills the buffer with one value, then overwrites the front with the three signature bytes. The
// loop also stops at size, so a request below 3 gives a cut signature instead of a write past the
// end.
Bytes jpeg(std::size_t size) {
  Bytes b(size, 0x11);
  const std::uint8_t magic[] = {0xFF, 0xD8, 0xFF};
  for (std::size_t i = 0; i < 3 && i < size; ++i) b[i] = magic[i];
  return b;
}
// The signature here has four bytes, so webm(10) is 4 signature bytes followed by 6 of filler.
Bytes webm(std::size_t size) {
  Bytes b(size, 0x22);
  const std::uint8_t magic[] = {0x1A, 0x45, 0xDF, 0xA3};
  for (std::size_t i = 0; i < 4 && i < size; ++i) b[i] = magic[i];
  return b;
}
// n counts units, not bytes: a three-byte unit repeated 1000 times gives 3000 bytes but 1000
// characters, which lets a case tell the two counts apart.
std::string repeat(std::string_view unit, std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// The baseline must itself pass, as the first table row checks, or an expected failure could come
// from here instead of from the edit. Its idempotency key has 16 characters, the shortest length
// accepted. Photo, voice and voice_ms are left unset.
DoubtDraft valid() {
  DoubtDraft d;
  d.session_key = "c12-20250101T0930Z";
  d.text = "Why does the moon change shape?";
  d.idempotency_key = "0123456789abcdef";
  return d;
}

// Flattens the result into one string so that success and failure share a single expected column.
std::string check(const DoubtDraft& d) {
  Result<void> r = check_doubt_draft(d);
  return r ? "ok" : r.error();
}

struct DraftCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table must not capture anything.
  void (*edit)(DoubtDraft&);
  const char* expected;
};

// The underscore and "g" key rows keep a legal length of 16, so the character rule alone can
// refuse them.
const DraftCase kDraftCases[] = {
    {"plain text", [](DoubtDraft&) {}, "ok"},
    // Text: characters, not bytes, and blank only counts without attachments.
    {"text of 1000 chars", [](DoubtDraft& d) { d.text = std::string(1000, 'x'); }, "ok"},
    {"text of 1001 chars", [](DoubtDraft& d) { d.text = std::string(1001, 'x'); }, "invalid:text"},
    {"1000 three-byte chars", [](DoubtDraft& d) { d.text = repeat("\xE0\xA4\x85", 1000); }, "ok"},
    {"1001 two-byte chars", [](DoubtDraft& d) { d.text = repeat("\xD8\xA7", 1001); }, "invalid:text"},
    {"empty text", [](DoubtDraft& d) { d.text = ""; }, "invalid:text"},
    {"spaces and line breaks", [](DoubtDraft& d) { d.text = " \n\t\r\n "; }, "invalid:text"},
    {"unicode white space only", [](DoubtDraft& d) { d.text = "\xE3\x80\x80\xC2\xA0"; }, "invalid:text"},
    {"blank text with photo",
     [](DoubtDraft& d) {
       d.text = "  \n";
       d.photo = jpeg(100);
     },
     "ok"},
    {"blank text with voice",
     [](DoubtDraft& d) {
       d.text = "";
       d.voice = webm(100);
       d.voice_ms = 5000;
     },
     "ok"},
    {"over-long text with photo",
     [](DoubtDraft& d) {
       // These 1001 blanks would trim to nothing, and a photo excuses blank text, yet the draft
       // fails: the length is counted before trimming and an attachment does not lift it.
       d.text = std::string(1001, ' ');
       d.photo = jpeg(10);
     },
     "invalid:text"},
    // Photo: signature first, then size.
    {"photo exactly at limit", [](DoubtDraft& d) { d.photo = jpeg(512000); }, "ok"},
    {"photo one byte over", [](DoubtDraft& d) { d.photo = jpeg(512001); }, "too_large:512000"},
    {"photo of the 3 magic bytes", [](DoubtDraft& d) { d.photo = jpeg(3); }, "ok"},
    {"photo of 2 bytes", [](DoubtDraft& d) { d.photo = Bytes{0xFF, 0xD8}; }, "invalid:photo"},
    {"empty photo", [](DoubtDraft& d) { d.photo = Bytes{}; }, "invalid:photo"},
    {"png photo",
     [](DoubtDraft& d) {
       // Far above the photo limit as well, so getting the signature error proves that the
       // signature is tested before the size.
       d.photo = Bytes(2000000, 0);
       (*d.photo)[0] = 0x89;
       (*d.photo)[1] = 'P';
     },
     "invalid:photo"},
    {"photo too large and total too large", [](DoubtDraft& d) { d.photo = jpeg(1300000); }, "too_large:512000"},
    // Voice: signature, size, then length.
    {"voice at limits",
     [](DoubtDraft& d) {
       d.voice = webm(655360);
       d.voice_ms = 120000;
     },
     "ok"},
    {"voice one byte over",
     [](DoubtDraft& d) {
       d.voice = webm(655361);
       // Zero is a bad length too; the size error has to win over it.
       d.voice_ms = 0;
     },
     "too_large:655360"},
    {"voice of 3 bytes",
     [](DoubtDraft& d) {
       d.voice = Bytes{0x1A, 0x45, 0xDF};
       d.voice_ms = 10;
     },
     "invalid:voice"},
    {"voice with jpeg bytes",
     [](DoubtDraft& d) {
       d.voice = jpeg(100);
       d.voice_ms = 10;
     },
     "invalid:voice"},
    {"voice_ms 1",
     [](DoubtDraft& d) {
       d.voice = webm(10);
       d.voice_ms = 1;
     },
     "ok"},
    {"voice_ms 0",
     [](DoubtDraft& d) {
       d.voice = webm(10);
       d.voice_ms = 0;
     },
     "invalid:voice_ms"},
    {"voice_ms 120001",
     [](DoubtDraft& d) {
       d.voice = webm(10);
       d.voice_ms = 120001;
     },
     "invalid:voice_ms"},
    {"voice_ms absent", [](DoubtDraft& d) { d.voice = webm(10); }, "invalid:voice_ms"},
    {"voice_ms without voice ignored", [](DoubtDraft& d) { d.voice_ms = 0; }, "ok"},
    {"bad photo reported before bad voice",
     [](DoubtDraft& d) {
       d.photo = Bytes{1, 2, 3};
       d.voice = Bytes{1, 2, 3, 4};
     },
     "invalid:photo"},
    // Whole doubt: session key + untrimmed text + attachments + 2048.
    {"total exactly at limit",
     [](DoubtDraft& d) {
       d.text = "q";
       d.photo = jpeg(512000);
       d.voice = webm(655360);
       d.voice_ms = 1000;
       // Comes to 59391 key bytes: 59391 + 1 + 512000 + 655360 + 2048 = 1228800. A sum equal to
       // the limit passes.
       d.session_key = std::string(1228800 - 2048 - 512000 - 655360 - 1, 'k');
     },
     "ok"},
    {"total one byte over",
     [](DoubtDraft& d) {
       d.text = "q";
       d.photo = jpeg(512000);
       d.voice = webm(655360);
       d.voice_ms = 1000;
       // One key byte more, 59392, brings the sum to 1228801.
       d.session_key = std::string(1228800 - 2048 - 512000 - 655360, 'k');
     },
     "too_large:1228800"},
    {"multi-byte text counts its bytes in the total",
     [](DoubtDraft& d) {
       d.text = repeat("\xE0\xA4\x85", 1000);  // 3000 bytes, 1000 characters
       d.photo = jpeg(512000);
       d.voice = webm(655360);
       d.voice_ms = 1000;
       // 56393 key bytes and 3000 text bytes reach 1228801. Counting the text as 1000 characters
       // would give 1226801 and let it through.
       d.session_key = std::string(1228800 - 2048 - 512000 - 655360 - 3000 + 1, 'k');
     },
     "too_large:1228800"},
    {"untrimmed blanks count in the total",
     [](DoubtDraft& d) {
       d.text = std::string(1000, ' ');
       d.photo = jpeg(512000);
       d.voice = webm(655360);
       d.voice_ms = 1000;
       // 58393 key bytes and 1000 blanks reach 1228801; with the text trimmed away the sum would
       // be 1227801, under the limit.
       d.session_key = std::string(1228800 - 2048 - 512000 - 655360 - 1000 + 1, 'k');
     },
     "too_large:1228800"},
    {"total checked before idempotency key",
     [](DoubtDraft& d) {
       d.session_key = std::string(1300000, 'k');
       d.idempotency_key = "";
     },
     "too_large:1228800"},
    // Idempotency key.
    {"key of 15", [](DoubtDraft& d) { d.idempotency_key = std::string(15, 'a'); }, "invalid:idempotency"},
    {"key of 16 dashes", [](DoubtDraft& d) { d.idempotency_key = std::string(16, '-'); }, "ok"},
    {"key of 64", [](DoubtDraft& d) { d.idempotency_key = std::string(64, 'F'); }, "ok"},
    {"key of 65", [](DoubtDraft& d) { d.idempotency_key = std::string(65, 'f'); }, "invalid:idempotency"},
    {"uuid lower", [](DoubtDraft& d) { d.idempotency_key = "123e4567-e89b-12d3-a456-426614174000"; }, "ok"},
    {"uuid upper", [](DoubtDraft& d) { d.idempotency_key = "123E4567-E89B-12D3-A456-426614174000"; }, "ok"},
    {"key with underscore", [](DoubtDraft& d) { d.idempotency_key = "0123456789abcde_"; }, "invalid:idempotency"},
    {"key with g", [](DoubtDraft& d) { d.idempotency_key = "0123456789abcdeg"; }, "invalid:idempotency"},
    {"key with non-ASCII", [](DoubtDraft& d) { d.idempotency_key = "0123456789abcd\xC3\xA9"; }, "invalid:idempotency"},
    {"empty key", [](DoubtDraft& d) { d.idempotency_key = ""; }, "invalid:idempotency"},
};

TEST(DoubtDraftTest, ChecksLimitsInOrder) {
  for (const DraftCase& c : kDraftCases) {
    // A fresh draft for each row keeps one edit from leaking into the next.
    DoubtDraft d = valid();
    c.edit(d);
    EXPECT_EQ(check(d), c.expected) << c.name;
  }
}

TEST(DoubtDraftTest, VoiceMsErrorText) { EXPECT_EQ(voice_ms_error(), "invalid:voice_ms"); }

TEST(DoubtDraftTest, HexOrDash) {
  // Empty text passes because no character in it breaks the rule. Refusing an empty key is left to
  // the length range in the draft check.
  EXPECT_TRUE(is_hex_or_dash(""));
  EXPECT_TRUE(is_hex_or_dash("0123456789abcdefABCDEF-"));
  // The last text is a fullwidth digit one in UTF-8: a digit to Unicode, but not an ASCII one.
  for (const char* bad : {"g", "G", " ", "_", "+", "0x1\n", "\xEF\xBC\x91"}) EXPECT_FALSE(is_hex_or_dash(bad)) << bad;
}

// The accepted form is lower-case "dbt_" and then 1 to 18 ASCII digits. Eighteen nines still fit
// in a signed 64-bit integer; nineteen do not.
TEST(DoubtIdTest, Forms) {
  const struct {
    std::string text;
    bool ok;
  } cases[] = {
      {"dbt_", false},
      {"dbt_1", true},
      {"dbt_" + std::string(18, '9'), true},
      {"dbt_" + std::string(19, '9'), false},
      {"DBT_1", false},
      {"Dbt_12", false},
      {"dbt_12a4", false},
      {"dbt_12-4", false},
      {"dbt_\xD9\xA1", false},  // ARABIC-INDIC DIGIT ONE
      {"dbt-1", false},
      {"xdbt_1", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_doubt_id(c.text), c.ok) << c.text;
}

// One leading slash is optional; the rest of the path must match exactly, case included, and end
// in photo or voice before the question mark. ".." and "//" are refused in the query as well, so
// "signature=a//b" fails although its path is good.
TEST(DoubtMediaPathTest, Forms) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"/desktop/v1/doubts/dbt_42/photo?expires=9&signature=abc", true},
      {"desktop/v1/doubts/dbt_42/voice?signature=abc", true},
      {"/desktop/v1/doubts/dbt_42/photo?signature=", true},  // the server judges the signature
      {"/desktop/v1/doubts/dbt_42/photo?xsignature=1", true},  // a plain substring test
      {"/desktop/v1/doubts/dbt_42/photo/?signature=abc", false},
      {"//desktop/v1/doubts/dbt_42/photo?signature=abc", false},
      {"/desktop/v1/doubts/dbt_42/photo?expires=9", false},
      {"/desktop/v1/doubts/dbt_42/photo", false},
      {"/desktop/v1/doubts/dbt_42/photo#signature=abc", false},
      {"/desktop/v1/doubts/dbt_42/Photo?signature=abc", false},
      {"/desktop/v1/doubts/dbt_42/video?signature=abc", false},
      {"/Desktop/v1/doubts/dbt_42/photo?signature=abc", false},
      {"/desktop/v1/doubts/42/photo?signature=abc", false},
      {"/desktop/v1/doubts/dbt_/photo?signature=abc", false},
      {"/desktop/v1/doubts/dbt_42/photo?signature=abc&next=..", false},
      {"/desktop/v1/../doubts/dbt_42/photo?signature=abc", false},
      {"/desktop/v1/doubts/dbt_42/photo?signature=a//b", false},
      {"/x/desktop/v1/doubts/dbt_42/photo?signature=abc", false},
      {"/v1/doubts/dbt_42/photo?signature=abc", false},
      {"/desktop/v1/doubts/dbt_42/photo/extra?signature=abc", false},
      {"?signature=abc", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_doubt_media_path(c.text), c.ok) << c.text;
}

}  // namespace
}  // namespace ql::doubts
