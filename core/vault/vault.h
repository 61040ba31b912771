#pragma once
// The encrypted container of one offline file ("QLV1"): the magic, a 12-byte nonce, the
// AES-256-GCM ciphertext and the 16-byte tag, with the file's identifier as additional data,
// so a file renamed to another identifier does not open. Also the rules that name a stored
// file's media type and kind.
#include <array>
#include <optional>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ql::vault {

inline constexpr std::string_view kMagic = "QLV1";
inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;
inline constexpr std::size_t kKeyBytes = 32;
// Magic, nonce and tag: an empty file seals to exactly this many bytes.
inline constexpr std::size_t kOverheadBytes = 4 + kNonceBytes + kTagBytes;

using Key = std::array<std::uint8_t, kKeyBytes>;
using Nonce = std::array<std::uint8_t, kNonceBytes>;

// Error texts of open_container, as the offline commands answer them.
inline constexpr std::string_view kFormatError = "format";
inline constexpr std::string_view kDecryptError = "decrypt";
inline constexpr std::string_view kEncryptError = "encrypt";

// The whole container for `plain`; "encrypt" when the cipher refuses the input.
Result<std::vector<std::uint8_t>> seal_container(const Key& key, const Nonce& nonce, std::string_view id,
                                                 std::span<const std::uint8_t> plain);

// The plain bytes, released only after the tag has verified: "format" for a container shorter
// than the overhead or without the magic, "decrypt" for any tag mismatch (other key, other
// identifier, a changed byte).
Result<std::vector<std::uint8_t>> open_container(const Key& key, std::string_view id,
                                                 std::span<const std::uint8_t> container);

// The key as the credential store keeps it: 64 lower-case hexadecimal digits.
std::string key_to_text(const Key& key);
// Exactly 64 hexadecimal digits, either case; anything else is no key.
std::optional<Key> key_from_text(std::string_view text);

// Media type by the lower-cased name's extension ("application/octet-stream" for others).
std::string mime_for_name(std::string_view file_name);
// "pdf", "image", "audio", "video", "doc" or "other", from the media type and the name.
std::string kind_for(std::string_view mime, std::string_view file_name);

}  // namespace ql::vault
