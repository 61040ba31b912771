#pragma once
// Whether a text the program shows is still English somewhere: Latin letters left once the values
// put into it and the product's name are taken out.
#include <string>
#include <string_view>

namespace ql::shell::testing {

// The text without its inserted values (each an isolate, U+2068 … U+2069, as the native side
// inserts values into Urdu texts; a web address, which stands bare), and without the product's
// name.
inline std::string own_words(std::string_view text) {
  static constexpr std::string_view kOpen = "\u2068";
  static constexpr std::string_view kClose = "\u2069";
  std::string out;
  int depth = 0;
  for (std::size_t i = 0; i < text.size();) {
    if (text.substr(i).starts_with(kOpen)) {
      ++depth;
      i += kOpen.size();
    } else if (text.substr(i).starts_with(kClose)) {
      if (depth > 0) --depth;
      i += kClose.size();
    } else {
      if (depth == 0) out += text[i];
      ++i;
    }
  }
  for (std::size_t at; (at = out.find("Quillora")) != std::string::npos;) out.erase(at, 8);
  for (std::size_t at; (at = out.find("https://")) != std::string::npos;) {
    const std::size_t end = out.find_first_of(" \n", at);
    out.erase(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return out;
}

inline bool has_latin_words(std::string_view text) {
  for (const char c : own_words(text)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

}  // namespace ql::shell::testing
