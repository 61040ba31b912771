// The program's own path for its desktop entries, also after its file was replaced.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "src/platform/own_executable.h"

namespace ql::platform {
namespace {

namespace fs = std::filesystem;

TEST(OwnExecutable, DeletedEndingIsDroppedUnlessSuchAFileExists) {
  std::string pattern = (fs::temp_directory_path() / "ql-exe-XXXXXX").string();
  ASSERT_TRUE(::mkdtemp(pattern.data()));
  const fs::path dir = pattern;
  const fs::path plain = dir / "quillora";
  const fs::path odd = dir / "odd (deleted)";
  std::ofstream(plain) << "x";
  std::ofstream(odd) << "x";

  EXPECT_EQ(executable_from_link(plain.string() + " (deleted)"), plain);
  EXPECT_EQ(executable_from_link(plain.string()), plain);
  // A file that really carries the ending keeps it.
  EXPECT_EQ(executable_from_link(odd.string()), odd);
  // A removed program is still named by its path.
  EXPECT_EQ(executable_from_link((dir / "gone").string() + " (deleted)"), dir / "gone");

  auto self = own_executable();
  ASSERT_TRUE(self) << self.error();
  EXPECT_TRUE(fs::exists(*self));
  EXPECT_TRUE(self->is_absolute());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace ql::platform
