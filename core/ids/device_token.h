#pragma once
// The fixed prefix the academy server puts in front of every device token. Redaction scrubs
// any text carrying it, and the pairing, polling and credential code recognise tokens by it.
#include <cstddef>
#include <string_view>

namespace ql::ids {

inline constexpr std::string_view kDeviceTokenPrefix = "qld_";
// Far above any token the academy issues, far below what would break a request head.
inline constexpr std::size_t kMaxDeviceTokenBytes = 512;

// The one rule a device token must meet before it is kept: the prefix, at most
// kMaxDeviceTokenBytes, and only the characters of a bearer token (letters, digits,
// "-._~+/", then "=" only at the end). Anything else could not be sent in an Authorization
// header, or would split it.
constexpr bool is_device_token(std::string_view token) {
  if (token.size() > kMaxDeviceTokenBytes || !token.starts_with(kDeviceTokenPrefix)) return false;
  std::size_t i = 0;
  for (; i < token.size(); ++i) {
    const char c = token[i];
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                       c == '.' || c == '_' || c == '~' || c == '+' || c == '/';
    if (!plain) break;
  }
  for (; i < token.size(); ++i) {
    if (token[i] != '=') return false;
  }
  return true;
}

}  // namespace ql::ids
