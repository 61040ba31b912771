/*
 * Reads JSON from a byte range by moving one position forward, either step by step through typed
 * calls or as a whole into a Value tree. A caller opens a container, asks for the next key or
 * element, reads or skips its value, and repeats until told there are no more; finish then checks
 * that only white space is left. The first failure is kept with its line and column and makes
 * later calls return false, so a caller may test the result late. The containers entered share one
 * depth budget and one flag that tells whether a comma is due.
 */
#include "core/json/reader.h"

#include "core/text/utf8.h"

#include <charconv>
#include <limits>
#include <tuple>
#include <unordered_map>
#include <utility>

namespace ql::json {
namespace {

constexpr std::string_view kControlChar = "control character (\\u0000-\\u001F) found while parsing a string";

bool is_digit(char c) { return c >= '0' && c <= '9'; }

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The kind decides which of the three fields holds the number, so the others must not be read
// here.
std::string describe_number(const Number& n) {
  switch (n.kind) {
    case Kind::UInt: return "integer `" + std::to_string(n.u) + "`";
    case Kind::Int: return "integer `" + std::to_string(n.i) + "`";
    default: return "floating point `" + describe_float(n.d) + "`";
  }
}

}  // namespace

Reader::Reader(std::string_view bytes, int depth_budget) : in_(bytes), budget_(depth_budget) {}

bool Reader::fail(std::string_view description) { return fail_at(description, pos_); }

// Skips white space first so that the column points at the next real character, not at the gap
// before it.
bool Reader::fail_at_next(std::string_view description) {
  skip_ws();
  return fail_at(description, pos_ + 1);
}

// Keeps only the first failure, so an outer caller cannot replace a precise message with a vaguer
// one. `pos` is the number of bytes up to and including the one to blame, which is why callers
// pass pos_ + 1 for a byte not yet consumed: in "[1 x" the x is at offset 3 and is reported as
// column 4. Columns count bytes, not characters. The return value is false in both cases, so
// callers can return the call directly.
bool Reader::fail_at(std::string_view description, std::size_t pos) {
  if (failed_) return false;
  failed_ = true;
  // Callers may pass one past the last byte at the end of input; without the clamp the loop below
  // would read outside it.
  if (pos > in_.size()) pos = in_.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < pos; ++i) {
    // A line feed that is itself the byte to blame counts as passed, so a raw line break inside a
    // string is reported at column 0 of the following line.
    if (in_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  description_ = std::string(description);
  error_ = description_ + " at line " + std::to_string(line) + " column " + std::to_string(pos - line_start);
  pos_ = pos;
  return false;
}

bool Reader::fail_found(std::string_view found, std::string_view expected, std::size_t pos) {
  std::string d = "invalid type: ";
  d += found;
  d += ", expected ";
  d += expected;
  return fail_at(d, pos);
}

void Reader::skip_ws() {
  while (pos_ < in_.size()) {
    char c = in_[pos_];
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') break;
    ++pos_;
  }
}

// Moves past white space but does not consume the character returned. The result 0 has three
// meanings: an earlier failure, the end of input, or a real NUL byte. Callers that must tell the
// last two apart compare pos_ with the input size.
char Reader::peek() {
  if (failed_) return 0;
  skip_ws();
  return pos_ < in_.size() ? in_[pos_] : 0;
}

// Takes one level from the budget, and next_member calls leave() at the matching close. The last
// unit is not usable: a budget of 3 allows two nested containers and refuses the third. This limit
// is what bounds the recursion of read_value_rec.
bool Reader::enter() {
  if (budget_ <= 1) return fail("recursion limit exceeded");
  --budget_;
  return true;
}

bool Reader::begin_object() {
  if (failed_) return false;
  if (peek() != '{') return invalid_type("a map");
  ++pos_;
  if (!enter()) return false;
  // Tells next_member that no comma is due before the first member.
  first_ = true;
  return true;
}

bool Reader::begin_array() {
  if (failed_) return false;
  if (peek() != '[') return invalid_type("a sequence");
  ++pos_;
  if (!enter()) return false;
  first_ = true;
  return true;
}

// Shared step for objects and arrays: either consumes the closing bracket and clears `more`, or
// consumes the comma that is due and leaves `c` on the first character of the next member,
// unconsumed. The caller must read or skip that member fully before the next call.
bool Reader::next_member(char close, std::string_view eof, std::string_view expected_sep, bool& more, char& c) {
  if (failed_) return false;
  bool first = first_;
  // One flag serves all levels because it is cleared before the member is read. A nested container
  // sets it again, but its own first call here clears it, so back in the outer container a comma
  // is rightly expected.
  first_ = false;
  c = peek();
  if (c == close) {
    ++pos_;
    leave();
    more = false;
    return true;
  }
  if (!first) {
    if (c == 0 && pos_ >= in_.size()) return fail_at(eof, in_.size());
    if (c != ',') return fail_at(expected_sep, pos_ + 1);
    ++pos_;
    c = peek();
    // The closing bracket was accepted above only where a comma was not yet consumed, so "[1,]"
    // ends here while "[]" and "[1]" do not.
    if (c == close) return fail_at("trailing comma", pos_ + 1);
  }
  if (c == 0 && pos_ >= in_.size()) return fail_at(eof, in_.size());
  more = true;
  return true;
}

// Leaves the position just after the colon, ready for the value. At the end of the object it
// returns true with `more` false, and `key` is then not set.
bool Reader::next_key(bool& more, std::string_view& key) {
  constexpr std::string_view eof = "EOF while parsing an object";
  char c = 0;
  // next_member gives false only with failed_ set, so this one return covers both the failure and
  // the normal end.
  if (!next_member('}', eof, "expected `,` or `}`", more, c) || !more) return !failed_;
  if (c != '"') return fail_at("key must be a string", pos_ + 1);
  if (!parse_key(key)) return false;
  c = peek();
  if (c == 0 && pos_ >= in_.size()) return fail_at(eof, in_.size());
  if (c != ':') return fail_at("expected `:`", pos_ + 1);
  ++pos_;
  return true;
}

bool Reader::next_element(bool& more) {
  char c = 0;
  return next_member(']', "EOF while parsing a list", "expected `,` or `]`", more, c);
}

// Compares byte by byte so that the error names the first wrong one. What follows the word is not
// looked at: the "x" of "nullx" is caught by the next separator check or by finish.
bool Reader::expect_literal(std::string_view lit) {
  for (char want : lit) {
    if (pos_ >= in_.size()) return fail_at("EOF while parsing a value", in_.size());
    if (in_[pos_] != want) return fail_at("expected ident", pos_ + 1);
    ++pos_;
  }
  return true;
}

bool Reader::read_null() {
  char c = peek();
  if (c != 'n') return invalid_type("null");
  return expect_literal("null");
}

bool Reader::read_bool(bool& out, std::string_view expected) {
  char c = peek();
  if (c == 't') {
    out = true;
    return expect_literal("true");
  }
  if (c == 'f') {
    out = false;
    return expect_literal("false");
  }
  return invalid_type(expected);
}

// Replaces the old content of `out`. After a failure it may hold the part decoded so far.
bool Reader::read_string(std::string& out, std::string_view expected) {
  if (peek() != '"') return invalid_type(expected);
  ++pos_;
  out.clear();
  return scan_string(&out);
}

// Starts just after the opening quote and stops just after the closing one. With a null `out` it
// makes the same checks but stores nothing, which skip_value uses to pass over strings and
// parse_key to find the end of a key.
bool Reader::scan_string(std::string* out) {
  const std::size_t n = in_.size();
  for (;;) {
    std::size_t run = pos_;
    while (pos_ < n) {
      auto c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
      ++pos_;
    }
    // Plain ASCII is appended a run at a time; only quotes, backslashes, control bytes and
    // multi-byte characters leave the fast loop.
    if (out && pos_ > run) out->append(in_.data() + run, pos_ - run);
    if (pos_ >= n) return fail_at("EOF while parsing a string", n);
    auto c = static_cast<unsigned char>(in_[pos_]);
    if (c == '"') {
      ++pos_;
      return true;
    }
    if (c < 0x20) return fail_at(kControlChar, pos_ + 1);
    if (c >= 0x80) {
      const text::DecodedChar ch = text::decode_at(in_, pos_);
      // Malformed UTF-8 is refused here, not replaced, so decoded strings keep the exact bytes of
      // the input.
      std::size_t len = ch.valid ? ch.length : 0;
      if (len == 0) return fail_at("invalid unicode code point", pos_ + 1);
      if (out) out->append(in_.data() + pos_, len);
      pos_ += len;
      continue;
    }
    // Escape.
    ++pos_;
    if (pos_ >= n) return fail_at("EOF while parsing a string", n);
    // The position has already moved past the escape letter, so the errors below pass pos_ where
    // others pass pos_ + 1.
    char e = in_[pos_++];
    char simple = 0;
    switch (e) {
      case '"': simple = '"'; break;
      case '\\': simple = '\\'; break;
      case '/': simple = '/'; break;
      case 'b': simple = '\b'; break;
      case 'f': simple = '\f'; break;
      case 'n': simple = '\n'; break;
      case 'r': simple = '\r'; break;
      case 't': simple = '\t'; break;
      case 'u': break;
      default: return fail_at("invalid escape", pos_);
    }
    if (simple) {
      if (out) out->push_back(simple);
      continue;
    }
    auto hex4 = [&](std::uint32_t& v) {
      v = 0;
      for (int k = 0; k < 4; ++k) {
        if (pos_ >= n) return fail_at("EOF while parsing a string", n);
        int h = hex_value(in_[pos_++]);
        if (h < 0) return fail_at("invalid escape", pos_);
        v = v * 16 + static_cast<std::uint32_t>(h);
      }
      return true;
    };
    std::uint32_t cp = 0;
    if (!hex4(cp)) return false;
    // UTF-16 pairs must come high half first, so a low half met here has no partner.
    if (cp >= 0xDC00 && cp <= 0xDFFF) return fail_at("lone trailing surrogate in hex escape", pos_);
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (pos_ + 1 >= n || in_[pos_] != '\\' || in_[pos_ + 1] != 'u') {
        return fail_at("lone leading surrogate in hex escape", pos_);
      }
      pos_ += 2;
      std::uint32_t lo = 0;
      if (!hex4(lo)) return false;
      if (lo < 0xDC00 || lo > 0xDFFF) return fail_at("lone leading surrogate in hex escape", pos_);
      // Each half carries ten bits: D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
    }
    if (out) text::append_utf8(*out, static_cast<char32_t>(cp));
  }
}

// A key that had escapes is a view of scratch_ and is overwritten by the next such key, including
// one in a nested object. Copy it before reading the value if it is needed afterwards.
bool Reader::parse_key(std::string_view& key) {
  // Called with the opening quote next. Most keys carry no escape: hand out a view of the
  // input then, and decode into the scratch buffer only when needed.
  ++pos_;
  std::size_t start = pos_;
  if (!scan_string(nullptr)) return false;
  // The scan has passed the closing quote, hence the 1 taken off.
  std::string_view raw = in_.substr(start, pos_ - 1 - start);
  if (raw.find('\\') == std::string_view::npos) {
    key = raw;
    return true;
  }
  pos_ = start;
  scratch_.clear();
  if (!scan_string(&scratch_)) return false;
  key = scratch_;
  return true;
}

// Needs a "-" or a digit at the current position, which callers check first. The grammar is
// checked by hand, then the text becomes the narrowest fitting kind: unsigned if not negative,
// signed if negative, and a double for fractions, exponents and integers too large for 64 bits.
bool Reader::scan_number(Number& out) {
  const std::size_t n = in_.size();
  const std::size_t start = pos_;
  bool negative = false;
  if (in_[pos_] == '-') {
    negative = true;
    ++pos_;
  }
  if (pos_ >= n) return fail_at("EOF while parsing a value", n);
  if (!is_digit(in_[pos_])) return fail_at("invalid number", pos_ + 1);
  const std::size_t int_start = pos_;
  if (in_[pos_] == '0') {
    ++pos_;
    // A leading zero must stand alone: "0" and "0.5" pass, "01" does not.
    if (pos_ < n && is_digit(in_[pos_])) return fail_at("invalid number", pos_ + 1);
  } else {
    while (pos_ < n && is_digit(in_[pos_])) ++pos_;
  }
  const std::size_t int_end = pos_;
  bool is_float = false;
  std::size_t frac_start = pos_, frac_end = pos_;
  if (pos_ < n && in_[pos_] == '.') {
    is_float = true;
    ++pos_;
    frac_start = pos_;
    if (pos_ >= n) return fail_at("EOF while parsing a value", n);
    if (!is_digit(in_[pos_])) return fail_at("invalid number", pos_ + 1);
    while (pos_ < n && is_digit(in_[pos_])) ++pos_;
    frac_end = pos_;
  }
  long long exp10 = 0;
  if (pos_ < n && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
    is_float = true;
    ++pos_;
    bool exp_neg = false;
    if (pos_ < n && (in_[pos_] == '+' || in_[pos_] == '-')) {
      exp_neg = in_[pos_] == '-';
      ++pos_;
    }
    if (pos_ >= n) return fail_at("EOF while parsing a value", n);
    if (!is_digit(in_[pos_])) return fail_at("invalid number", pos_ + 1);
    while (pos_ < n && is_digit(in_[pos_])) {
      // Stops growing once it reaches 1000000000, so a very long exponent cannot overflow, while
      // its remaining digits are still consumed. A value that large settles the range check below
      // just as well.
      if (exp10 < 1000000000LL) exp10 = exp10 * 10 + (in_[pos_] - '0');
      ++pos_;
    }
    if (exp_neg) exp10 = -exp10;
  }
  if (!is_float) {
    std::uint64_t mag = 0;
    bool overflow = false;
    for (std::size_t k = int_start; k < int_end; ++k) {
      auto d = static_cast<std::uint64_t>(in_[k] - '0');
      // Tests before multiplying, because unsigned overflow would wrap silently. With mag
      // 1844674407370955161 a last digit 5 gives exactly the 64-bit maximum and passes, while 6 is
      // refused.
      if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) {
        overflow = true;
        break;
      }
      mag = mag * 10 + d;
    }
    if (!overflow && !negative) {
      out.kind = Kind::UInt;
      out.u = mag;
      return true;
    }
    // "-0" is kept as a float so that a signed zero is never taken for a count.
    constexpr std::uint64_t kMinMag = std::uint64_t{1} << 63;
    if (!overflow && negative && mag != 0 && mag <= kMinMag) {
      out.kind = Kind::Int;
      // The lowest value has no positive counterpart in 64 bits, so it is set directly instead of
      // being negated.
      out.i = mag == kMinMag ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(mag);
      return true;
    }
  }
  // from_chars ignores the locale (a GTK program may switch LC_NUMERIC).
  double d = 0;
  auto res = std::from_chars(in_.data() + start, in_.data() + pos_, d, std::chars_format::general);
  if (res.ec == std::errc::result_out_of_range) {
    // Out of range is either overflow (refused) or underflow (read as zero): decide by the
    // decimal exponent of the leading significant digit.
    long long lead = 0;
    bool found = false;
    for (std::size_t k = int_start; k < int_end && !found; ++k) {
      if (in_[k] != '0') {
        // Counts the digits after the first significant one: 250 gives 2. In the fraction loop
        // below, 0.001 gives -3.
        lead = static_cast<long long>(int_end - k) - 1;
        found = true;
      }
    }
    for (std::size_t k = frac_start; k < frac_end && !found; ++k) {
      if (in_[k] != '0') {
        lead = -static_cast<long long>(k - frac_start) - 1;
        found = true;
      }
    }
    // Only the sign matters, as the value is known to be out of range: 1e400 gives 400 and is
    // refused, 1e-400 gives -400 and becomes zero with its sign kept.
    if (found && lead + exp10 > 0) return fail_at("number out of range", pos_);
    d = negative ? -0.0 : 0.0;
  } else if (res.ec != std::errc() || res.ptr != in_.data() + pos_) {
    return fail_at("invalid number", pos_);
  }
  out.kind = Kind::Float;
  out.d = d;
  return true;
}

bool Reader::read_number(Number& out, std::string_view expected) {
  char c = peek();
  if (c != '-' && !is_digit(c)) return invalid_type(expected);
  return scan_number(out);
}

// A fraction or exponent form is a wrong type even when its value is whole, so 1.0 is refused, and
// so is -0, which scan_number stores as a float. Negative numbers and those above `max` are wrong
// values. `out` is written only on success.
bool Reader::read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected) {
  Number num;
  if (!read_number(num, expected)) return false;
  if (num.kind == Kind::Float) return fail_found(describe_number(num), expected, pos_);
  if (num.kind == Kind::Int || num.u > max) {
    return fail(std::string("invalid value: ") + describe_number(num) + ", expected " + std::string(expected));
  }
  out = num.u;
  return true;
}

bool Reader::read_signed(std::int64_t& out, std::string_view expected) {
  Number num;
  if (!read_number(num, expected)) return false;
  if (num.kind == Kind::Float) return fail_found(describe_number(num), expected, pos_);
  if (num.kind == Kind::UInt) {
    // Checked before the cast, since an unsigned value above the signed maximum would come out
    // negative.
    if (num.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return fail(std::string("invalid value: ") + describe_number(num) + ", expected " + std::string(expected));
    }
    out = static_cast<std::int64_t>(num.u);
    return true;
  }
  out = num.i;
  return true;
}

// Accepts every kind of number. Integers beyond 2^53 may be rounded: 9007199254740993 is read as
// 9007199254740992.
bool Reader::read_double(double& out, std::string_view expected) {
  Number num;
  if (!read_number(num, expected)) return false;
  switch (num.kind) {
    case Kind::UInt: out = static_cast<double>(num.u); break;
    case Kind::Int: out = static_cast<double>(num.i); break;
    default: out = num.d; break;
  }
  return true;
}

// Reports a value of the wrong kind and returns false on every path. Scalars are scanned first,
// both to quote them in the message and so that broken syntax is reported as such: "tru" gives an
// end-of-input error, not a type error. For arrays and objects the opening bracket is enough.
bool Reader::invalid_type(std::string_view expected) {
  char c = peek();
  if (failed_) return false;
  switch (c) {
    case 0:
      if (pos_ < in_.size()) return fail_at("expected value", pos_ + 1);  // a NUL byte
      return fail_at("EOF while parsing a value", in_.size());
    case '[': return fail_found("sequence", expected, pos_ + 1);
    case '{': return fail_found("map", expected, pos_ + 1);
    case 'n':
      if (!expect_literal("null")) return false;
      return fail_found("null", expected, pos_);
    case 't':
      if (!expect_literal("true")) return false;
      return fail_found("boolean `true`", expected, pos_);
    case 'f':
      if (!expect_literal("false")) return false;
      return fail_found("boolean `false`", expected, pos_);
    case '"': {
      ++pos_;
      std::string s;
      if (!scan_string(&s)) return false;
      return fail_found("string " + describe_string(s), expected, pos_);
    }
    default: break;
  }
  if (c == '-' || is_digit(c)) {
    Number num;
    if (!scan_number(num)) return false;
    return fail_found(describe_number(num), expected, pos_);
  }
  return fail_at("expected value", pos_ + 1);
}

bool Reader::read_value(Value& out, Duplicates dup) {
  if (failed_) return false;
  return read_value_rec(out, dup);
}

// Recursive, one call per nested value, with enter() limiting the depth. On failure `out` may
// already have been changed, so it should be used only after a true result.
bool Reader::read_value_rec(Value& out, Duplicates dup) {
  char c = peek();
  switch (c) {
    case 0:
      if (pos_ < in_.size()) return fail_at("expected value", pos_ + 1);  // a NUL byte
      return fail_at("EOF while parsing a value", in_.size());
    case 'n':
      out.emplace<std::monostate>();
      return expect_literal("null");
    case 't':
      out.emplace<bool>(true);
      return expect_literal("true");
    case 'f':
      out.emplace<bool>(false);
      return expect_literal("false");
    case '"': {
      std::string s;
      ++pos_;
      if (!scan_string(&s)) return false;
      out.emplace<std::string>(std::move(s));
      return true;
    }
    case '[': {
      ++pos_;
      if (!enter()) return false;
      first_ = true;
      Array arr;
      bool more = true;
      for (;;) {
        if (!next_element(more)) return false;
        if (!more) break;
        arr.emplace_back();
        // Read straight into its final slot. The reference stays valid because this array does not
        // grow until the nested call returns.
        if (!read_value_rec(arr.back(), dup)) return false;
      }
      out.emplace<Array>(std::move(arr));
      return true;
    }
    case '{': return read_object_value(out, dup);
    default: break;
  }
  if (c == '-' || is_digit(c)) {
    Number num;
    if (!scan_number(num)) return false;
    if (num.kind == Kind::UInt) {
      out.emplace<std::uint64_t>(num.u);
    } else if (num.kind == Kind::Int) {
      out.emplace<std::int64_t>(num.i);
    } else {
      out.emplace<double>(num.d);
    }
    return true;
  }
  return fail_at("expected value", pos_ + 1);
}

// Members keep the order of first appearance. Where duplicates are allowed the last value wins in
// the first one's place: {"a":1,"b":2,"a":3} becomes a = 3, b = 2.
bool Reader::read_object_value(Value& out, Duplicates dup) {
  ++pos_;
  if (!enter()) return false;
  first_ = true;
  Object obj;
  // Small objects are searched linearly; large ones get an index so that a hostile object
  // with many members cannot make duplicate detection quadratic.
  constexpr std::size_t kIndexFrom = 16;
  std::unordered_map<std::string, std::size_t> index;
  bool more = true;
  std::string_view key;
  for (;;) {
    if (!next_key(more, key)) return false;
    if (!more) break;
    // The size stands for "not found", as no member has that position yet.
    std::size_t existing = obj.size();
    if (obj.size() < kIndexFrom) {
      for (std::size_t k = 0; k < obj.size(); ++k) {
        if (obj[k].first == key) {
          existing = k;
          break;
        }
      }
    } else {
      // Built once, when the seventeenth distinct member or a repeat is looked up. It stores
      // positions, not pointers, because the object may move its members as it grows.
      if (index.empty()) {
        for (std::size_t k = 0; k < obj.size(); ++k) index.emplace(obj[k].first, k);
      }
      auto it = index.find(std::string(key));
      if (it != index.end()) existing = it->second;
    }
    if (existing < obj.size()) {
      if (dup == Duplicates::Error) return fail("duplicate field `" + std::string(key) + "`");
      if (!read_value_rec(obj[existing].second, dup)) return false;
      continue;
    }
    // Copied before the value is read, since a nested object may overwrite the buffer behind
    // `key`.
    std::string name(key);
    // Must come before the member is added, while the size is still the new member's position.
    if (!index.empty()) index.emplace(name, obj.size());
    obj.emplace_back(std::piecewise_construct, std::forward_as_tuple(std::move(name)), std::forward_as_tuple());
    if (!read_value_rec(obj.back().second, dup)) return false;
  }
  out.emplace<Object>(std::move(obj));
  return true;
}

// Checks the syntax of one value and drops it. Nesting costs neither stack frames nor depth
// budget, so a skipped value may be deeper than one that is read. Keys are not compared, so
// duplicates pass; numbers are scanned fully, so 1e400 still fails. first_ is left alone, and the
// surrounding container therefore carries on as after any other value.
bool Reader::skip_value() {
  if (failed_) return false;
  // One byte per open container: '[' or '{'. Heap memory instead of stack frames.
  std::string stack;
  for (;;) {
    // A value is expected here.
    char c = peek();
    bool done_value = true;
    switch (c) {
      case 0:
      if (pos_ < in_.size()) return fail_at("expected value", pos_ + 1);  // a NUL byte
      return fail_at("EOF while parsing a value", in_.size());
      case 'n':
        if (!expect_literal("null")) return false;
        break;
      case 't':
        if (!expect_literal("true")) return false;
        break;
      case 'f':
        if (!expect_literal("false")) return false;
        break;
      case '"':
        ++pos_;
        if (!scan_string(nullptr)) return false;
        break;
      case '[':
        ++pos_;
        // Empty containers are finished on the spot. After this, a closing bracket is accepted
        // only following a complete value, never where one is expected.
        if (peek() == ']') {
          ++pos_;
        } else {
          stack.push_back('[');
          done_value = false;
        }
        break;
      case '{': {
        ++pos_;
        char k = peek();
        if (k == '}') {
          ++pos_;
          break;
        }
        if (k == 0 && pos_ >= in_.size()) return fail_at("EOF while parsing an object", in_.size());
        if (k != '"') return fail_at("key must be a string", pos_ + 1);
        ++pos_;
        if (!scan_string(nullptr)) return false;
        k = peek();
        if (k == 0 && pos_ >= in_.size()) return fail_at("EOF while parsing an object", in_.size());
        if (k != ':') return fail_at("expected `:`", pos_ + 1);
        ++pos_;
        // Pushed only after the first key and its colon are consumed, so the outer loop starts at
        // a value for arrays and objects alike.
        stack.push_back('{');
        done_value = false;
        break;
      }
      default: {
        if (c != '-' && !is_digit(c)) return fail_at("expected value", pos_ + 1);
        Number num;
        if (!scan_number(num)) return false;
        break;
      }
    }
    if (!done_value) continue;
    // After a complete value: close containers or move to the next member/element.
    for (;;) {
      // No container is open, so the value just completed is the one that was asked for.
      if (stack.empty()) return true;
      char k = peek();
      if (stack.back() == '[') {
        if (k == ']') {
          ++pos_;
          stack.pop_back();
          // The closed container is itself a complete value of its parent, so the same check runs
          // again one level up: "]]" closes two levels in two rounds.
          continue;
        }
        if (k == 0 && pos_ >= in_.size()) return fail_at("EOF while parsing a list", in_.size());
        if (k != ',') return fail_at("expected `,` or `]`", pos_ + 1);
        ++pos_;
        if (peek() == ']') return fail_at("trailing comma", pos_ + 1);
        break;
      }
      if (k == '}') {
        ++pos_;
        stack.pop_back();
        continue;
      }
      if (k == 0 && pos_ >= in_.size()) return fail_at("EOF while parsing an object", in_.size());
      if (k != ',') return fail_at("expected `,` or `}`", pos_ + 1);
      ++pos_;
      k = peek();
      if (k == '}') return fail_at("trailing comma", pos_ + 1);
      if (k == 0 && pos_ >= in_.size()) return fail_at("EOF while parsing an object", in_.size());
      if (k != '"') return fail_at("key must be a string", pos_ + 1);
      // The next key and its colon are passed here, because the outer loop handles values only.
      ++pos_;
      if (!scan_string(nullptr)) return false;
      k = peek();
      if (k == 0 && pos_ >= in_.size()) return fail_at("EOF while parsing an object", in_.size());
      if (k != ':') return fail_at("expected `:`", pos_ + 1);
      ++pos_;
      break;
    }
  }
}

// Call it after the top-level value; without it, text after that value goes unnoticed. For "1 2"
// it reports column 3.
bool Reader::finish() {
  if (failed_) return false;
  skip_ws();
  if (pos_ < in_.size()) return fail_at_next("trailing characters");
  return true;
}

// On failure the partly filled value is dropped and only the message is returned.
Result<Value> parse_value(std::string_view bytes, Duplicates dup) {
  Reader r(bytes);
  Value v;
  if (!r.read_value(v, dup) || !r.finish()) return err(r.error());
  return v;
}

}  // namespace ql::json
