/*
 * Converts bytes to base64 text and back for both alphabets through one shared encoder and one
 * shared decoder. The public functions only pick the alphabet or its reverse table and say whether
 * padding applies; text input is viewed as bytes without a copy. Bad input to a decoder comes back
 * as an error in the Result, and no mutable state outlives a call.
 */
#include "core/crypto/base64.h"

#include <array>

namespace ql::crypto {

namespace {

constexpr std::string_view kStd =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view kUrl =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Inverts an alphabet at compile time: character code to 6-bit value, with -1 for everything
// outside it. '=' is outside both alphabets, so decode refuses any padding it has not stripped
// first.
constexpr std::array<std::int8_t, 256> reverse(std::string_view alphabet) {
  std::array<std::int8_t, 256> r{};
  for (auto& v : r) v = -1;
  for (std::size_t i = 0; i < alphabet.size(); ++i) {
    r[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
  }
  return r;
}

constexpr auto kStdRev = reverse(kStd);
constexpr auto kUrlRev = reverse(kUrl);

std::string encode(std::span<const std::uint8_t> in, std::string_view alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters with padding.
  out.reserve((in.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= in.size(); i += 3) {
    // Three bytes form one 24-bit number, cut into four 6-bit indexes from the top: "Man" is
    // 0x4D616E, giving 19, 22, 5, 46 and so "TWFu".
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    out.push_back(alphabet[v & 63]);
  }
  const std::size_t rest = in.size() - i;
  if (rest == 1) {
    const std::uint32_t v = std::uint32_t{in[i]} << 16;
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    if (pad) out.append("==");
  } else if (rest == 2) {
    const std::uint32_t v = (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8);
    out.push_back(alphabet[(v >> 18) & 63]);
    out.push_back(alphabet[(v >> 12) & 63]);
    out.push_back(alphabet[(v >> 6) & 63]);
    if (pad) out.push_back('=');
  }
  return out;
}

Result<std::vector<std::uint8_t>> decode(std::string_view text,
                                         const std::array<std::int8_t, 256>& rev, bool padded) {
  std::size_t data_len = text.size();
  if (padded) {
    if (text.size() % 4 != 0) return err("invalid base64 length");
    std::size_t pads = 0;
    // Strips two '=' at most; a third stays in the data and fails the table lookup.
    while (pads < 2 && data_len > 0 && text[data_len - 1] == '=') {
      --data_len;
      ++pads;
    }
  }
  // One character can never end a group: it carries only 6 of 8 bits.
  if (data_len % 4 == 1) return err("invalid base64 length");

  std::vector<std::uint8_t> out;
  out.reserve(data_len / 4 * 3 + 2);
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < data_len; ++i) {
    // Without the cast, bytes above 127 would be negative indexes where char is signed.
    const std::int8_t v = rev[static_cast<unsigned char>(text[i])];
    if (v < 0) return err("invalid base64 character");
    // For "TQ" the values 19 and 16 make acc 1232 with 12 bits; shifting right by 4 yields 77,
    // 'M'. Older bits may fall off the top of acc, since they were already written out.
    acc = (acc << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<std::uint8_t>((acc >> bits) & 0xFF));
    }
  }
  // Left-over bits of the last character must be zero, or two texts would decode alike.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return err("invalid base64 trailing bits");
  return out;
}

std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

std::string base64_encode(std::span<const std::uint8_t> bytes) { return encode(bytes, kStd, true); }
std::string base64_encode(std::string_view bytes) { return encode(as_bytes(bytes), kStd, true); }

Result<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  return decode(text, kStdRev, true);
}

std::string base64url_encode(std::span<const std::uint8_t> bytes, Padding padding) {
  return encode(bytes, kUrl, padding == Padding::required);
}
std::string base64url_encode(std::string_view bytes, Padding padding) {
  return encode(as_bytes(bytes), kUrl, padding == Padding::required);
}

Result<std::vector<std::uint8_t>> base64url_decode(std::string_view text, Padding padding) {
  return decode(text, kUrlRev, padding == Padding::required);
}

}  // namespace ql::crypto
