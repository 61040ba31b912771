// The Exec line rules of desktop entries: quoting of the program's path, the file's string
// escaping, and the kernel's " (deleted)" ending.
#include <gtest/gtest.h>

#include <string>

#include "core/text/desktop_exec.h"

namespace ql::text {
namespace {

TEST(DesktopExec, QuotesEveryReservedCharacter) {
  struct Case {
    std::string arg;
    std::string quoted;  // the key's value
    std::string in_file; // after the file's string escaping
  };
  const Case cases[] = {
      {"/usr/bin/quillora", R"("/usr/bin/quillora")", R"("/usr/bin/quillora")"},
      {"/home/a b/quillora", R"("/home/a b/quillora")", R"("/home/a b/quillora")"},
      {R"(/opt/"q"/x)", R"("/opt/\"q\"/x")", R"("/opt/\\"q\\"/x")"},
      {"/opt/$HOME/x", R"("/opt/\$HOME/x")", R"("/opt/\\$HOME/x")"},
      {"/opt/`id`/x", R"("/opt/\`id\`/x")", R"("/opt/\\`id\\`/x")"},
      {R"(/opt/back\slash)", R"("/opt/back\\slash")", R"("/opt/back\\\\slash")"},
      {"/opt/100%/x%u", R"("/opt/100%%/x%%u")", R"("/opt/100%%/x%%u")"},
      {"/opt/it's;here", R"("/opt/it's;here")", R"("/opt/it's;here")"},
      {"", R"("")", R"("")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(exec_quote(c.arg), c.quoted) << c.arg;
    EXPECT_EQ(desktop_string_escape(exec_quote(c.arg)), c.in_file) << c.arg;
  }
}

TEST(DesktopExec, DeletedEnding) {
  struct Case {
    std::string link;
    std::string path;
  };
  const Case cases[] = {
      {"/opt/quillora/quillora (deleted)", "/opt/quillora/quillora"},
      {"/opt/quillora/quillora", "/opt/quillora/quillora"},
      {" (deleted)", " (deleted)"},
      {"/opt/x (deleted) (deleted)", "/opt/x (deleted)"},
      {"/opt/x(deleted)", "/opt/x(deleted)"},
  };
  for (const auto& c : cases) EXPECT_EQ(without_deleted_suffix(c.link), c.path) << c.link;
}

}  // namespace
}  // namespace ql::text
