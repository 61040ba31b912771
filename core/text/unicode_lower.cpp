/*
 * Lower-cases UTF-8 text from generated tables, independent of locale. lower_walk decodes each
 * character, picks the final sigma, a special multi-character form or lower_char's simple mapping,
 * and passes the bytes with their source offset to a callback. to_lower keeps only the bytes,
 * while lower_with_map also records the offsets that original_range later uses to translate a
 * match back to the original text.
 */
#include "core/text/lower.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "core/text/utf8.h"

namespace ql::text {

namespace {

// Covers count code points starting at first, stride apart, each lowered by adding delta: first
// 0x100, count 3, stride 2 means 0x100, 0x102 and 0x104.
struct LowerRun {
  std::uint32_t first;
  std::uint32_t count;
  std::uint32_t stride;
  std::int32_t delta;
};

struct SpecialLower {
  std::uint32_t from;
  char32_t to[3];
};

struct CodeRange {
  std::uint32_t lo;
  std::uint32_t hi;
};

#include "core/text/unicode_case_tables.inc"

constexpr char32_t kCapitalSigma = 0x03A3;
constexpr char32_t kFinalSigma = 0x03C2;

bool in_ranges(const CodeRange* begin, const CodeRange* end, char32_t c) {
  // Finds the first range starting above c; only the one before it can contain c. This needs the
  // ranges sorted and not overlapping.
  const CodeRange* it =
      std::upper_bound(begin, end, c, [](char32_t v, const CodeRange& r) { return v < r.lo; });
  if (it == begin) return false;
  --it;
  return c <= it->hi;
}

bool is_cased(char32_t c) { return in_ranges(std::begin(kCasedRanges), std::end(kCasedRanges), c); }

bool is_case_ignorable(char32_t c) {
  return in_ranges(std::begin(kCaseIgnorableRanges), std::end(kCaseIgnorableRanges), c);
}

const SpecialLower* find_special(char32_t c) {
  for (const SpecialLower& s : kSpecialLower) {
    if (s.from == c) return &s;
  }
  return nullptr;
}

// Final_Sigma's "not followed by (Case_Ignorable)* Cased" half; the "preceded by" half is
// tracked by the caller while walking forwards.
bool followed_by_cased(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const DecodedChar c = decode_at(text, pos);
    if (!c.valid) return false;
    if (!is_case_ignorable(c.scalar)) return is_cased(c.scalar);
    pos += c.length;
  }
  return false;
}

// Lower-cases `text`, calling emit(original_offset, lowered_bytes) per source character.
template <class Emit>
void lower_walk(std::string_view text, Emit&& emit) {
  bool after_cased = false;  // last character that is not case-ignorable was cased
  std::string buf;
  for (std::size_t i = 0; i < text.size();) {
    const DecodedChar c = decode_at(text, i);
    buf.clear();
    if (!c.valid) {
      buf.append(text.substr(i, c.length));
      // Broken bytes end a word for the sigma rule.
      after_cased = false;
    } else {
      if (c.scalar == kCapitalSigma && after_cased && !followed_by_cased(text, i + c.length)) {
        append_utf8(buf, kFinalSigma);
      } else if (const SpecialLower* s = find_special(c.scalar)) {
        for (char32_t out : s->to) {
          // Zero marks an unused slot.
          if (out != 0) append_utf8(buf, out);
        }
      } else {
        append_utf8(buf, lower_char(c.scalar));
      }
      // Case-ignorable characters leave the flag alone, so a sigma after a letter and an
      // apostrophe still counts as following that letter.
      if (!is_case_ignorable(c.scalar)) after_cased = is_cased(c.scalar);
    }
    emit(i, buf);
    i += c.length;
  }
}

}  // namespace

char32_t lower_char(char32_t c) {
  const LowerRun* begin = std::begin(kLowerRuns);
  const LowerRun* end = std::end(kLowerRuns);
  const LowerRun* it =
      std::upper_bound(begin, end, c, [](char32_t v, const LowerRun& r) { return v < r.first; });
  if (it == begin) return c;
  --it;
  const std::uint32_t off = static_cast<std::uint32_t>(c) - it->first;
  // With stride 2, an odd offset lies between mapped characters and stays as it is.
  if (off % it->stride != 0 || off / it->stride >= it->count) return c;
  return static_cast<char32_t>(static_cast<std::int64_t>(c) + it->delta);
}

std::string to_lower(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  lower_walk(text, [&](std::size_t, const std::string& piece) { out += piece; });
  return out;
}

LoweredText lower_with_map(std::string_view text) {
  LoweredText result;
  result.text.reserve(text.size());
  result.map.reserve(text.size() + 1);
  lower_walk(text, [&](std::size_t origin, const std::string& piece) {
    result.text += piece;
    // One entry per output byte: "İ" at offset 0 adds three zeros.
    result.map.insert(result.map.end(), piece.size(), origin);
  });
  result.map.push_back(text.size());
  return result;
}

std::pair<std::size_t, std::size_t> LoweredText::original_range(std::size_t begin,
                                                                std::size_t end) const {
  const std::size_t last = text.size();
  begin = std::min(begin, last);
  end = std::clamp(end, begin, last);
  const std::size_t first = map[begin];
  if (end == begin) return {first, first};
  // `end` splits one character's lower-case form: widen to the end of that character.
  std::size_t k = end;
  while (k < last && map[k] == map[end - 1]) ++k;
  // For "İa" the map is 0, 0, 0, 2, 3; the range [0, 1) moves k from 1 to 3 and yields {0, 2}, all
  // of "İ".
  return {first, map[k]};
}

}  // namespace ql::text
