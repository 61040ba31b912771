#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/report/redact.h"
#include "core/text/utf8.h"

namespace ql::report {
namespace {

struct Case {
  const char* label;
  std::string input;
  std::vector<std::string> names;
  std::string expected;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

class RedactTable : public ::testing::TestWithParam<Case> {};

TEST_P(RedactTable, Redacts) {
  const Case& c = GetParam();
  const std::string out = redact_text(c.input, c.names);
  EXPECT_EQ(out, c.expected);
  EXPECT_TRUE(text::is_valid_utf8(out));
}

// Home folders: only the folder name goes, up to the next space, quote or separator.
INSTANTIATE_TEST_SUITE_P(UserFolders, RedactTable, ::testing::Values(
    Case{"windows path with a space", R"(C:\Users\John Smith\Documents\a.txt)", {},
         R"(C:\Users\[user] Smith\Documents\a.txt)"},
    Case{"lower-case users", R"(c:\users\amir\x)", {}, R"(c:\users\[user]\x)"},
    Case{"json-escaped path", R"({"path":"C:\\Users\\bob\\AppData\\x"})", {},
         R"({"path":"C:\\Users\\[user]\\AppData\\x"})"},
    Case{"already masked in capitals", R"(C:\\Users\\[USER]\\x and /home/[User]/y)", {},
         R"(C:\\Users\\[USER]\\x and /home/[User]/y)"},
    Case{"linux home, two of them", "/home/alice/.config and /home/bob", {},
         "/home/[user]/.config and /home/[user]"},
    Case{"mac users", "/Users/zoë/Library", {}, "/Users/[user]/Library"},
    Case{"segment ends at a quote", "\"/home/al\"ice\"", {}, "\"/home/[user]\"ice\""},
    Case{"segment ends at unicode space", "/home/bob\u00A0next", {}, "/home/[user]\u00A0next"},
    Case{"empty segment left", "/home/ and /home//x", {}, "/home/ and /home//x"},
    Case{"prefix is case-sensitive", "/HOME/bob", {}, "/HOME/bob"}));

// Names: whole name then its longer words, any letter case, without splitting characters.
INSTANTIATE_TEST_SUITE_P(Names, RedactTable, ::testing::Values(
    Case{"whole name upper, words lower", "AYESHA KHAN met ayesha and khan", {"Ayesha Khan"},
         "[name] met [name] and [name]"},
    Case{"two-character name changes nothing", "Al and al", {"Al"}, "Al and al"},
    Case{"two-character word skipped", "bo lee, Bo, LEE", {"  Bo Lee  "}, "[name], Bo, [name]"},
    Case{"several names in order", "Sara told Omar", {"sara", "OMAR"}, "[name] told [name]"},
    Case{"inside longer words too", "Mohammedan", {"Mohammed"}, "[name]an"},
    // "İ" grows by a byte when lower-cased and "ẞ" shrinks by one: the lower-cased copy has
    // the original's length, but the offsets in between are shifted.
    Case{"I-dot and capital sharp s around the name", "İ Émile ẞ", {"émile"}, "İ [name] ẞ"},
    Case{"I-dot before, name after", "İİİ said Émile", {"ÉMILE"}, "İİİ said [name]"},
    Case{"length-changing text still matched in any case", "JÜRGEN STRAẞE called",
         {"Jürgen Straße"}, "[name] called"},
    Case{"name holding an I-dot", "İPEK and ipek", {"İpek"}, "[name] and ipek"}));

// Tokens.
INSTANTIATE_TEST_SUITE_P(Tokens, RedactTable, ::testing::Values(
    Case{"url query then full stop", "see https://example.com/path/x?token=abc&b=2.", {},
         "see https://example.com/path/x?[scrubbed]."},
    Case{"path with query", "GET /api/v1/feed?cursor=5 200", {}, "GET /api/v1/feed?[scrubbed] 200"},
    Case{"question at sentence end kept", "really? yes!", {}, "really? yes!"},
    Case{"url user-info and query", "https://bob:hunter2@example.com/p?q=1", {},
         "https://[scrubbed]@example.com/p?[scrubbed]"},
    Case{"url user-info without query", "proxy http://user:pw@localhost:8080/x failed", {},
         "proxy http://[scrubbed]@localhost:8080/x failed"},
    Case{"at sign in path is not user-info", "https://host/a@b", {}, "https://host/a@b"},
    Case{"empty user-info kept", "https://@host/x", {}, "https://@host/x"},
    Case{"email with exclamation", "mail ali@example.com!", {}, "mail [email]!"},
    Case{"leading at kept", "@handle here", {}, "@handle here"},
    Case{"authorization bearer", "authorization: bearer abc", {}, "[scrubbed]: [scrubbed] abc"},
    Case{"secret word inside a word", "mypassword123", {}, "[scrubbed]"},
    Case{"device token prefix exact case", "qld_x1 QLD_x1", {}, "[scrubbed] QLD_x1"},
    Case{"jwt", "eyJhbGciOi.x", {}, "[scrubbed]"},
    Case{"code and session", "code=1 session=2 secretive Cookie", {},
         "[scrubbed] [scrubbed] [scrubbed] [scrubbed]"},
    Case{"key-like 20", "abcdefghij0123456789", {}, "[scrubbed]"},
    Case{"20 letters kept", "abcdefghijklmnopqrst", {}, "abcdefghijklmnopqrst"},
    // Class session keys say which class rang; they are no secret, however long.
    Case{"class session key kept", "class ring c5201-20261216T0610Z shown", {},
         "class ring c5201-20261216T0610Z shown"},
    Case{"a child's session key kept", "missed class c5201-20261216T0610Z-s90210.", {},
         "missed class c5201-20261216T0610Z-s90210."},
    Case{"almost a session key", "c5201-20261316T0610Z c5201-20261216T0610Zq c5201-20261216T0610Z-sx1", {},
         "[scrubbed] [scrubbed] [scrubbed]"},
    Case{"19 kept", "abcdefghi0123456789", {}, "abcdefghi0123456789"},
    Case{"phone in three parts", "+1 555 1234567", {}, "+1 555 [number]"},
    Case{"11 digits with a dash", "12345-678901", {}, "[number]"},
    Case{"date with dashes kept", "on 2025-03-01.", {}, "on 2025-03-01."},
    Case{"date with slashes", "2025/03/01", {}, "[number]"},
    Case{"version kept", "v 1.2.3", {}, "v 1.2.3"},
    Case{"marks only", "... ?! :", {}, "... ?! :"},
    Case{"delimiters split tokens", "(x=qld_a);[eyJ]{'1234567'}<b>", {},
         "([scrubbed]);[[scrubbed]]{'[number]'}<b>"}));

INSTANTIATE_TEST_SUITE_P(Together, RedactTable, ::testing::Values(
    Case{"log line", "GET https://api.example.com/v1/feed?since=2025 by /home/maria took 1234567 ms",
         {}, "GET https://api.example.com/v1/feed?[scrubbed] by /home/[user] took [number] ms"},
    Case{"passes run in order", R"(C:\Users\Sara Q\a saw sara@example.com)", {"Sara Q"},
         // The folder pass takes "Sara" first, so the whole name is no longer there; its word
         // still goes, and what is left of the address starts with "@" and is kept.
         R"(C:\Users\[user] Q\a saw [name]@example.com)"}));

TEST(Redact, InvalidUtf8BecomesReplacementCharacters) {
  const std::string bad = "bad \xFF byte /home/\xC3 end \xE2\x82";
  const std::string out = redact_text(bad);
  EXPECT_TRUE(text::is_valid_utf8(out));
  EXPECT_EQ(out, "bad \uFFFD byte /home/[user] end \uFFFD");
  EXPECT_EQ(out, redact_text(text::decode_lossy(bad)));
}

TEST(MaskToken, AppendsToTheOutput) {
  std::string out = "x:";
  mask_token("", out);
  EXPECT_EQ(out, "x:");
  mask_token("token=1!?", out);
  EXPECT_EQ(out, "x:[scrubbed]!?");
}

TEST(TakeChars, CutsOnCharacters) {
  EXPECT_EQ(take_chars("abc", 800), "abc");
  EXPECT_EQ(take_chars("سلام دنیا", 4), "سلام");
  std::string urdu;
  for (int i = 0; i < 1000; ++i) urdu += "ی";
  const std::string_view cut = take_chars(urdu, 400);
  EXPECT_EQ(text::count_chars(cut), 400u);
  EXPECT_EQ(cut.size(), 800u);
  EXPECT_TRUE(text::is_valid_utf8(cut));
}

TEST(NextNonblankLine, SkipsBlankLinesAndDropsLineEnds) {
  LineCursor cursor{"first\r\n\n  \t\r\n\u3000\nsecond \n   \nlast"};
  std::vector<std::string> lines;
  while (auto line = next_nonblank_line(cursor)) lines.emplace_back(*line);
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "second ", "last"}));
  EXPECT_EQ(next_nonblank_line(cursor), std::nullopt);

  LineCursor blank{"\r\n \n\n"};
  EXPECT_EQ(next_nonblank_line(blank), std::nullopt);
  LineCursor lone_cr{"a\rb\n"};
  EXPECT_EQ(next_nonblank_line(lone_cr), std::optional<std::string_view>("a\rb"));
}

}  // namespace
}  // namespace ql::report
