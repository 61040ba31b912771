#pragma once
// Document tree produced by the strict reader. Numbers keep how they were written:
// a plain non-negative integer, a negative integer, or anything else (fraction, exponent,
// "-0", or an integer too large for 64 bits) as a double — record readers rely on the
// distinction to refuse 1.0 or 1e0 where a count is expected.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace ql::json {

enum class Kind : std::uint8_t { Null, Bool, UInt, Int, Float, String, Array, Object };

class Value;

using Array = std::vector<Value>;
using Member = std::pair<std::string, Value>;
// Members in the order they were read. With the later-wins mode a repeated key replaces the
// value at the position of its first occurrence.
using Object = std::vector<Member>;

class Value {
 public:
  Value() = default;
  Value(std::nullptr_t) {}                                           // NOLINT(implicit)
  Value(bool b) : v_(b) {}                                           // NOLINT(implicit)
  Value(std::uint64_t u) : v_(u) {}                                  // NOLINT(implicit)
  Value(std::int64_t i) : v_(i) {}                                   // NOLINT(implicit)
  Value(double d) : v_(d) {}                                         // NOLINT(implicit)
  Value(std::string s) : v_(std::move(s)) {}                         // NOLINT(implicit)
  Value(const char* s) : v_(std::string(s)) {}                       // NOLINT(implicit)
  Value(Array a) : v_(std::move(a)) {}                               // NOLINT(implicit)
  Value(Object o) : v_(std::move(o)) {}                              // NOLINT(implicit)

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_uint() const { return kind() == Kind::UInt; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_number() const { return is_uint() || is_int() || is_float(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_object() const { return kind() == Kind::Object; }

  // Unchecked accessors: call only after testing the kind.
  bool as_bool() const { return std::get<bool>(v_); }
  std::uint64_t as_uint() const { return std::get<std::uint64_t>(v_); }
  std::int64_t as_int() const { return std::get<std::int64_t>(v_); }
  double as_float() const { return std::get<double>(v_); }
  const std::string& as_string() const { return std::get<std::string>(v_); }
  std::string& as_string() { return std::get<std::string>(v_); }
  const Array& as_array() const { return std::get<Array>(v_); }
  Array& as_array() { return std::get<Array>(v_); }
  const Object& as_object() const { return std::get<Object>(v_); }
  Object& as_object() { return std::get<Object>(v_); }

  // Replaces the content in place (cheaper than assigning a temporary Value).
  template <class T, class... A>
  T& emplace(A&&... args) {
    return v_.template emplace<T>(std::forward<A>(args)...);
  }

  // Member lookup on an object (nullptr when not an object or no such member).
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);

  friend bool operator==(const Value& a, const Value& b) { return a.v_ == b.v_; }

 private:
  std::variant<std::monostate, bool, std::uint64_t, std::int64_t, double, std::string, Array, Object> v_;
};

// How a found value is named in "invalid type: <found>, expected <what>" messages:
// null, boolean `true`, integer `5`, floating point `1.5`, string "x", sequence, map.
std::string describe_found(const Value& v);
std::string describe_float(double d);
std::string describe_string(std::string_view s);

// Compact or pretty text of a tree (members in their stored order); never throws.
std::string dump(const Value& v, int indent = -1);

}  // namespace ql::json
