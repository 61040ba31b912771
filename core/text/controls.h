#pragma once
// Control-character filters: C0 (U+0000–U+001F), DEL (U+007F) and C1 (U+0080–U+009F).
#include <string>
#include <string_view>

namespace ql::text {

enum class KeepWhitespaceControls {
  no,   // every control character counts
  yes,  // tab, line feed and carriage return are kept / not counted
};

// C0, DEL or C1.
bool is_control(char32_t c);

// True when the text holds a control character (invalid UTF-8 is not a control character).
bool has_controls(std::string_view text, KeepWhitespaceControls keep = KeepWhitespaceControls::no);

// The text without its control characters; other bytes (also invalid ones) are copied.
std::string strip_controls(std::string_view text,
                           KeepWhitespaceControls keep = KeepWhitespaceControls::no);

}  // namespace ql::text
