/*
 * Turns date-time text into a UTC instant and back. Reading walks a cursor once from left to
 * right, checking the shape of the whole text first and the ranges of most fields only afterwards,
 * so a malformed text reports its shape error even if its month is also impossible. The fields
 * then become a day count plus seconds, less the zone's offset. Writing reverses this with a day
 * split that rounds down.
 */
#include "core/time/rfc3339.h"

#include <cstdint>
#include <cstdio>

#include "core/text/spaces.h"
#include "core/time/calendar.h"

namespace ql::time {

namespace {

constexpr const char* kPremature = "premature end of input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kOutOfRange = "input is out of range";
constexpr const char* kTrailing = "trailing input";

// A position in the text that only moves forward. `digits` and `expect` return nullptr on success
// or else one of the messages above, which lets QL_TRY chain them.
class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool at_end() const { return pos_ >= s_.size(); }
  // Does no bounds check; test `at_end()` first.
  char peek() const { return s_[pos_]; }
  void advance(std::size_t n = 1) { pos_ += n; }
  std::string_view rest() const { return s_.substr(pos_); }

  // Exactly `width` ASCII digits.
  const char* digits(int width, int& out) {
    out = 0;
    // The width is exact, so a month written "1-" stops at the dash as invalid.
    for (int i = 0; i < width; ++i) {
      if (at_end()) return kPremature;
      const char c = peek();
      if (c < '0' || c > '9') return kInvalid;
      out = out * 10 + (c - '0');
      advance();
    }
    return nullptr;
  }

  const char* expect(char want) {
    if (at_end()) return kPremature;
    if (peek() != want) return kInvalid;
    advance();
    return nullptr;
  }

  void skip_white_space() {
    const std::string_view r = rest();
    // The length lost by trimming is the number of bytes to skip.
    advance(r.size() - text::trim_start(r).size());
  }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
};

// Only `a` is raised to upper case, so `b` must be given in upper case already.
bool ascii_ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (x != b[i]) return false;
  }
  return true;
}

// Returns from the function that uses it, so it fits only where a Result is returned. The do/while
// makes it a single statement.
#define QL_TRY(expr)                        \
  do {                                      \
    if (const char* e_ = (expr)) return err(e_); \
  } while (false)

}  // namespace

Result<Instant> parse_rfc3339(std::string_view text) {
  Cursor c(text);
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  QL_TRY(c.digits(4, year));
  QL_TRY(c.expect('-'));
  QL_TRY(c.digits(2, month));
  QL_TRY(c.expect('-'));
  QL_TRY(c.digits(2, day));
  if (c.at_end()) return err(kPremature);
  if (c.peek() != 'T' && c.peek() != 't' && c.peek() != ' ') return err(kInvalid);
  c.advance();
  QL_TRY(c.digits(2, hour));
  QL_TRY(c.expect(':'));
  QL_TRY(c.digits(2, minute));
  QL_TRY(c.expect(':'));
  QL_TRY(c.digits(2, second));

  std::int64_t nanos = 0;
  if (!c.at_end() && c.peek() == '.') {
    c.advance();
    int count = 0;
    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
      // Digits after the ninth are counted and skipped but not added, which truncates the fraction
      // and bounds `nanos` whatever its length.
      if (count < 9) nanos = nanos * 10 + (c.peek() - '0');
      ++count;
      c.advance();
    }
    if (count == 0) return err(c.at_end() ? kPremature : kInvalid);
    // Scales a short fraction to nanoseconds: ".25" reads as 25 and is multiplied by ten seven
    // times, giving 250000000.
    for (int i = count; i < 9; ++i) nanos *= 10;
  }

  c.skip_white_space();
  if (c.at_end()) return err(kPremature);

  std::int64_t offset = 0;  // seconds east of UTC
  const char z = c.peek();
  if (z == 'Z' || z == 'z') {
    c.advance();
  } else if (c.rest().size() >= 3 && ascii_ieq(c.rest().substr(0, 3), "UTC")) {
    c.advance(3);
  } else if (z == '+' || z == '-') {
    c.advance();
    int oh = 0, om = 0;
    QL_TRY(c.digits(2, oh));
    if (!c.at_end() && c.peek() == ':') c.advance();
    QL_TRY(c.digits(2, om));
    if (oh >= 24 || om >= 60) return err(kOutOfRange);
    // "+05:30" and "+0530" both give (5 * 60 + 30) * 60 = 19800.
    offset = (oh * 60 + om) * 60;
    if (z == '-') offset = -offset;
  } else {
    return err(kInvalid);
  }

  c.skip_white_space();
  if (!c.at_end()) return err(kTrailing);

  if (month < 1 || month > 12) return err(kOutOfRange);
  if (day < 1 || day > static_cast<int>(days_in_month(year, static_cast<unsigned>(month))))
    return err(kOutOfRange);
  // Second 60 is accepted in any minute; the sum below carries it, so 23:59:60 lands on 00:00:00
  // of the next day.
  if (hour > 23 || minute > 59 || second > 60) return err(kOutOfRange);

  const std::int64_t days = days_from_civil({year, static_cast<unsigned>(month), static_cast<unsigned>(day)});
  // The offset is east of UTC, hence subtracted: 01:00:00+01:00 on 1970-01-01 gives 3600 - 3600 =
  // 0.
  const std::int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  if (secs < Instant::kMinSeconds || secs > Instant::kMaxSeconds) return err(kOutOfRange);
  return Instant{secs, static_cast<std::int32_t>(nanos)};
}

#undef QL_TRY

std::string format_rfc3339(Instant t) {
  // Rounds down as in `to_local`: second -1 is day -1 plus 86399 s, written 1969-12-31T23:59:59Z.
  const std::int64_t days = t.seconds >= 0 ? t.seconds / 86400 : -((-t.seconds + 86399) / 86400);
  const std::int64_t sod = t.seconds - days * 86400;
  const CivilDate d = civil_from_days(days);
  char buf[48];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", d.year, d.month, d.day,
                        static_cast<int>(sod / 3600), static_cast<int>(sod / 60 % 60),
                        static_cast<int>(sod % 60));
  std::string out(buf, static_cast<std::size_t>(n));
  if (t.nanoseconds != 0) {
    const std::int32_t ns = t.nanoseconds;
    // Tries the coarsest unit first: 250000000 ns gives ".250", 250000 gives ".000250" and 1500
    // needs all nine digits, ".000001500".
    if (ns % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03d", ns / 1'000'000);
    } else if (ns % 1000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06d", ns / 1000);
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09d", ns);
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out.push_back('Z');
  return out;
}

}  // namespace ql::time
