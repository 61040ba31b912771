/*
 * Pins the S256 challenge to known digests and checks generated verifiers for length, alphabet and
 * repeats.
 */
#include "core/pkce/pkce.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/ids/ids.h"

namespace {

TEST(Pkce, ChallengeMatchesTheRfcExample) {
  // RFC 7636 appendix B.
  EXPECT_EQ(ql::pkce::challenge_s256("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// A 32-byte digest takes 44 base64 characters with one "=" at the end; dropping it leaves 43, and
// "-" and "_" stand in for "+" and "/".
TEST(Pkce, ChallengeOfOtherInputsIsUnpaddedUrlSafe) {
  // SHA-256("abc") = ba7816bf..., whose standard base64 holds "+" and "/" characters.
  EXPECT_EQ(ql::pkce::challenge_s256("abc"), "ungWv48Bz-pBQUDeXa4iI7ADYaOWF3qctBD_YfIAFa0");
  EXPECT_EQ(ql::pkce::challenge_s256(""), "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(Pkce, VerifiersAreFreshTokensOfTheRightShape) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const std::string v = ql::pkce::new_verifier();
    ASSERT_EQ(v.size(), ql::pkce::kVerifierChars);
    EXPECT_EQ(v.find_first_not_of(ql::ids::kTokenAlphabet), std::string::npos) << v;
    EXPECT_EQ(ql::pkce::challenge_s256(v).size(), ql::pkce::kChallengeChars);
    seen.insert(v);
  }
  // Duplicates collapse in the set, so 20 entries mean no verifier came twice.
  EXPECT_EQ(seen.size(), 20u);
}

}  // namespace
