// The engine paints with the GPU only when a render node can be opened.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "src/platform/engine_painting.h"

namespace ql::platform {
namespace {

namespace fs = std::filesystem;

TEST(EnginePainting, ARenderNodeMeansTheGpu) {
  std::string tmpl = (fs::temp_directory_path() / "ql-dri-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  struct Case {
    const char* label;
    std::vector<const char*> entries;
    bool gpu;
  };
  const Case cases[] = {
      {"no folder at all", {}, false},
      {"display nodes only", {"card0", "by-path"}, false},
      {"a render node", {"card0", "renderD128"}, true},
      {"a name that only contains the word", {"xrenderD128"}, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const fs::path dri = root / std::to_string(n++);
    if (!c.entries.empty()) fs::create_directories(dri);
    for (const char* e : c.entries) std::ofstream(dri / e) << "";
    EXPECT_EQ(has_render_node(dri), c.gpu) << c.label;
  }
  fs::remove_all(root);
}

TEST(EnginePainting, AChoiceAlreadyMadeStays) {
  // This machine may or may not have a render node: only the kept choice is certain.
  ::setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0", 1);
  choose_engine_painting();
  EXPECT_STREQ(::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING"), "0");
  ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  choose_engine_painting();
  const char* chosen = ::getenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
  EXPECT_EQ(chosen != nullptr, !has_render_node("/dev/dri"));
  ::unsetenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING");
}

}  // namespace
}  // namespace ql::platform
