#pragma once
// Strict pull reader over JSON text.
//
// Strict on purpose: everything the program reads (server answers, its own files) goes through
// here, so a byte-order mark, trailing text, invalid UTF-8, lone surrogate escapes, control
// characters in strings, trailing commas and numbers beyond a double are refused instead of
// being guessed at. The first error sticks: every call after it returns false, and error()
// gives "<description> at line L column C" (line from 1, column = bytes consumed on that line).
//
// Nesting: each open array or object takes one unit of a budget (128 by default); opening a
// container while only one unit is left fails with "recursion limit exceeded". skip_value()
// walks a value without the budget and without recursion, so hostile nesting under keys a
// record does not know cannot exhaust the stack.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/value.h"
#include "core/result.h"

namespace ql::json {

inline constexpr int kDefaultDepthBudget = 128;

// What to do with a key repeated within one object of a plain tree.
enum class Duplicates : std::uint8_t {
  Error,      // "duplicate field `k`"
  LaterWins,  // the later value replaces the earlier one at the earlier one's position
};

// A scanned number with the kind its spelling gives it.
struct Number {
  Kind kind = Kind::UInt;  // UInt, Int or Float
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double d = 0;
};

class Reader {
 public:
  explicit Reader(std::string_view bytes, int depth_budget = kDefaultDepthBudget);

  // Next significant byte after whitespace (space, tab, LF, CR), without consuming it;
  // 0 at the end of input.
  char peek();

  // Containers. begin_* consume the opening bracket (checking the budget); the next_* calls
  // step through members/elements and consume the closing bracket, setting `more` false.
  bool begin_object();
  // Reads the next key and its ':'. The view stays valid until the next call on the reader.
  bool next_key(bool& more, std::string_view& key);
  bool begin_array();
  bool next_element(bool& more);

  // Scalars; a value of another kind fails with "invalid type: <found>, expected <what>".
  bool read_null();
  bool read_bool(bool& out, std::string_view expected = "a boolean");
  bool read_string(std::string& out, std::string_view expected = "a string");
  // Any number, classified by its spelling.
  bool read_number(Number& out, std::string_view expected = "a number");
  // Unsigned integer with no fraction or exponent, at most `max`.
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view expected);
  bool read_signed(std::int64_t& out, std::string_view expected = "i64");
  bool read_double(double& out, std::string_view expected = "f64");

  // One value of any kind as a tree, within the budget.
  bool read_value(Value& out, Duplicates dup = Duplicates::Error);
  // Scans one well-formed value and drops it: no budget, no recursion.
  bool skip_value();
  // Consumes the next value (which must be well-formed) and fails with
  // "invalid type: <found>, expected <expected>" naming it.
  bool invalid_type(std::string_view expected);

  // After the document: only whitespace may follow, else "trailing characters".
  bool finish();

  // Records an error at the current position (first error wins). Always returns false.
  bool fail(std::string_view description);
  // Records an error naming the next significant byte (after whitespace) as its position.
  bool fail_at_next(std::string_view description);
  bool failed() const { return failed_; }
  // Full error text, position included.
  const std::string& error() const { return error_; }
  // The description alone, without the position.
  const std::string& description() const { return description_; }

  std::size_t offset() const { return pos_; }
  // The whole text being read: with offset(), the bytes of a value skip_value() stepped over,
  // for a reader that judges each element of a list on its own.
  std::string_view input() const { return in_; }

 private:
  bool fail_at(std::string_view description, std::size_t pos);
  void skip_ws();
  bool enter();
  void leave() { ++budget_; }
  bool fail_found(std::string_view found, std::string_view expected, std::size_t pos);
  bool expect_literal(std::string_view lit);
  // Steps over the separator before the next member of an object or array; `c` is left at that
  // member's first character. Closes the container (more = false) at `close`.
  bool next_member(char close, std::string_view eof, std::string_view expected_sep, bool& more, char& c);
  // Scans a string body after the opening quote; decodes into out when decode is set.
  bool scan_string(std::string* out);
  bool parse_key(std::string_view& key);
  bool scan_number(Number& out);
  bool read_value_rec(Value& out, Duplicates dup);
  bool read_object_value(Value& out, Duplicates dup);

  std::string_view in_;
  std::size_t pos_ = 0;
  int budget_;
  bool failed_ = false;
  std::string error_;
  std::string description_;
  std::string scratch_;
  bool first_ = false;  // set by begin_*, cleared by the first next_*
};

// Whole document: one value as a tree, then only whitespace.
Result<Value> parse_value(std::string_view bytes, Duplicates dup = Duplicates::Error);

}  // namespace ql::json
