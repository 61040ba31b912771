/*
 * Reduces a path or name from elsewhere to a single file name by taking the last component,
 * filtering it character by character under two length limits, and falling back to a fixed name.
 */
#include "core/ids/ids.h"
#include "core/text/controls.h"
#include "core/text/spaces.h"
#include "core/text/utf8.h"

namespace ql::ids {

namespace {

bool is_refused_char(char32_t c) {
  switch (c) {
    case '<': case '>': case ':': case '"': case '|': case '?': case '*':
      return true;
    default:
      return text::is_control(c);
  }
}

}  // namespace

std::string sanitize_file_name(std::string_view input) {
  const std::size_t slash = input.find_last_of("/\\");
  const std::string_view last = slash == std::string_view::npos ? input : input.substr(slash + 1);

  std::string kept;
  std::size_t kept_chars = 0;
  for (std::size_t i = 0; i < last.size() && kept_chars < kMaxFileNameChars;) {
    const text::DecodedChar c = text::decode_at(last, i);
    i += c.length;
    if (is_refused_char(c.scalar)) continue;
    text::append_utf8(kept, c.scalar);
    ++kept_chars;
  }
  kept.resize(text::cut_bytes(kept, kMaxFileNameBytes).size());

  // Tested after filtering, since removal can create these names: "..?" loses its question mark
  // and becomes "..".
  if (text::is_blank(kept) || kept == "." || kept == "..") return std::string(kFallbackFileName);
  return kept;
}

}  // namespace ql::ids
