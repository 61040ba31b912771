#pragma once
// A paragraph's direction as a notification daemon lays it out: that of its first strong letter
// (pango's rule, which daemons follow), reading every character, isolates' contents too (the
// rule knows nothing of isolates).
#include <cstdint>
#include <string_view>

namespace ql::test_bidi {

enum class Direction { LeftToRight, RightToLeft, None };

inline Direction first_strong_direction(std::string_view utf8) {
  for (std::size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? b : len == 2 ? b & 0x1F : len == 3 ? b & 0x0F : b & 0x07;
    for (std::size_t k = 1; k < len && i + k < utf8.size(); ++k) cp = (cp << 6) | (utf8[i + k] & 0x3F);
    i += len;
    const bool latin = (cp >= 'A' && cp <= 'Z') || (cp >= 'a' && cp <= 'z') ||
                       (cp >= 0xC0 && cp <= 0x24F && cp != 0xD7 && cp != 0xF7);
    if (latin || cp == 0x200E) return Direction::LeftToRight;
    // Hebrew and Arabic letters (not the Arabic-Indic digits, which are weak), and the marks.
    const bool digit = (cp >= 0x660 && cp <= 0x669) || (cp >= 0x6F0 && cp <= 0x6F9);
    const bool rtl = (cp >= 0x590 && cp <= 0x8FF && !digit) || (cp >= 0xFB1D && cp <= 0xFDFF) ||
                     (cp >= 0xFE70 && cp <= 0xFEFF) || cp == 0x200F || cp == 0x61C;
    if (rtl) return Direction::RightToLeft;
  }
  return Direction::None;
}

}  // namespace ql::test_bidi
