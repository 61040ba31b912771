/*
 * Hashes an installation identifier and turns the hash into waiting times in seconds, by plain
 * arithmetic with no stored state.
 */
#include "core/update/schedule.h"

#include <bit>

namespace ql::update {

std::uint64_t install_spread_hash(std::string_view install_id) {
  std::uint64_t h = 0x14650FB0739D0383ull;
  for (unsigned char byte : install_id) {
    h ^= byte;
    h *= 0x100000001B3ull;
  }
  return h;
}

std::uint64_t first_check_delay_seconds(std::uint64_t hash) { return 120 + hash % 121; }

std::uint64_t next_check_delay_seconds(std::uint64_t hash, std::int64_t unix_seconds) {
  // The remainder is 0 to 900, so the result lies between 21600 and 22500.
  return 21'600 + (std::rotl(hash, 7) ^ static_cast<std::uint64_t>(unix_seconds)) % 901;
}

}  // namespace ql::update
