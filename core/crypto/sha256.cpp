/*
 * Computes SHA-256 digests and HMACs with OpenSSL's one-shot calls, checking both the call's
 * result and the reported length against the 32-byte array, so callers receive a digest by value
 * and have no error to handle.
 */
#include "core/crypto/sha256.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "core/sync/fatal.h"

namespace ql::crypto {

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
  Sha256Digest out{};
  unsigned int len = 0;
  if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != out.size()) {
    fatal("sha256 failed");
  }
  return out;
}

Sha256Digest sha256(std::string_view bytes) {
  return sha256(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                              bytes.size()));
}

Sha256Digest hmac_sha256(std::span<const std::uint8_t> key, std::string_view bytes) {
  Sha256Digest out{};
  unsigned int len = 0;
  // HMAC takes the key length as an int, so the key's size must fit in one.
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(bytes.data()),
           bytes.size(), out.data(), &len) == nullptr ||
      len != out.size()) {
    fatal("hmac-sha256 failed");
  }
  return out;
}

}  // namespace ql::crypto
