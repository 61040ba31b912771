/*
 * Finds or removes control characters by decoding the text one character at a time and putting
 * each through one shared test, counts, so both functions agree on what is a control.
 */
#include "core/text/controls.h"

#include "core/text/utf8.h"

namespace ql::text {

namespace {

bool counts(char32_t c, KeepWhitespaceControls keep) {
  if (!is_control(c)) return false;
  if (keep == KeepWhitespaceControls::yes && (c == U'\t' || c == U'\n' || c == U'\r')) return false;
  return true;
}

}  // namespace

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool has_controls(std::string_view text, KeepWhitespaceControls keep) {
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_at(text, i);
    // A lone byte 0x85 is invalid UTF-8 and passes; U+0085 is matched only in its encoded form C2
    // 85.
    if (c.valid && counts(c.scalar, keep)) return true;
    i += c.length;
  }
  return false;
}

std::string strip_controls(std::string_view text, KeepWhitespaceControls keep) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_at(text, i);
    if (!(c.valid && counts(c.scalar, keep))) out.append(text.substr(i, c.length));
    i += c.length;
  }
  return out;
}

}  // namespace ql::text
