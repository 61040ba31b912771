// Host parsing: domains (through libidn2), IPv4, IPv6 and opaque hosts.
#include <idn2.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "core/text/utf8.h"
#include "core/url/url.h"
#include "core/url/url_internal.h"

namespace ql::url::detail {
namespace {

// "%" is not listed, so opaque hosts may keep their escapes; is_forbidden_domain_byte adds it for
// domains, which are already decoded when tested.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

bool is_forbidden_domain_byte(unsigned char c) {
  return is_forbidden_host_byte(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

// Returns at least one part, even for an empty text, so callers may use back() without a check.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = s.find(sep, start);
    if (end == std::string_view::npos) {
      parts.push_back(s.substr(start));
      return parts;
    }
    parts.push_back(s.substr(start, end - start));
    start = end + 1;
  }
}

// An IPv4 part in decimal, octal ("0" prefix) or hex ("0x" prefix). Values are
// clamped just above 2^32: anything that large fails the caller's range checks.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  int radix = 10;
  // A lone "0" is too short for either prefix and is read as decimal.
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  // Only a bare "0x" gets here, and it counts as zero.
  if (input.empty()) return 0;
  constexpr std::uint64_t kCap = (std::uint64_t{1} << 33);
  std::uint64_t value = 0;
  for (char c : input) {
    int digit = -1;
    if (is_ascii_digit(c)) {
      digit = c - '0';
    } else if (radix == 16 && is_ascii_hex(c)) {
      digit = ascii_lower(c) - 'a' + 10;
    }
    // A digit outside the radix refuses the part: "08" fails because its prefix made it octal.
    if (digit < 0 || digit >= radix) return std::nullopt;
    value = value * static_cast<std::uint64_t>(radix) + static_cast<std::uint64_t>(digit);
    // Clamping on each round keeps the next multiplication far from overflow (2^33 * 16 is 2^37),
    // while the loop goes on to check the remaining digits.
    if (value > kCap) value = kCap;
  }
  return value;
}

// Decides whether parse_host must treat a domain as IPv4, looking only at the last part and
// ignoring one trailing dot.
bool ends_in_a_number(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty()) {
    bool all_digits = true;
    for (char c : last) all_digits = all_digits && is_ascii_digit(c);
    if (all_digits) return true;
  }
  return parse_ipv4_number(last).has_value();
}

std::optional<std::string> parse_ipv4(std::string_view input) {
  auto parts = split(input, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return std::nullopt;
    numbers.push_back(*n);
  }
  // Each part but the last stands for exactly one byte.
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  // The last part fills all the remaining bytes: the limit is 256 with four parts, 2^24 with two
  // and 2^32 with one.
  const std::uint64_t limit = std::uint64_t{1} << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return std::nullopt;
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    // For "127.1" this adds 127 << 24 to 1, which gives 127.0.0.1.
    address += numbers[i] << (8 * (3 - i));
  }
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8) {
    out += std::to_string((address >> shift) & 0xFF);
    if (shift != 0) out += '.';
  }
  return out;
}

// Fills the pieces from the left. compress remembers the index just after a "::", and the pieces
// from there on are moved to the right end once the input is used up.
std::optional<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view input) {
  std::array<std::uint16_t, 8> address{};
  int piece_index = 0;
  int compress = -1;
  std::size_t p = 0;
  const std::size_t n = input.size();
  // Gives -1 past the end, so looking ahead needs no bounds checks.
  auto at = [&](std::size_t i) -> int { return i < n ? static_cast<unsigned char>(input[i]) : -1; };

  if (at(p) == ':') {
    // A leading colon is valid only as part of "::".
    if (at(p + 1) != ':') return std::nullopt;
    p += 2;
    // "::" itself takes up one piece, which stays zero, so it always stands for at least one.
    ++piece_index;
    compress = piece_index;
  }
  while (at(p) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(p) == ':') {
      // A second "::" would leave the number of zero pieces ambiguous.
      if (compress != -1) return std::nullopt;
      ++p;
      ++piece_index;
      compress = piece_index;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    // Stops after four hex digits; a fifth is neither a dot, a colon nor the end, so the address
    // is refused below.
    while (length < 4 && at(p) != -1 && is_ascii_hex(static_cast<char>(at(p)))) {
      const char c = ascii_lower(static_cast<char>(at(p)));
      value = value * 16 + static_cast<unsigned>(is_ascii_digit(c) ? c - '0' : c - 'a' + 10);
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return std::nullopt;
      // The digits just read as hex belong to an embedded IPv4 address, so step back and read them
      // again as decimal.
      p -= static_cast<std::size_t>(length);
      // The IPv4 tail needs two pieces, so it can start at index 6 at the latest.
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(p) != -1) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return std::nullopt;
          }
        }
        if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
        while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
          const int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            // A number that began with 0 may have no further digits, so "01" is refused.
            return std::nullopt;
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          // Checked after each digit, so the value cannot grow out of range.
          if (ipv4_piece > 255) return std::nullopt;
          ++p;
        }
        // Two numbers share a piece: 192 and 168 give 192 * 256 + 168, or 0xC0A8. The index moves
        // on after the second and the fourth.
        address[static_cast<std::size_t>(piece_index)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece_index)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    } else if (at(p) == ':') {
      ++p;
      // A single colon must be followed by something: "1:" fails, while in "1::" the second colon
      // is handled by the next round.
      if (at(p) == -1) return std::nullopt;
    } else if (at(p) != -1) {
      return std::nullopt;
    }
    address[static_cast<std::size_t>(piece_index)] = static_cast<std::uint16_t>(value);
    ++piece_index;
  }
  if (compress != -1) {
    // Swaps the pieces after "::" with the zeros at the end, last one first. For "1::2", compress
    // is 2 and piece_index is 3, so the one swap moves the 2 from index 2 to index 7.
    int swaps = piece_index - compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece_index)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    // Without "::", all eight pieces must be written out.
    return std::nullopt;
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is written as "::".
  int compress = -1;
  // Starting at 1 with a strict comparison leaves out single zeros and lets the earlier of two
  // equal runs win.
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  static constexpr char kHexLower[] = "0123456789abcdef";
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    const std::uint16_t piece = address[static_cast<std::size_t>(i)];
    if (ignore0 && piece == 0) continue;
    ignore0 = false;
    if (compress == i) {
      // After an earlier piece its own ":" is already written, so one more completes the "::"; at
      // the start both are needed.
      out += (i == 0) ? "::" : ":";
      ignore0 = true;
      continue;
    }
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const int digit = (piece >> shift) & 0xF;
      // Leading zeros are dropped, but the last digit is always written, so a zero piece gives
      // "0".
      if (digit != 0 || started || shift == 0) {
        out += kHexLower[digit];
        started = true;
      }
    }
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

bool starts_with_xn(std::string_view label) {
  return label.size() >= 4 && ascii_lower(label[0]) == 'x' && ascii_lower(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

bool is_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string ascii_lowercase(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// One label through libidn2's UTS #46 processing (nontransitional; its bidi and
// joiner checks stay on). libidn2 has no switch for the hyphen checks, which is
// why pure-ASCII labels never reach it.
std::optional<std::string> label_to_ascii(std::string_view label) {
  // The library reads a C string and would see only the part before a NUL.
  if (label.find('\0') != std::string_view::npos) return std::nullopt;
  const std::string input(label);
  char* output = nullptr;
  const int rc = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(input.c_str()),
                                reinterpret_cast<uint8_t**>(&output),
                                IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT);
  // Takes ownership before the result is checked, so the buffer is released on the error path too.
  std::unique_ptr<char, decltype(&idn2_free)> owned(output, &idn2_free);
  if (rc != IDN2_OK || output == nullptr) return std::nullopt;
  return std::string(output);
}

// Splits at "." and at the three other full stops UTS #46 maps to ".", so each
// label can be handled on its own.
std::vector<std::string_view> split_labels(std::string_view domain) {
  std::vector<std::string_view> labels;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < domain.size()) {
    std::size_t dot_len = 0;
    // The other three stops take three bytes each in UTF-8. Near the end substr returns a shorter
    // piece, which simply does not match.
    if (domain[i] == '.') {
      dot_len = 1;
    } else if (domain.substr(i, 3) == "\xE3\x80\x82" || domain.substr(i, 3) == "\xEF\xBC\x8E" ||
               domain.substr(i, 3) == "\xEF\xBD\xA1") {
      dot_len = 3;
    }
    if (dot_len != 0) {
      labels.push_back(domain.substr(start, i - start));
      i += dot_len;
      start = i;
    } else {
      ++i;
    }
  }
  // Empty labels are kept, so the trailing dot of "example.com." survives when the labels are
  // joined again.
  labels.push_back(domain.substr(start));
  return labels;
}

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  std::string result;
  bool first = true;
  for (auto label : split_labels(domain)) {
    // A flag is used because result may still be empty after an empty first label, as in ".a".
    if (!first) result += '.';
    first = false;
    // Labels starting with "xn--" go to libidn2 although they are ASCII, so their encoded form is
    // processed as well.
    if (is_ascii(label) && !starts_with_xn(label)) {
      // UTS #46 without the STD3 rules only lower-cases ASCII.
      result += ascii_lowercase(label);
      continue;
    }
    auto converted = label_to_ascii(label);
    if (!converted) return std::nullopt;
    result += *converted;
  }
  if (result.empty()) return std::nullopt;
  return result;
}

}  // namespace

// Chooses by form: brackets mean IPv6, is_opaque keeps the text apart from escaping, and anything
// else is a domain that may turn out to be IPv4. Nothing is returned for a host that is refused.
std::optional<std::string> parse_host(std::string_view input, bool is_opaque) {
  if (!input.empty() && input.front() == '[') {
    if (input.back() != ']' || input.size() < 2) return std::nullopt;
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::nullopt;
    return serialize_ipv6(*address);
  }
  if (is_opaque) {
    for (char c : input) {
      if (is_forbidden_host_byte(static_cast<unsigned char>(c))) return std::nullopt;
    }
    std::string out;
    // This set does not contain "%", so existing escapes pass through unchanged.
    append_encoded(out, input, EncodeSet::C0Control);
    return out;
  }
  const std::string domain = ql::text::decode_lossy(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return std::nullopt;
  // Tested after decoding and conversion, because both can bring in forbidden characters: "a%2Fb"
  // has become "a/b" by now and is refused.
  for (char c : *ascii) {
    if (is_forbidden_domain_byte(static_cast<unsigned char>(c))) return std::nullopt;
  }
  // A failed IPv4 parse refuses the host; it does not fall back to a domain name.
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

}  // namespace ql::url::detail
