#pragma once
// When the update loop asks the download server: spread per installation so that many
// computers do not ask at the same moment.
#include <cstdint>
#include <string_view>

namespace ql::update {

// FNV-1a style over the install identifier's bytes, from its own starting value.
std::uint64_t install_spread_hash(std::string_view install_id);

// 120 to 240 seconds after start.
std::uint64_t first_check_delay_seconds(std::uint64_t hash);

// 6 hours plus up to 900 seconds, moving with the clock (`unix_seconds` as 64 bits).
std::uint64_t next_check_delay_seconds(std::uint64_t hash, std::int64_t unix_seconds);

}  // namespace ql::update
