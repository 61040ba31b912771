#pragma once
// Unicode White_Space classification and trimming (locale-free).
#include <string_view>

namespace ql::text {

// True for the 25 characters with the Unicode White_Space property: U+0009–U+000D, U+0020,
// U+0085, U+00A0, U+1680, U+2000–U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_white_space(char32_t c);

// Remove leading / trailing White_Space characters. The result is a view into `text`.
std::string_view trim(std::string_view text);
std::string_view trim_start(std::string_view text);
std::string_view trim_end(std::string_view text);

// True when the text is empty or holds only White_Space characters.
bool is_blank(std::string_view text);

}  // namespace ql::text
