#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>

namespace ql::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;

// SHA-256 through OpenSSL's EVP interface. An OpenSSL failure here means a broken
// installation and stops the program.
Sha256Digest sha256(std::span<const std::uint8_t> bytes);
Sha256Digest sha256(std::string_view bytes);

// HMAC-SHA-256 (RFC 2104) of `bytes` under `key`, through OpenSSL; a failure stops the program
// as above.
Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::string_view bytes);

}  // namespace ql::crypto
