#pragma once
#include <string>

namespace ql::ics::testing {

// Unfolding (RFC 5545: drop every CR LF followed by one space) gives the line back.
inline std::string unfold(const std::string& folded) {
  std::string out;
  for (std::size_t i = 0; i < folded.size(); ++i) {
    if (folded.compare(i, 3, "\r\n ") == 0) {
      i += 2;
      continue;
    }
    out += folded[i];
  }
  return out;
}

}  // namespace ql::ics::testing
