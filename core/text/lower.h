#pragma once
// Locale-free Unicode lower-casing: the full lower-case mapping (simple mappings, the
// unconditional multi-character mapping of U+0130 and the final-sigma rule), from tables
// generated out of the Unicode Character Database by tools/gen_unicode_case.py.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::text {

// Simple (one-to-one) lower-case mapping of one scalar value; unchanged when it has none.
char32_t lower_char(char32_t c);

// Full lower-casing of a text. Invalid UTF-8 bytes are copied unchanged.
std::string to_lower(std::string_view text);

// A lower-cased copy that remembers where each of its bytes came from, so a match found in
// the copy can be applied to the original even where lower-casing changed byte lengths
// ("İ" 2 bytes → "i̇" 3 bytes, "ẞ" 3 bytes → "ß" 2 bytes).
struct LoweredText {
  std::string text;
  // map[i] is the byte offset in the original of the character whose lower-case form holds
  // byte i of `text`; map[text.size()] is the original's size. Non-decreasing.
  std::vector<std::size_t> map;

  // The original byte range [first, second) covering the lowered range [begin, end). A range
  // edge inside one character's lower-case form widens to that whole original character.
  std::pair<std::size_t, std::size_t> original_range(std::size_t begin, std::size_t end) const;
};

LoweredText lower_with_map(std::string_view text);

}  // namespace ql::text
