#pragma once
// Proof key for the browser sign-in (RFC 7636, method S256): the program keeps a random
// verifier and hands the web application only its challenge; the pairing exchange later
// presents the verifier, so a pairing code caught on its way back is useless to anyone else.
#include <cstddef>
#include <string>
#include <string_view>

namespace ql::pkce {

inline constexpr std::size_t kVerifierChars = 64;
// base64url of a 32-byte digest without padding.
inline constexpr std::size_t kChallengeChars = 43;

// 64 characters of A-Z, a-z, 0-9, "-" and "_" from the OS random source (the program stops
// when that source fails).
std::string new_verifier();

// base64url (no "=") of the SHA-256 of the verifier's bytes.
std::string challenge_s256(std::string_view verifier);

}  // namespace ql::pkce
