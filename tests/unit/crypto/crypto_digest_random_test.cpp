/*
 * Checks SHA-256, HMAC-SHA256, hex conversion and the random source. Digests are compared as
 * lower-case hex with published vectors, so those tests also rely on to_hex, which has its own
 * test here. Random output has no expected value, so it is judged by its bounds, its spread of
 * byte values and the difference between two draws.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include "core/crypto/hex.h"
#include "core/crypto/random.h"
#include "core/crypto/sha256.h"

namespace ql::crypto {
namespace {

TEST(Sha256, NistVectors) {
  EXPECT_EQ(to_hex(sha256(std::string_view(""))),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(to_hex(sha256(std::string_view("abc"))),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes plus the padding byte and the 8-byte length need 65, one more than a block, so
  // a second block is hashed.
  EXPECT_EQ(to_hex(sha256(std::string_view("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"))),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // The byte and text overloads must agree.
  const std::vector<std::uint8_t> bytes = {'a', 'b', 'c'};
  EXPECT_EQ(sha256(bytes), sha256(std::string_view("abc")));
}

// RFC 4231, test cases 1, 2 and 6 (a key longer than the block).
TEST(HmacSha256, Rfc4231Vectors) {
  const std::vector<std::uint8_t> twenty(20, 0x0b);
  EXPECT_EQ(to_hex(hmac_sha256(twenty, "Hi There")),
            "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
  const std::string jefe = "Jefe";
  EXPECT_EQ(to_hex(hmac_sha256(std::span(reinterpret_cast<const std::uint8_t*>(jefe.data()), jefe.size()),
                               "what do ya want for nothing?")),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
  // 131 bytes exceed the 64-byte block, so HMAC uses the key's digest in its place.
  const std::vector<std::uint8_t> long_key(131, 0xaa);
  EXPECT_EQ(to_hex(hmac_sha256(long_key, "Test Using Larger Than Block-Size Key - Hash Key First")),
            "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54");
}

TEST(Hex, RoundTripAndRejections) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0F, 0xA0, 0xFF};
  EXPECT_EQ(to_hex(bytes), "000fa0ff");
  EXPECT_EQ(*from_hex("000fa0ff"), bytes);
  // Decoding takes upper case although encoding writes lower case.
  EXPECT_EQ(*from_hex("000FA0FF"), bytes);
  // Empty text is a valid empty result, unlike the odd length below.
  EXPECT_TRUE(from_hex("")->empty());
  EXPECT_FALSE(from_hex("abc").ok());
  EXPECT_FALSE(from_hex("0g").ok());
  EXPECT_FALSE(from_hex(" 00").ok());
}

TEST(RandomBytes, FillsWhatIsAskedAndDiffers) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{16}, std::size_t{100000}}) {
    // One extra byte at each end acts as a guard; at size 0 the span is empty and both guards must
    // survive.
    std::vector<std::uint8_t> buf(size + 2, 0xAA);
    ASSERT_TRUE(random_bytes(std::span<std::uint8_t>(buf.data() + 1, size)).ok());
    // The guard bytes around the span stay untouched.
    EXPECT_EQ(buf.front(), 0xAA);
    EXPECT_EQ(buf.back(), 0xAA);
    if (size == 100000) {
      // A large fill uses (nearly) every byte value; a buffer left alone would not.
      std::set<std::uint8_t> seen(buf.begin() + 1, buf.end() - 1);
      // Each value is expected about 390 times in 100000 bytes, so even one missing is very
      // unlikely.
      EXPECT_GT(seen.size(), 250u);
    }
  }
  std::array<std::uint8_t, 32> a{}, b{};
  ASSERT_TRUE(random_bytes(a).ok());
  ASSERT_TRUE(random_bytes(b).ok());
  // A chance match of 32 random bytes is negligible.
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace ql::crypto
