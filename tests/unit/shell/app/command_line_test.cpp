// --version and --help are answered on the spot; every other command line starts the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/shell/app/command_line.h"

namespace ql::shell {
namespace {

TEST(CommandLine, AnswersVersionAndHelpOnly) {
  struct Case {
    std::vector<std::string> args;
    const char* starts_with;  // nullptr: the program starts
  };
  const Case cases[] = {
      {{"quillora"}, nullptr},
      {{"quillora", "--hidden"}, nullptr},
      {{"quillora", "quillora://pair?code=1"}, nullptr},
      {{"--version"}, nullptr},  // the program's own name is not an argument
      {{"quillora", "--versions"}, nullptr},
      {{"quillora", "--version"}, "Quillora 9.8.7\n"},
      {{"quillora", "-V"}, "Quillora 9.8.7\n"},
      {{"quillora", "--hidden", "--version"}, "Quillora 9.8.7\n"},
      {{"quillora", "--help"}, "Usage: quillora"},
      {{"quillora", "-h"}, "Usage: quillora"},
      {{"quillora", "--version", "--help"}, "Usage: quillora"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    auto answer = command_line_answer(c.args, "Quillora", "9.8.7");
    if (c.starts_with == nullptr) {
      EXPECT_FALSE(answer.has_value());
      continue;
    }
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->exit_code, 0);
    EXPECT_EQ(answer->text.rfind(c.starts_with, 0), 0u) << answer->text;
  }
  auto help = command_line_answer({"quillora", "--help"}, "Quillora", "9.8.7");
  ASSERT_TRUE(help);
  for (const char* word : {"--hidden", "--version", "--help", "9.8.7"}) {
    EXPECT_NE(help->text.find(word), std::string::npos) << word;
  }
}

// Without a tray host a hidden start shows the window after all (nothing could bring it back):
// the help says so instead of promising a start without the window.
TEST(CommandLine, HelpTellsWhatHiddenDoesWithoutATray) {
  auto help = command_line_answer({"quillora", "--help"}, "Quillora", "9.8.7");
  ASSERT_TRUE(help);
  const auto at = help->text.find("  --hidden");
  ASSERT_NE(at, std::string::npos);
  // The option's text runs to the next option.
  const std::string entry = help->text.substr(at, help->text.find("\n  quillora:", at) - at);
  EXPECT_NE(entry.find("tray"), std::string::npos) << entry;
  EXPECT_NE(entry.find("no tray, the window shows"), std::string::npos) << entry;
}

}  // namespace
}  // namespace ql::shell
