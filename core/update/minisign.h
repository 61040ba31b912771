#pragma once
// Verification of minisign signatures (Ed25519), the form update packages are signed in.
//
// A public key file is a comment line and the base64 of "Ed", an 8-byte key id and the 32-byte
// key. A signature file holds an untrusted comment, the base64 of the algorithm ("ED": the
// signature covers the BLAKE2b-512 digest of the file; "Ed": the file itself), the key id and
// the 64-byte signature, then a trusted comment and the base64 of a second signature over the
// first signature followed by the trusted comment's text.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ql::update {

struct MinisignKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// The configured form: base64 of the whole public key file (comment line and key line).
Result<MinisignKey> parse_minisign_key_file_base64(std::string_view text);
// The key line alone (56 base64 characters).
Result<MinisignKey> parse_minisign_key_line(std::string_view line);

// Checks `signature_text` (the .minisig file's text) against `data` and returns the trusted
// comment (without its "trusted comment: " prefix) once both signatures hold.
Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_text,
                                    const MinisignKey& key);

// The value of the one "version:" field in a trusted comment (fields separated by spaces or
// tabs); an error when there is none or more than one.
Result<std::string> trusted_comment_version(std::string_view trusted_comment);

}  // namespace ql::update
