/*
 * Tests random tokens, vault ids, file name cleaning and clock time parsing. The random generators
 * are run twice over: through their public functions, where just length, alphabet and freshness
 * can be checked, and through detail variants that take the byte source as an argument, so that a
 * fixed source gives an exact result and a failing one shows how the process stops. The two
 * parsers of user text are driven by tables.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <optional>
#include <set>
#include <string>

#include "core/ids/ids.h"
#include "core/sync/fatal.h"
#include "core/text/utf8.h"

namespace ql::ids {
namespace {

TEST(RandomToken, LengthAlphabetAndFreshness) {
  EXPECT_EQ(random_token(0), "");
  const std::string a = random_token(28);
  const std::string b = random_token(28);
  ASSERT_EQ(a.size(), 28u);
  EXPECT_NE(a, b);
  EXPECT_EQ(random_token(64).size(), 64u);
  // Over many draws every one of the 64 characters turns up and nothing else does: a wrong
  // mask (e.g. % 62, & 31) would leave characters out or add others.
  std::set<char> seen;
  for (char c : random_token(4096)) {
    EXPECT_NE(kTokenAlphabet.find(c), std::string_view::npos) << c;
    seen.insert(c);
  }
  // With 4096 draws a given character is expected 64 times, so a missing one points to a wrong
  // mapping and not to bad luck.
  EXPECT_EQ(seen.size(), 64u);
}

TEST(RandomToken, MapsTheLowSixBitsOfEachByte) {
  const auto fill = [](std::span<std::uint8_t> out) -> Result<void> {
    const std::uint8_t bytes[] = {0, 25, 26, 51, 52, 61, 62, 63, 64, 255, 0xC1};
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = bytes[i % sizeof bytes];
    return {};
  };
  // Only the low six bits count: 64 wraps to index 0 (A), 255 gives 63 (_), and 0xC1 = 193 gives 1
  // (B). The top two bits are discarded, which keeps the 64 characters equally likely.
  EXPECT_EQ(detail::random_token_from(11, fill), "AZaz09-_A_B");
}

TEST(VaultId, FormAndCheck) {
  const std::string id = new_vault_id();
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
  EXPECT_NE(id, new_vault_id());
  EXPECT_TRUE(is_vault_id(id));

  const auto fill = [](std::span<std::uint8_t> out) -> Result<void> {
    // Multiples of 17 are the bytes 00, 11, 22 up to ff (15 * 17 = 255), so the expected id shows
    // byte order, lowercase digits and the kept leading zero.
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::uint8_t>(i * 17);
    return {};
  };
  EXPECT_EQ(detail::new_vault_id_from(fill), "00112233445566778899aabbccddeeff");

  struct Check {
    std::string text;
    bool ok;
  };
  // The check is wider than the generator: uppercase and mixed case pass although new ids are
  // lowercase. The length must be exactly 32, and a trailing space is not trimmed.
  const Check checks[] = {
      {"00112233445566778899AABBCCDDEEFF", true},
      {"00112233445566778899aAbBcCdDeEfF", true},
      {"0011223344556677889aabbccddeeff", false},    // 31
      {"00112233445566778899aabbccddeeff0", false},  // 33
      {"00112233445566778899aabbccddeefg", false},
      {"00112233445566778899aabbccddeef ", false},
      {"", false},
  };
  for (const Check& c : checks) EXPECT_EQ(is_vault_id(c.text), c.ok) << c.text;
}

class RandomFailureDeathTest : public ::testing::Test {
 protected:
  // The threadsafe style runs the test binary afresh for the dying child instead of carrying on
  // from a bare fork.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

void print_hook(std::string_view message, std::string_view location) {
  // A string_view need not end in a NUL, so the length is passed as the precision, which printf
  // takes as an int.
  std::fprintf(stderr, "stopped: %.*s @ %.*s\n", static_cast<int>(message.size()), message.data(),
               static_cast<int>(location.size()), location.data());
}

Result<void> failing(std::span<std::uint8_t>) { return err("no entropy"); }

TEST_F(RandomFailureDeathTest, TokenStopsWithOsRandom) {
  // The hook is set inside the statement, so it is installed in the child and the parent keeps its
  // own. The pattern accepts any line number, so edits to the source file don't break the test.
  EXPECT_EXIT(
      {
        set_crash_hook(print_hook);
        (void)detail::random_token_from(28, failing);
      },
      ::testing::KilledBySignal(SIGABRT), "stopped: OS random @ core/ids/ids_random\\.cpp:[0-9]+\n$");
}

TEST_F(RandomFailureDeathTest, VaultIdStopsWithOsRng) {
  EXPECT_EXIT(
      {
        set_crash_hook(print_hook);
        (void)detail::new_vault_id_from(failing);
      },
      ::testing::KilledBySignal(SIGABRT), "stopped: os rng @ core/ids/ids_random\\.cpp:[0-9]+\n$");
}

TEST(RandomFailure, EmptyTokenNeverTouchesTheSource) {
  // The source passed here fails, and the tests above show that such a failure ends the process,
  // so a normal return means that no bytes were needed.
  EXPECT_EQ(detail::random_token_from(0, failing), "");
}

struct NameCase {
  std::string input;
  std::string expected;
};

TEST(SanitizeFileName, Table) {
  const std::string two_hundred(200, 'a');
  std::string wide;  // 120 four-byte characters: 480 bytes
  for (int i = 0; i < 130; ++i) wide += "😀";
  // 63 * 4 = 252 bytes fit, while a 64th character would make 256. The byte limit therefore bites
  // well before the 120 character limit.
  std::string wide_expected;  // 63 of them fit in 255 bytes
  for (int i = 0; i < 63; ++i) wide_expected += "😀";
  // 85 spaces already fill 255 bytes, so the letter is cut off. The test for a blank name has to
  // come after the cut, or a name of spaces would get through.
  std::string ideographic;  // 86 three-byte spaces then a letter: the cut leaves only spaces
  for (int i = 0; i < 86; ++i) ideographic += "\u3000";
  ideographic += "a";

  const NameCase cases[] = {
      {R"(C:\Users\x\Downloads\report.pdf)", "report.pdf"},
      {"/tmp/dir/notes.txt", "notes.txt"},
      {"mixed/dir\\a.txt", "a.txt"},
      {"folder/", "file"},
      {"folder\\", "file"},
      {"", "file"},
      {"..", "file"},
      {".", "file"},
      {"a/..", "file"},
      {"...", "..."},
      {"   ", "file"},
      {"\u3000\u00A0", "file"},
      {"<>:\"|?*", "file"},
      {"tab\there?.txt", "tabhere.txt"},
      {"bell\x07\x7F\u0085end", "bellend"},
      {"  spaced name.doc  ", "  spaced name.doc  "},
      {"a<b>c:d\"e|f?g*h", "abcdefgh"},
      {"ملاحظات.pdf", "ملاحظات.pdf"},
      {"bad\xFFname", "bad\uFFFDname"},
      {two_hundred, std::string(120, 'a')},
      // Dropped characters do not count towards the 120.
      {std::string(50, '?') + two_hundred, std::string(120, 'a')},
      {wide, wide_expected},
      {ideographic, "file"},
  };
  for (const NameCase& c : cases) {
    // Whatever the row expects, the result must also keep both limits and be valid UTF-8, so a cut
    // may not fall inside a character.
    const std::string out = sanitize_file_name(c.input);
    EXPECT_EQ(out, c.expected) << c.input;
    EXPECT_LE(out.size(), kMaxFileNameBytes);
    EXPECT_LE(text::count_chars(out), kMaxFileNameChars);
    EXPECT_TRUE(text::is_valid_utf8(out));
  }
}

TEST(ParseClockTime, Table) {
  struct ClockCase {
    std::string input;
    std::optional<int> minutes;
  };
  // Spaces around either number, a plus sign and any run of leading zeros are accepted: "+7:+05"
  // is 7 * 60 + 5 = 425. A minus sign, a second colon, an empty part and non-ASCII digits are
  // refused, and 24:00 is out of range.
  const ClockCase cases[] = {
      {"22:00", 1320},  {"07:00", 420},     {"7 : 5", 425},     {" 7:5 ", 425},
      {"007:05", 425},  {"+7:+05", 425},    {"00:00", 0},       {"23:59", 1439},
      {"0000000000000000000000023:59", 1439},
      {"24:00", std::nullopt},  {"12:60", std::nullopt},  {"12", std::nullopt},
      {"12:30:00", std::nullopt}, {"-1:00", std::nullopt}, {"+:00", std::nullopt},
      {":30", std::nullopt},    {"12:", std::nullopt},    {"1 2:00", std::nullopt},
      {"99999999999999999999:00", std::nullopt}, {"12:3a", std::nullopt}, {"١٢:٠٠", std::nullopt},
  };
  for (const ClockCase& c : cases) EXPECT_EQ(parse_clock_time(c.input), c.minutes) << c.input;
}

}  // namespace
}  // namespace ql::ids
