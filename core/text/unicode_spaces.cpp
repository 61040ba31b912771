#include "core/text/spaces.h"

#include "core/text/utf8.h"

namespace ql::text {

bool is_white_space(char32_t c) {
  if (c <= 0x20) return c == 0x20 || (c >= 0x09 && c <= 0x0D);
  if (c < 0x85) return false;
  switch (c) {
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

std::string_view trim_start(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const DecodedChar c = decode_at(text, i);
    if (!c.valid || !is_white_space(c.scalar)) break;
    i += c.length;
  }
  return text.substr(i);
}

std::string_view trim_end(std::string_view text) {
  // Walk forward (UTF-8 cannot be decoded backwards safely when it may be invalid) and
  // remember where the last non-space character ended.
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const DecodedChar c = decode_at(text, i);
    i += c.length;
    if (!c.valid || !is_white_space(c.scalar)) end = i;
  }
  return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

bool is_blank(std::string_view text) { return trim_start(text).empty(); }

}  // namespace ql::text
