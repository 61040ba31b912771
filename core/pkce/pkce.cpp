/*
 * Makes a verifier and derives its challenge from the verifier's text, so the later exchange must
 * present exactly the same characters.
 */
#include "core/pkce/pkce.h"

#include "core/crypto/base64.h"
#include "core/crypto/sha256.h"
#include "core/ids/ids.h"

namespace ql::pkce {

std::string new_verifier() { return ids::random_token(kVerifierChars); }

std::string challenge_s256(std::string_view verifier) {
  const crypto::Sha256Digest digest = crypto::sha256(verifier);
  return crypto::base64url_encode(digest, crypto::Padding::none);
}

}  // namespace ql::pkce
