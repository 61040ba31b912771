#pragma once
// Pieces shared by the URL parser's source files; not for other modules.
#include <optional>
#include <string>
#include <string_view>

namespace ql::url::detail {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
inline bool is_ascii_alnum(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }
inline bool is_ascii_hex(char c) {
  return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Appends text to out, percent-encoding the bytes that are in set.
void append_encoded(std::string& out, std::string_view text, EncodeSet set);
void append_encoded_byte(std::string& out, char c, EncodeSet set);

// The host parser: returns the serialized host, or none on failure.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque);

}  // namespace ql::url::detail
