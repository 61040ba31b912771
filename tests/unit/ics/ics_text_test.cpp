/*
 * Checks the text side of iCalendar output against fixed expectations: escaping of values,
 * instants printed as UTC stamps, and folding of long lines. The folding tests read the same
 * output in two ways, split into physical lines to measure octets, and unfolded to prove that no
 * byte was lost or added.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/ics/ics.h"
#include "core/text/utf8.h"
#include "core/time/rfc3339.h"
#include "tests/unit/ics/unfold.h"

namespace ql::ics {
namespace {

TEST(IcsEscape, Table) {
  struct Case {
    std::string input;
    std::string expected;
  };
  // CR LF collapses to one escaped newline, while two bare LFs give two. Other control characters,
  // tab and U+0085 included, are dropped. The Arabic comma stays unescaped, unlike the ASCII one,
  // and a cut-off UTF-8 sequence becomes U+FFFD.
  const Case cases[] = {
      {"Maths; Algebra, part \\1\r\nnext", "Maths\\; Algebra\\, part \\\\1\\nnext"},
      {"tab\there\x01\x7F\u0085!", "tabhere!"},
      {"colon: kept", "colon: kept"},
      {"\\n literal", "\\\\n literal"},
      {"\n\n", "\\n\\n"},
      {"اردو، کلاس; ✓", "اردو، کلاس\\; ✓"},
      {"bad\xC3", "bad\uFFFD"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ics_escape(c.input), c.expected) << c.input;
}

TEST(FormatIcsTime, Table) {
  EXPECT_EQ(format_ics_time(time::parse_rfc3339("2026-11-10T11:00:00Z").value()), "20261110T110000Z");
  // The fraction is cut, not rounded: rounding .999 up would move the stamp to 1 March.
  EXPECT_EQ(format_ics_time(time::parse_rfc3339("2024-02-29T23:59:59.999Z").value()), "20240229T235959Z");
  EXPECT_EQ(format_ics_time(time::parse_rfc3339("1969-12-31T23:59:58Z").value()), "19691231T235958Z");
  EXPECT_EQ(format_ics_time(time::Instant::max()), "99991231T235959Z");
  EXPECT_EQ(format_ics_time(time::Instant::min()), "00000101T000000Z");
}

std::vector<std::string> physical_lines(const std::string& folded) {
  std::vector<std::string> out;
  std::size_t begin = 0;
  for (std::size_t end; (end = folded.find("\r\n", begin)) != std::string::npos; begin = end + 2) {
    out.push_back(folded.substr(begin, end - begin));
  }
  // The rest after the last CR LF is pushed even when empty, so text without a fold yields exactly
  // one line.
  out.push_back(folded.substr(begin));
  return out;
}

using testing::unfold;

TEST(FoldIcsLine, ShortLinesAreKept) {
  EXPECT_EQ(fold_ics_line(""), "");
  const std::string exact = "SUMMARY:" + std::string(67, 'x');  // 75 octets
  EXPECT_EQ(fold_ics_line(exact), exact);
}

TEST(FoldIcsLine, AsciiFoldsAt75ThenAt74PlusTheSpace) {
  const std::string line = "DESCRIPTION:" + std::string(200, 'y');  // 212 octets
  const auto lines = physical_lines(fold_ics_line(line));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].size(), 75u);
  EXPECT_EQ(lines[1].size(), 75u);
  EXPECT_EQ(lines[1][0], ' ');
  EXPECT_EQ(lines[2], " " + std::string(212 - 75 - 74, 'y'));
  EXPECT_EQ(unfold(fold_ics_line(line)), line);
}

TEST(FoldIcsLine, NeverSplitsAMultiByteCharacter) {
  // 70 to 75 ASCII octets, then 2-, 3- and 4-byte characters straddling the 75-octet edge.
  for (const std::string ch : {"✓", "😀", "ی"}) {
    for (std::size_t lead = 70; lead <= 75; ++lead) {
      std::string line(lead, 'a');
      for (int i = 0; i < 60; ++i) line += ch;
      const std::string folded = fold_ics_line(line);
      EXPECT_EQ(unfold(folded), line);
      const auto lines = physical_lines(folded);
      for (std::size_t k = 0; k < lines.size(); ++k) {
        EXPECT_LE(lines[k].size(), kMaxLineOctets);
        EXPECT_TRUE(text::is_valid_utf8(lines[k])) << "lead " << lead << " line " << k;
        // A line is only broken when the next character would not fit.
        if (k + 1 < lines.size()) {
          // The character after a break is ch in all cases, because the leading octets (75 at
          // most) fit on the first line. With lead 73 and a 3-byte character, 73 + 3 = 76 forces
          // the break.
          EXPECT_GT(lines[k].size() + ch.size(), kMaxLineOctets);
        }
        if (k > 0) {
          EXPECT_EQ(lines[k][0], ' ');
        }
      }
    }
  }
}

}  // namespace
}  // namespace ql::ics
