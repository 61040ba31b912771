/*
 * Makes random tokens and identifiers and checks the identifiers' form; the public generators only
 * pass the OS source to the versions in detail.
 */
#include <array>
#include <vector>

#include "core/crypto/hex.h"
#include "core/crypto/random.h"
#include "core/ids/ids.h"
#include "core/sync/fatal.h"

namespace ql::ids {

namespace detail {

std::string random_token_from(std::size_t length, RandomFill fill) {
  if (length == 0) return {};
  std::vector<std::uint8_t> bytes(length);
  // The buffer starts zeroed, so going on after a failed fill would give a predictable token made
  // of "A" alone.
  if (!fill(bytes)) fatal("OS random");
  std::string out(length, '\0');
  // The mask keeps the index within the 64 characters: byte 200 gives 8, which is "I".
  for (std::size_t i = 0; i < length; ++i) out[i] = kTokenAlphabet[bytes[i] & 63u];
  return out;
}

std::string new_vault_id_from(RandomFill fill) {
  std::array<std::uint8_t, 16> bytes{};
  if (!fill(bytes)) fatal("os rng");
  return crypto::to_hex(bytes);
}

}  // namespace detail

std::string random_token(std::size_t length) {
  return detail::random_token_from(length, &crypto::random_bytes);
}

std::string new_vault_id() { return detail::new_vault_id_from(&crypto::random_bytes); }

bool is_vault_id(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

}  // namespace ql::ids
