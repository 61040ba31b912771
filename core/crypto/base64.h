#pragma once
// Strict base64 (RFC 4648 §4) and base64url (§5). Decoding accepts exactly one canonical
// form: no white space, no characters of the other alphabet, correct padding and zero bits
// after the last full byte.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ql::crypto {

enum class Padding {
  none,      // no '=' written; any '=' refused when reading
  required,  // '=' written to a multiple of 4; required when reading
};

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::string base64_encode(std::string_view bytes);
// Standard alphabet, padding required.
Result<std::vector<std::uint8_t>> base64_decode(std::string_view text);

std::string base64url_encode(std::span<const std::uint8_t> bytes, Padding padding = Padding::none);
std::string base64url_encode(std::string_view bytes, Padding padding = Padding::none);
Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text,
                                                   Padding padding = Padding::none);

}  // namespace ql::crypto
