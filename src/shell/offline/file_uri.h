#pragma once
#include <filesystem>
#include <string>

#include "core/url/url.h"

namespace ql::shell {

// The file:// address the opener takes for a local path; '%' is escaped too, so a name that
// holds one reaches the handler unchanged.
inline std::string file_uri(const std::filesystem::path& path) {
  url::ByteSet set = url::byte_set(url::EncodeSet::Path);
  set.set(static_cast<unsigned char>('%'));
  return "file://" + url::percent_encode(path.string(), set);
}

}  // namespace ql::shell
