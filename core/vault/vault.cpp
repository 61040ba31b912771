/*
 * Encrypts and decrypts whole in-memory files with AES-256-GCM through OpenSSL's EVP interface,
 * and derives a file's media type and kind from its name. Sealing and opening mirror each other:
 * both feed the identifier as additional data before the body, and both rely on the same fixed
 * offsets, so a change to the layout has to be made in both. The key's text form and the naming
 * rules are independent of the cipher and keep no state.
 */
#include "core/vault/vault.h"

#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>

#include "core/crypto/hex.h"
#include "core/text/lower.h"

namespace ql::vault {

namespace {

// Frees the context on every return path, including the early error returns.
struct CtxFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

const unsigned char* bytes_of(std::string_view s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// EVP takes int lengths; larger inputs are beyond what one call can take.
bool fits_int(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> suffixes) {
  for (auto suffix : suffixes) {
    if (ends_with(s, suffix)) return true;
  }
  return false;
}

}  // namespace

// The caller supplies the nonce, and it must not repeat under the same key: GCM loses both secrecy
// and authenticity when one does.
Result<std::vector<std::uint8_t>> seal_container(const Key& key, const Nonce& nonce, std::string_view id,
                                                 std::span<const std::uint8_t> plain) {
  if (!fits_int(plain.size()) || !fits_int(id.size())) return err(std::string(kEncryptError));
  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return err(std::string(kEncryptError));
  // Sized once for the whole container: 5 plain bytes give 32 + 5 = 37, with the magic at 0, the
  // nonce at 4, the ciphertext at 16 and the tag at 21.
  std::vector<std::uint8_t> out(kOverheadBytes + plain.size());
  std::memcpy(out.data(), kMagic.data(), kMagic.size());
  std::memcpy(out.data() + 4, nonce.data(), nonce.size());
  unsigned char* body = out.data() + 4 + kNonceBytes;
  int len = 0;
  int total = 0;
  // The order matters: choose the cipher, set the nonce length, then load key and nonce. The
  // update with a null output buffer adds the identifier to the tag without producing ciphertext.
  bool ok = EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, bytes_of(id), static_cast<int>(id.size())) == 1;
  // An empty file has no body to encrypt, yet it still gets a tag that covers the identifier.
  if (ok && !plain.empty()) {
    ok = EVP_EncryptUpdate(ctx.get(), body, &len, plain.data(), static_cast<int>(plain.size())) == 1;
    total = len;
  }
  ok = ok && EVP_EncryptFinal_ex(ctx.get(), body + total, &len) == 1;
  total += len;
  // The tag exists after the final step and is written straight behind the ciphertext.
  ok = ok && static_cast<std::size_t>(total) == plain.size() &&
       EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagBytes), body + total) == 1;
  if (!ok) return err(std::string(kEncryptError));
  return out;
}

Result<std::vector<std::uint8_t>> open_container(const Key& key, std::string_view id,
                                                 std::span<const std::uint8_t> container) {
  // The length is tested first, so the comparison never reads past a short container and the
  // subtraction below cannot wrap.
  if (container.size() < kOverheadBytes ||
      std::memcmp(container.data(), kMagic.data(), kMagic.size()) != 0) {
    return err(std::string(kFormatError));
  }
  const std::size_t n = container.size() - kOverheadBytes;
  if (!fits_int(n) || !fits_int(id.size())) return err(std::string(kDecryptError));
  const std::uint8_t* nonce = container.data() + 4;
  const std::uint8_t* body = nonce + kNonceBytes;
  std::array<std::uint8_t, kTagBytes> tag{};
  std::memcpy(tag.data(), body + n, kTagBytes);

  Ctx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return err(std::string(kDecryptError));
  // Decrypted into a scratch buffer that is wiped and dropped unless the tag verifies.
  std::vector<std::uint8_t> plain(n);
  int len = 0;
  int total = 0;
  // Must match the sealing steps, identifier included; a different identifier shows up at the
  // final tag check, not here.
  bool ok = EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kNonceBytes), nullptr) == 1 &&
            EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce) == 1 &&
            EVP_DecryptUpdate(ctx.get(), nullptr, &len, bytes_of(id), static_cast<int>(id.size())) == 1;
  // An empty vector may return a null pointer, which EVP would take as a request to add additional
  // data, so an empty body skips the call.
  if (ok && n > 0) {
    ok = EVP_DecryptUpdate(ctx.get(), plain.data(), &len, body, static_cast<int>(n)) == 1;
    total = len;
  }
  // The expected tag has to be in place before the final step, which checks against it.
  ok = ok && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagBytes), tag.data()) == 1;
  // The final step compares the tag in constant time.
  ok = ok && EVP_DecryptFinal_ex(ctx.get(), plain.data() + total, &len) == 1;
  // One error for each cipher failure, so the caller cannot tell a wrong key from changed data.
  if (!ok) {
    OPENSSL_cleanse(plain.data(), plain.size());
    return err(std::string(kDecryptError));
  }
  return plain;
}

std::string key_to_text(const Key& key) { return crypto::to_hex(key); }

std::optional<Key> key_from_text(std::string_view text) {
  if (text.size() != kKeyBytes * 2) return std::nullopt;
  auto bytes = crypto::from_hex(text);
  // The copy below reads exactly kKeyBytes, so the decoded length is checked as well as the text
  // length.
  if (!bytes || bytes->size() != kKeyBytes) return std::nullopt;
  Key key{};
  std::memcpy(key.data(), bytes->data(), kKeyBytes);
  return key;
}

std::string mime_for_name(std::string_view file_name) {
  const std::string name = text::to_lower(file_name);
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {".pdf", "application/pdf"}, {".png", "image/png"},   {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},     {".gif", "image/gif"},   {".mp3", "audio/mpeg"},  {".m4a", "audio/mp4"},
      {".ogg", "audio/ogg"},       {".opus", "audio/ogg"},  {".wav", "audio/wav"},   {".webm", "audio/webm"},
      {".mp4", "video/mp4"},       {".txt", "text/plain"},
  };
  // The first matching suffix wins. The dot is part of each entry, so "mypdf" is not taken for a
  // PDF.
  for (const auto& [ext, mime] : kTable) {
    if (ends_with(name, ext)) return std::string(mime);
  }
  return "application/octet-stream";
}

// The tests run in order and either the media type or the name is enough, so an earlier kind wins
// a conflict: "image/png" with "a.pdf" is "pdf".
std::string kind_for(std::string_view mime_in, std::string_view file_name) {
  const std::string mime = text::to_lower(mime_in);
  const std::string name = text::to_lower(file_name);
  if (mime == "application/pdf" || ends_with(name, ".pdf")) return "pdf";
  if (mime.starts_with("image/") || ends_with_any(name, {".png", ".jpg", ".jpeg", ".webp", ".gif"})) return "image";
  if (mime.starts_with("audio/") || ends_with_any(name, {".mp3", ".m4a", ".ogg", ".wav", ".webm", ".opus"})) {
    return "audio";
  }
  if (mime.starts_with("video/") || ends_with(name, ".mp4")) return "video";
  // Decided by the name alone: "text/plain" without one of these extensions ends up as "other".
  if (ends_with_any(name, {".doc", ".docx", ".txt", ".ppt", ".pptx", ".xls", ".xlsx"})) return "doc";
  return "other";
}

}  // namespace ql::vault
