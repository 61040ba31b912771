/*
 * Masks personal and secret parts of a text in three passes, each working on the result of the one
 * before: home-folder names, listed names, then single tokens. redact_text first makes the text
 * valid UTF-8, because the passes step through it by decoded characters. The token pass cuts at
 * white space, quotes and brackets and hands each piece to mask_token, which sets closing
 * punctuation aside and lets mask_core pick the first rule that fits. next_nonblank_line is
 * separate and only splits a text into lines.
 */
#include "core/report/redact.h"

#include <algorithm>
#include <array>

#include "core/history/history.h"
#include "core/ids/device_token.h"
#include "core/text/lower.h"
#include "core/text/spaces.h"

namespace ql::report {

namespace {

using text::decode_at;

// Home-folder prefixes as they appear in paths, in the order they are applied. The last one is
// a Windows path inside JSON text, where every backslash is doubled.
constexpr std::array<std::string_view, 5> kUserFolderPrefixes = {
    "\\Users\\", "\\users\\", "/Users/", "/home/", "\\\\Users\\\\"};

// The brackets are token delimiters, so the token pass sees only the word inside a placeholder set
// by an earlier pass.
constexpr std::string_view kUser = "[user]";
constexpr std::string_view kName = "[name]";
constexpr std::string_view kScrubbed = "[scrubbed]";

// These are compared with a lower-cased core and must stay in lower case. They match anywhere in
// it: "errorcode=5" is caught by "code=", while "unicode" is not.
constexpr std::array<std::string_view, 10> kSecretWords = {
    "code=",    "verifier", "token",  "signature=", "password",
    "passwd",   "secret",   "cookie", "session=",   "authorization"};

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The size test comes first because std::equal reads as many characters from b as a has.
bool ascii_iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool contains(std::string_view s, std::string_view part) {
  return s.find(part) != std::string_view::npos;
}

// ---- pass 1: user folders ----------------------------------------------------------------

bool ends_user_segment(char32_t c) {
  return c == '"' || c == '/' || c == '\\' || text::is_white_space(c);
}

// Steps by whole characters, so white space outside ASCII ends the segment too. Without a
// delimiter the segment runs to the end of the text.
std::size_t user_segment_end(std::string_view s, std::size_t pos) {
  while (pos < s.size()) {
    const text::DecodedChar c = decode_at(s, pos);
    if (ends_user_segment(c.scalar)) break;
    pos += c.length;
  }
  return pos;
}

std::string mask_user_folders(std::string s) {
  for (std::string_view prefix : kUserFolderPrefixes) {
    std::size_t at = s.find(prefix);
    if (at == std::string::npos) continue;
    std::string out;
    out.reserve(s.size());
    std::size_t copied = 0;
    while (at != std::string::npos) {
      const std::size_t seg_begin = at + prefix.size();
      const std::size_t seg_end = user_segment_end(s, seg_begin);
      const std::string_view segment(s.data() + seg_begin, seg_end - seg_begin);
      out.append(s, copied, seg_begin - copied);
      // An empty segment must stay empty. In JSON text the single-backslash prefix also matches
      // inside the doubled one, with a backslash right after it; a mask put there would break up
      // the doubled prefix, and the last round would miss the real folder name. A segment that is
      // already "[user]" stays, so a second redaction changes nothing here.
      out.append(segment.empty() || ascii_iequals(segment, kUser) ? segment : kUser);
      copied = seg_end;
      // The search resumes at the delimiter, not after it, since that slash may begin the next
      // prefix, as in "/home/ann/home/bob".
      at = s.find(prefix, seg_end);
    }
    out.append(s, copied);
    s = std::move(out);
  }
  return s;
}

// ---- pass 2: names -----------------------------------------------------------------------

// Replaces every case-insensitive occurrence of `candidate` by "[name]". Matching happens on a
// lower-cased copy whose byte offsets differ from the original wherever lower-casing changes a
// character's length ("İ" grows, "ẞ" shrinks), so each match is carried back to the original
// through the copy's offset map instead of being applied at the copy's offsets.
class NameMasker {
 public:
  // Keeps a reference and caches a lowered copy of the text, so the string must outlive the masker
  // and be changed by nobody else meanwhile.
  explicit NameMasker(std::string& s) : s_(s) {}

  void replace(std::string_view candidate) {
    const std::string needle = text::to_lower(candidate);
    // An empty needle would be found at every position.
    if (needle.empty()) return;
    // The lower-cased copy only goes stale when a replacement changed the text.
    if (!fresh_) {
      lowered_ = text::lower_with_map(s_);
      fresh_ = true;
    }
    std::size_t at = lowered_.text.find(needle);
    if (at == std::string::npos) return;

    std::string out;
    out.reserve(s_.size());
    std::size_t copied = 0;
    while (at != std::string::npos) {
      const auto [first, last] = lowered_.original_range(at, at + needle.size());
      out.append(s_, copied, first - copied);
      out.append(kName);
      copied = last;
      // Go on from the first lowered byte that comes from at or after the replaced characters,
      // so a match widened to whole characters never overlaps the next one.
      const auto next = std::lower_bound(lowered_.map.begin(), lowered_.map.end() - 1, last);
      at = lowered_.text.find(needle, static_cast<std::size_t>(next - lowered_.map.begin()));
    }
    out.append(s_, copied);
    s_ = std::move(out);
    // Offsets in the lowered copy no longer fit the new text, so the next candidate has to lower
    // it again. Candidates without a match share one copy.
    fresh_ = false;
  }

 private:
  std::string& s_;
  text::LoweredText lowered_;
  bool fresh_ = false;
};

template <class Fn>
void for_each_word(std::string_view s, Fn&& fn) {
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size()) {
      const text::DecodedChar c = decode_at(s, i);
      if (!text::is_white_space(c.scalar)) break;
      i += c.length;
    }
    const std::size_t begin = i;
    while (i < s.size()) {
      const text::DecodedChar c = decode_at(s, i);
      if (text::is_white_space(c.scalar)) break;
      i += c.length;
    }
    if (i > begin) fn(s.substr(begin, i - begin));
  }
}

void mask_name(NameMasker& masker, std::string_view raw_name) {
  // The text had its invalid bytes turned into U+FFFD, so a name needs the same decoding to match.
  // The trimmed view points into this string.
  const std::string name_text = text::decode_lossy(raw_name);
  const std::string_view name = text::trim(name_text);
  // Matches may begin inside a word, so a two-letter name such as "Al" would tear up "also".
  if (text::count_chars(name) <= 2) return;
  // The full name goes first, so "Anna Lee" becomes one "[name]"; with the words first, the full
  // name would no longer be found. The words then catch either part standing alone.
  masker.replace(name);
  for_each_word(name, [&](std::string_view word) {
    if (text::count_chars(word) > 2) masker.replace(word);
  });
}

// ---- pass 3: tokens ----------------------------------------------------------------------

bool is_token_delimiter(char32_t c) {
  switch (c) {
    case '"': case '\'': case '(': case ')': case ',': case ';':
    case '<': case '>': case '[': case ']': case '{': case '}':
      return true;
    default:
      return text::is_white_space(c);
  }
}

bool is_trailing_mark(char c) { return c == '.' || c == ':' || c == '!' || c == '?'; }

bool is_key_char(char c) {
  return is_ascii_digit(c) || is_ascii_letter(c) || c == '+' || c == '/' || c == '=' ||
         c == '_' || c == '-';
}

bool is_number_char(char c) {
  return is_ascii_digit(c) || c == '+' || c == '-' || c == '.' || c == '/';
}

// Appends `s` with the user-info of an address ("https://user:pw@host/…") masked: it is a
// password as often as not.
void append_masking_userinfo(std::string& out, std::string_view s) {
  const std::size_t scheme_end = s.find("://");
  if (scheme_end != std::string_view::npos) {
    const std::size_t auth_begin = scheme_end + 3;
    const std::size_t auth_end = std::min(s.find_first_of("/?#\\", auth_begin), s.size());
    const std::size_t at = s.substr(0, auth_end).rfind('@');
    if (at != std::string_view::npos && at > auth_begin) {
      out.append(s.substr(0, auth_begin));
      out.append(kScrubbed);
      out.append(s.substr(at));
      return;
    }
  }
  out.append(s);
}

bool is_secret(std::string_view core) {
  if (contains(core, ids::kDeviceTokenPrefix)) return true;
  std::string lower(core);
  for (char& c : lower) c = ascii_lower(c);
  if (lower.starts_with("bearer") || lower.starts_with("eyj")) return true;
  return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                     [&](std::string_view w) { return contains(lower, w); });
}

// Both a digit and a letter are required, so "src/core/ring/window", 20 bytes without a digit,
// stays readable.
bool is_key_like(std::string_view core) {
  if (core.size() < 20) return false;
  bool digit = false;
  bool letter = false;
  for (char c : core) {
    if (!is_key_char(c)) return false;
    digit = digit || is_ascii_digit(c);
    letter = letter || is_ascii_letter(c);
  }
  return digit && letter;
}

// Only digits count towards the seven: "12-34-567" is a long number, "12.5/100" with six digits is
// not.
bool is_long_number(std::string_view core) {
  std::size_t digits = 0;
  for (char c : core) {
    if (!is_number_char(c)) return false;
    if (is_ascii_digit(c)) ++digits;
  }
  return digits >= 7;
}

// A date such as "2026-12-16" has eight digits and would otherwise become "[number]". The size
// test guards the two index reads.
bool is_dashed_date(std::string_view core) {
  return core.size() == 10 && core[4] == '-' && core[7] == '-';
}

void mask_core(std::string_view core, std::string& out) {
  // Drops the whole query: "/a/b?x=1" becomes "/a/b?[scrubbed]". A question mark in a core with
  // neither "://" nor a leading slash doesn't count as one.
  const std::size_t question = core.find('?');
  if (question != std::string_view::npos && (contains(core, "://") || core.starts_with('/'))) {
    append_masking_userinfo(out, core.substr(0, question));
    out.append("?[scrubbed]");
    return;
  }
  const std::size_t at = core.find('@');
  if (at != std::string_view::npos && at > 0 && contains(core.substr(at + 1), ".")) {
    out.append("[email]");
    return;
  }
  // A class session's key ("c5201-20261216T0610Z", "-s" + a child's number on a parent's) says
  // which class rang and hides nothing; long as it is, it is no key.
  if (history::parse_session_key(core)) {
    // This must come before the key test: "c5201-20261216T0610Z" is exactly 20 bytes of letters,
    // digits and a dash, which is_key_like accepts.
    out.append(core);
    return;
  }
  if (is_secret(core) || is_key_like(core)) {
    out.append(kScrubbed);
    return;
  }
  if (is_long_number(core) && !is_dashed_date(core)) {
    out.append("[number]");
    return;
  }
  append_masking_userinfo(out, core);
}

std::string mask_tokens(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 16);
  std::size_t token_begin = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const text::DecodedChar c = decode_at(s, i);
    if (is_token_delimiter(c.scalar)) {
      if (i > token_begin) mask_token(s.substr(token_begin, i - token_begin), out);
      out.append(s.substr(i, c.length));
      token_begin = i + c.length;
    }
    i += c.length;
  }
  // The last token has no delimiter after it to trigger the masking in the loop.
  if (s.size() > token_begin) mask_token(s.substr(token_begin), out);
  return out;
}

}  // namespace

// Closing marks are put back after the mask, so "1234567." becomes "[number]." and a token of
// marks alone is copied as it is.
void mask_token(std::string_view token, std::string& out) {
  if (token.empty()) return;
  std::size_t core_end = token.size();
  while (core_end > 0 && is_trailing_mark(token[core_end - 1])) --core_end;
  const std::string_view core = token.substr(0, core_end);
  if (!core.empty()) mask_core(core, out);
  out.append(token.substr(core_end));
}

std::string redact_text(std::string_view input, std::span<const std::string> names) {
  std::string s = text::is_valid_utf8(input) ? std::string(input) : text::decode_lossy(input);
  s = mask_user_folders(std::move(s));
  if (!names.empty()) {
    NameMasker masker(s);
    for (const std::string& name : names) mask_name(masker, name);
  }
  return mask_tokens(s);
}

// The returned view points into the cursor's text, which must outlive it. The position moves on
// before the blank test, so blank lines can't stall the loop.
std::optional<std::string_view> next_nonblank_line(LineCursor& cursor) {
  const std::string_view t = cursor.text;
  while (cursor.pos < t.size()) {
    const std::size_t begin = cursor.pos;
    std::size_t end = t.find('\n', begin);
    if (end == std::string_view::npos) {
      end = t.size();
      cursor.pos = end;
    } else {
      cursor.pos = end + 1;
      // The first test keeps an empty line from looking at the byte before its own start.
      if (end > begin && t[end - 1] == '\r') --end;
    }
    const std::string_view line = t.substr(begin, end - begin);
    if (!text::is_blank(line)) return line;
  }
  return std::nullopt;
}

}  // namespace ql::report
