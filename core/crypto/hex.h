#pragma once
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ql::crypto {

// Two lower-case hexadecimal digits per byte.
std::string to_hex(std::span<const std::uint8_t> bytes);
// Accepts upper and lower case; refuses an odd length or any other character.
Result<std::vector<std::uint8_t>> from_hex(std::string_view text);

}  // namespace ql::crypto
