#pragma once
// UTF-8 helpers. Texts are std::string / std::string_view holding UTF-8; functions that
// cut or count treat an invalid sequence the way the lossy decoder does (one U+FFFD per
// maximal subpart), so they never split a valid character and never read past the end.
#include <cstddef>
#include <string>
#include <string_view>

namespace ql::text {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// One step of decoding: the scalar value at a position and how many bytes it took.
// For an invalid sequence `valid` is false, `scalar` is U+FFFD and `length` is the length
// of the maximal subpart (at least 1).
struct DecodedChar {
  char32_t scalar = 0;
  std::size_t length = 0;
  bool valid = false;
};

// Decodes the character starting at byte `pos` (pos < text.size()).
DecodedChar decode_at(std::string_view text, std::size_t pos);

bool is_valid_utf8(std::string_view text);

// Every invalid sequence becomes U+FFFD, one per maximal subpart (the WHATWG decoder's rule).
std::string decode_lossy(std::string_view text);

// Appends the UTF-8 form of a scalar value; surrogates and values above U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t scalar);
std::string encode_utf8(char32_t scalar);

// Number of Unicode scalar values (invalid sequences count as one each).
std::size_t count_chars(std::string_view text);

// The first `n` characters, or the whole text when it is shorter.
std::string_view take_chars(std::string_view text, std::size_t n);

// The longest prefix of at most `n` bytes that ends on a character boundary.
std::string_view cut_bytes(std::string_view text, std::size_t n);

}  // namespace ql::text
