/*
 * Checks data against a minisign signature and reads the version out of the comment that the
 * signature vouches for. A key comes first, from parse_minisign_key_file_base64 or
 * parse_minisign_key_line; verify_minisign takes it and returns the trusted comment only after two
 * Ed25519 checks have passed. That text has the form trusted_comment_version reads. Nothing is
 * kept between calls, and a failure comes back as an error Result.
 */
#include "core/update/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "core/crypto/base64.h"

namespace ql::update {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";
constexpr std::size_t kSignatureBytes = 64;

// Lines without their ends; a CR before a LF is dropped (a file edited elsewhere).
std::vector<std::string_view> split_lines(std::string_view text) {
  // The entries are views into text, so the caller's buffer must outlive them.
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // A final LF adds no empty entry: "a\nb\n" gives two lines, while the empty middle line of
  // "a\n\nb" is kept.
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

bool ed25519_verify(const MinisignKey& key, std::span<const std::uint8_t> signature,
                    std::span<const std::uint8_t> message) {
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.public_key.data(), key.public_key.size()),
      &EVP_PKEY_free);
  if (!pkey) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  // OpenSSL's Ed25519 takes no separate digest, so the digest argument stays null and the whole
  // message goes through the one-shot EVP_DigestVerify.
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a match; 0 (mismatch) and negative values (errors) both count as not valid.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

Result<std::vector<std::uint8_t>> blake2b512(std::span<const std::uint8_t> data) {
  std::vector<std::uint8_t> out(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &len, EVP_blake2b512(), nullptr) != 1 || len != 64) {
    return err("BLAKE2b-512 is not available");
  }
  out.resize(len);
  return out;
}

}  // namespace

Result<MinisignKey> parse_minisign_key_line(std::string_view line) {
  auto raw = crypto::base64_decode(line);
  if (!raw) return err("the public key is not valid base64");
  const std::vector<std::uint8_t>& b = *raw;
  // 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the key. The size is tested
  // first so that the indexing and both copies stay in range.
  if (b.size() != 42 || b[0] != 'E' || b[1] != 'd') return err("not an Ed25519 minisign public key");
  MinisignKey key;
  std::copy(b.begin() + 2, b.begin() + 10, key.key_id.begin());
  std::copy(b.begin() + 10, b.end(), key.public_key.begin());
  return key;
}

Result<MinisignKey> parse_minisign_key_file_base64(std::string_view text) {
  auto raw = crypto::base64_decode(text);
  if (!raw) return err("the public key is not valid base64");
  // The lines below are views into this string, so it must live until the key line has been
  // parsed.
  const std::string file(raw->begin(), raw->end());
  const std::vector<std::string_view> lines = split_lines(file);
  if (lines.size() < 2 || !lines[0].starts_with(kUntrusted)) return err("not a minisign public key file");
  return parse_minisign_key_line(lines[1]);
}

Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_text,
                                    const MinisignKey& key) {
  const std::vector<std::string_view> lines = split_lines(signature_text);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return err("not a minisign signature");
  }
  auto sig = crypto::base64_decode(lines[1]);
  if (!sig) return err("the signature is not valid base64");
  // 74 bytes: algorithm at 0-1, key id at 2-9, signature at 10-73. The offsets below rely on this
  // check.
  if (sig->size() != 2 + 8 + kSignatureBytes) return err("the signature has the wrong length");
  const bool prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  const bool legacy = (*sig)[0] == 'E' && (*sig)[1] == 'd';
  if (!prehashed && !legacy) return err("unknown signature algorithm");
  // The key id proves nothing by itself; it gives a clearer error than a failed signature check
  // would.
  if (!std::equal(key.key_id.begin(), key.key_id.end(), sig->begin() + 2)) {
    return err("the signature was made with another key");
  }
  const std::span<const std::uint8_t> signature(sig->data() + 10, kSignatureBytes);

  bool valid = false;
  if (prehashed) {
    auto digest = blake2b512(data);
    if (!digest) return std::move(digest).take_error();
    valid = ed25519_verify(key, signature, *digest);
  } else {
    valid = ed25519_verify(key, signature, data);
  }
  if (!valid) return err("signature verification failed");

  const std::string_view trusted = lines[2].substr(kTrusted.size());
  auto global = crypto::base64_decode(lines[3]);
  if (!global) return err("the trusted comment's signature is not valid base64");
  if (global->size() != kSignatureBytes) return err("the trusted comment's signature has the wrong length");
  // Signing the first signature together with the comment ties the two: a trusted comment copied
  // from another signature file fails here. The untrusted comment is covered by neither signature.
  std::vector<std::uint8_t> signed_part(signature.begin(), signature.end());
  signed_part.insert(signed_part.end(), trusted.begin(), trusted.end());
  if (!ed25519_verify(key, *global, signed_part)) return err("the trusted comment's signature is not valid");
  return std::string(trusted);
}

Result<std::string> trusted_comment_version(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  std::optional<std::string> found;
  std::size_t pos = 0;
  while (pos < trusted_comment.size()) {
    // For the last field the search gives npos, which min turns into the text's size. Repeated
    // separators yield empty fields, which never match the prefix.
    const std::size_t end = std::min(trusted_comment.find_first_of(" \t", pos), trusted_comment.size());
    const std::string_view field = trusted_comment.substr(pos, end - pos);
    if (field.starts_with(kField)) {
      // A second field is refused even when it repeats the same value.
      if (found) return err("the trusted comment names more than one version");
      found = std::string(field.substr(kField.size()));
    }
    pos = end + 1;
  }
  if (!found) return err("the trusted comment names no version");
  return *found;
}

}  // namespace ql::update
