#pragma once
// Identifiers and file names: random tokens (sign-in verifier, install identifier), offline
// file identifiers, safe names for files saved on the computer, and clock times of the
// quiet-hours setting.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ql::ids {

// 64 characters, so the low six bits of a random byte pick each one with equal chance.
inline constexpr std::string_view kTokenAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

inline constexpr std::size_t kMaxFileNameChars = 120;
// Linux refuses longer names (NAME_MAX); 120 characters can take up to 480 bytes.
inline constexpr std::size_t kMaxFileNameBytes = 255;
inline constexpr std::string_view kFallbackFileName = "file";

// `length` characters from the OS random source. Stops the program with "OS random" when the
// source fails; a length of 0 does not touch it.
std::string random_token(std::size_t length);

// 16 random bytes as 32 lower-case hexadecimal digits. Stops the program with "os rng" when
// the OS random source fails.
std::string new_vault_id();

// Exactly 32 hexadecimal digits, either case.
bool is_vault_id(std::string_view text);

// The last path component with control characters and < > : " | ? * removed, cut to 120
// characters and to 255 bytes on a character boundary; "file" when that leaves nothing but
// white space, "." or "..". Invalid UTF-8 becomes U+FFFD. Leading and trailing spaces stay.
std::string sanitize_file_name(std::string_view text);

// "HH:MM" (lenient: white space around each number, a leading "+", any number of digits) as
// minutes after midnight, 0–1439; nothing for anything else.
std::optional<int> parse_clock_time(std::string_view text);

// The generators over another random source, so the failure path can be exercised.
namespace detail {
using RandomFill = Result<void> (*)(std::span<std::uint8_t>);
std::string random_token_from(std::size_t length, RandomFill fill);
std::string new_vault_id_from(RandomFill fill);
}  // namespace detail

}  // namespace ql::ids
