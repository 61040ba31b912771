/*
 * Holds either a value or an Error, and both convert implicitly, so a function can return a plain
 * value or err(text). Check ok() first: in the value form, reading the side that isn't held throws
 * std::bad_variant_access, while the void form gives an empty error text on success.
 */
#pragma once
// Result type for operations that can fail with a text (GCC 12 has no std::expected).
#include <string>
#include <utility>
#include <variant>

namespace ql {

struct Error {
  std::string message;
};

inline Error err(std::string message) { return Error{std::move(message)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT(implicit)
  Result(Error e) : v_(std::in_place_index<1>, std::move(e)) {}      // NOLINT(implicit)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const std::string& error() const { return std::get<1>(v_).message; }
  // Moves the error out, so it can be returned as a Result of another type.
  Error take_error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, Error> v_;
};

// std::variant can't hold void, so this form keeps a flag instead.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error e) : failed_(true), e_(std::move(e)) {}  // NOLINT(implicit)
  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }
  const std::string& error() const { return e_.message; }

 private:
  bool failed_ = false;
  Error e_;
};

}  // namespace ql
