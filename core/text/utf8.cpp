/*
 * Decodes and encodes UTF-8, with decode_at as the single judge of what is valid. The functions
 * that read text walk it by adding the length decode_at returns, which is at least 1 even for
 * broken input, so they always advance. Counting and cutting treat an invalid sequence as one
 * character, matching the single replacement character that decode_lossy writes for it.
 */
#include "core/text/utf8.h"

namespace ql::text {

namespace {

constexpr unsigned char byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

}  // namespace

// pos must be below text.size(): the lead byte is read without a check.
DecodedChar decode_at(std::string_view text, std::size_t pos) {
  const std::size_t avail = text.size() - pos;
  const unsigned char lead = byte_at(text, pos);
  if (lead < 0x80) return {lead, 1, true};

  std::size_t needed = 0;
  // These bounds narrow only the second byte and return to 80..BF after it, which rejects overlong
  // forms and surrogates without checking the finished value.
  unsigned char lower = 0x80;
  unsigned char upper = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    needed = 1;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    needed = 2;
    value = lead & 0x0F;
    if (lead == 0xE0) lower = 0xA0;  // overlong
    if (lead == 0xED) upper = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    needed = 3;
    value = lead & 0x07;
    if (lead == 0xF0) lower = 0x90;  // overlong
    if (lead == 0xF4) upper = 0x8F;  // above U+10FFFF
  } else {
    // Continuation bytes, C0, C1 and F5 to FF cannot start a character.
    return {kReplacementChar, 1, false};
  }

  std::size_t seen = 1;
  for (std::size_t k = 0; k < needed; ++k) {
    if (seen >= avail) return {kReplacementChar, seen, false};
    const unsigned char b = byte_at(text, pos + seen);
    // The offending byte is not consumed: E2 41 yields length 1, and decoding resumes at 41, so
    // the letter A survives.
    if (b < lower || b > upper) return {kReplacementChar, seen, false};
    lower = 0x80;
    upper = 0xBF;
    // E2 82 AC builds 2, then 0x82, then 0x20AC.
    value = (value << 6) | (b & 0x3F);
    ++seen;
  }
  return {value, seen, true};
}

bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    if (byte_at(text, i) < 0x80) {
      ++i;
      continue;
    }
    const DecodedChar c = decode_at(text, i);
    if (!c.valid) return false;
    i += c.length;
  }
  return true;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so replacing them keeps the output
  // valid.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacementChar;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string encode_utf8(char32_t scalar) {
  std::string out;
  append_utf8(out, scalar);
  return out;
}

std::string decode_lossy(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const DecodedChar c = decode_at(text, i);
    if (c.valid) {
      out.append(text.substr(i, c.length));
    } else {
      append_utf8(out, kReplacementChar);
    }
    i += c.length;
  }
  return out;
}

std::size_t count_chars(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < text.size(); i += decode_at(text, i).length) ++n;
  return n;
}

std::string_view take_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t k = 0; k < n && i < text.size(); ++k) i += decode_at(text, i).length;
  return text.substr(0, i);
}

std::string_view cut_bytes(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t len = decode_at(text, i).length;
    // Stops before a character that would not fit whole: "a€" cut to 3 bytes gives "a", since 1 +
    // 3 exceeds 3.
    if (i + len > n) break;
    i += len;
  }
  return text.substr(0, i);
}

}  // namespace ql::text
