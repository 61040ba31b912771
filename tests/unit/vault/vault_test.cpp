// The QLV1 container: layout, round trips, every kind of tampering, and the naming rules of a
// stored file's media type and kind.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/vault/vault.h"

namespace ql::vault {
namespace {

Key key_of(std::uint8_t seed) {
  Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 7);
  return k;
}

Nonce nonce_of(std::uint8_t seed) {
  Nonce n{};
  for (std::size_t i = 0; i < n.size(); ++i) n[i] = static_cast<std::uint8_t>(seed ^ (i * 13));
  return n;
}

std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";
constexpr std::string_view kOtherId = "fedcba9876543210fedcba9876543210";

TEST(VaultContainer, LayoutIsMagicNonceCiphertextTag) {
  const auto plain = bytes("week 2 notes");
  auto sealed = seal_container(key_of(1), nonce_of(9), kId, plain);
  ASSERT_TRUE(sealed) << sealed.error();
  ASSERT_EQ(sealed->size(), plain.size() + 32);
  EXPECT_EQ(std::string(sealed->begin(), sealed->begin() + 4), "QLV1");
  const Nonce n = nonce_of(9);
  EXPECT_TRUE(std::equal(n.begin(), n.end(), sealed->begin() + 4));
  // The ciphertext is not the plain text.
  EXPECT_NE(std::string(sealed->begin() + 16, sealed->begin() + 16 + plain.size()), "week 2 notes");
}

TEST(VaultContainer, RoundTripsSizesAroundTheBlockEdges) {
  for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 4096u, 1'000'003u}) {
    std::vector<std::uint8_t> plain(n);
    for (std::size_t i = 0; i < n; ++i) plain[i] = static_cast<std::uint8_t>(i * 31 + 5);
    auto sealed = seal_container(key_of(3), nonce_of(n & 0xff), kId, plain);
    ASSERT_TRUE(sealed);
    ASSERT_EQ(sealed->size(), n + kOverheadBytes);
    auto opened = open_container(key_of(3), kId, *sealed);
    ASSERT_TRUE(opened) << n << ": " << opened.error();
    EXPECT_EQ(*opened, plain) << n;
  }
}

TEST(VaultContainer, EveryTamperingIsDetected) {
  const auto plain = bytes("homework answers, page 3");
  const auto sealed = seal_container(key_of(1), nonce_of(2), kId, plain).value();
  struct Case {
    const char* what;
    std::vector<std::uint8_t> file;
    Key key;
    std::string id;
    std::string error;
  };
  auto flip = [&](std::size_t at) {
    auto f = sealed;
    f[at] ^= 0x01;
    return f;
  };
  const std::size_t n = plain.size();
  const Case cases[] = {
      {"nonce first byte", flip(4), key_of(1), std::string(kId), "decrypt"},
      {"nonce last byte", flip(15), key_of(1), std::string(kId), "decrypt"},
      {"ciphertext first byte", flip(16), key_of(1), std::string(kId), "decrypt"},
      {"ciphertext last byte", flip(16 + n - 1), key_of(1), std::string(kId), "decrypt"},
      {"tag first byte", flip(16 + n), key_of(1), std::string(kId), "decrypt"},
      {"tag last byte", flip(sealed.size() - 1), key_of(1), std::string(kId), "decrypt"},
      {"another identifier", sealed, key_of(1), std::string(kOtherId), "decrypt"},
      {"the identifier in upper case", sealed, key_of(1), "0123456789ABCDEF0123456789ABCDEF", "decrypt"},
      {"another key", sealed, key_of(2), std::string(kId), "decrypt"},
      {"magic changed", flip(0), key_of(1), std::string(kId), "format"},
      {"cut to 31 bytes", std::vector<std::uint8_t>(sealed.begin(), sealed.begin() + 31), key_of(1),
       std::string(kId), "format"},
      {"tag cut off", std::vector<std::uint8_t>(sealed.begin(), sealed.end() - 1), key_of(1), std::string(kId),
       "decrypt"},
      {"a byte added", [&] { auto f = sealed; f.push_back(0); return f; }(), key_of(1), std::string(kId), "decrypt"},
      {"empty file", {}, key_of(1), std::string(kId), "format"},
  };
  for (const Case& c : cases) {
    auto opened = open_container(c.key, c.id, c.file);
    ASSERT_FALSE(opened) << c.what;
    EXPECT_EQ(opened.error(), c.error) << c.what;
  }
  EXPECT_TRUE(open_container(key_of(1), kId, sealed)) << "the untouched file still opens";
}

TEST(VaultContainer, EmptyFileIs32BytesAndOpensToNothing) {
  auto sealed = seal_container(key_of(5), nonce_of(5), kId, {});
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), 32u);
  auto opened = open_container(key_of(5), kId, *sealed);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(VaultKeyText, Table) {
  const Key k = key_of(0xA0);
  const std::string text = key_to_text(k);
  EXPECT_EQ(text.size(), 64u);
  EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos) << text;
  std::string upper = text;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string text;
    bool is_key;
  };
  const Case cases[] = {
      {text, true},
      {upper, true},
      {text.substr(0, 63), false},
      {text + "0", false},
      {text.substr(0, 63) + "g", false},
      {text.substr(0, 62) + " 0", false},
      {"", false},
  };
  for (const Case& c : cases) {
    auto parsed = key_from_text(c.text);
    EXPECT_EQ(parsed.has_value(), c.is_key) << c.text;
    if (parsed) {
      EXPECT_EQ(*parsed, k) << c.text;
    }
  }
}

TEST(VaultNames, MediaTypeAndKindTable) {
  struct Case {
    std::string name;
    std::string mime;
    std::string kind;
  };
  const Case cases[] = {
      {"notes.pdf", "application/pdf", "pdf"},
      {"NOTES.PDF", "application/pdf", "pdf"},
      {"scan.png", "image/png", "image"},
      {"a.jpg", "image/jpeg", "image"},
      {"a.jpeg", "image/jpeg", "image"},
      {"a.webp", "image/webp", "image"},
      {"a.gif", "image/gif", "image"},
      {"a.mp3", "audio/mpeg", "audio"},
      {"a.m4a", "audio/mp4", "audio"},
      {"a.ogg", "audio/ogg", "audio"},
      {"a.opus", "audio/ogg", "audio"},
      {"a.wav", "audio/wav", "audio"},
      {"lecture.webm", "audio/webm", "audio"},
      {"a.mp4", "video/mp4", "video"},
      {"readme.txt", "text/plain", "doc"},
      {"essay.docx", "application/octet-stream", "doc"},
      {"sheet.xlsx", "application/octet-stream", "doc"},
      {"slides.pptx", "application/octet-stream", "doc"},
      {"a.doc", "application/octet-stream", "doc"},
      {"bundle.zip", "application/octet-stream", "other"},
      {"pdf", "application/octet-stream", "other"},
      {"file", "application/octet-stream", "other"},
  };
  for (const Case& c : cases) {
    const std::string mime = mime_for_name(c.name);
    EXPECT_EQ(mime, c.mime) << c.name;
    EXPECT_EQ(kind_for(mime, c.name), c.kind) << c.name;
  }
  // The kind also follows a media type that the name does not show.
  EXPECT_EQ(kind_for("IMAGE/HEIC", "photo"), "image");
  EXPECT_EQ(kind_for("video/quicktime", "clip"), "video");
  EXPECT_EQ(kind_for("Application/PDF", "x"), "pdf");
}

}  // namespace
}  // namespace ql::vault
