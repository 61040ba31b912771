#pragma once
// Record descriptions: one table per record type drives every JSON form of it, so the text
// reader, the tree reader and the writer cannot drift apart.
//
//   struct Academy { std::uint64_t id = 0; std::string name; std::optional<std::string> tz; };
//   inline auto describe(ql::json::Tag<Academy>) {
//     using ql::json::field;
//     return ql::json::record<Academy>("Academy",
//         field("id", &Academy::id), field("name", &Academy::name), field("tz", &Academy::tz));
//   }
//
// `describe` is found by argument-dependent lookup, so it lives in the record's namespace and
// must be declared right after the record (before any code reads or writes it). A record used
// as a member of another must be described first.
//
// The field kind follows the member type: unsigned integers (u8…u64), std::int64_t (i64),
// double (f64), bool, std::string, std::optional<X>, std::vector<X>, std::map<std::string, X>,
// Value (any JSON value), and described records. A type of another module (a time, say)
// becomes a kind by specialising ql::json::Codec<T>; a single member can also take its own
// codec: field("starts_at", &S::starts_at, optional_of(custom<Instant>(read, convert, write))).
//
// Member rules:
//   absent       → the member keeps the value the record was constructed with (its default);
//   .required()  → absent is "missing field `k`";
//   null         → accepted only by optional kinds;
//   .lenient(fb) → the value is read as a plain tree (later key wins), then converted; a failed
//                  conversion gives `fb` (default: a default-constructed member) instead of an
//                  error. Syntax errors and the nesting budget still fail the whole document.
//
// Forms read: an object (keys matched exactly, unknown keys skipped, a repeated known key is
// "duplicate field `k`", order irrelevant) or an array of the members in declared order
// (missing trailing members keep their defaults; one value too many fails — "trailing
// characters" in text, "invalid length N, expected fewer elements in array" in a tree).
// Written: an object with every member in declared order.
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/json/writer.h"
#include "core/result.h"

namespace ql::json {

using Ordered = nlohmann::ordered_json;

template <class T>
struct Tag {};

// A codec handles one member type M in all three directions:
//   bool read(Reader&, M&) const;                         text, errors go into the reader
//   bool convert(const Value&, M&, std::string&) const;   tree, error text without position
//   void write(const M&, Ordered&) const;
template <class M>
struct Codec;

template <class T>
concept Described = requires { describe(Tag<T>{}); };

// Helpers for conversion errors, worded like the reader's.
inline bool type_error(const Value& v, std::string_view expected, std::string& error) {
  error = "invalid type: " + describe_found(v) + ", expected " + std::string(expected);
  return false;
}
inline bool value_error(const Value& v, std::string_view expected, std::string& error) {
  error = "invalid value: " + describe_found(v) + ", expected " + std::string(expected);
  return false;
}

// ---- scalar kinds ---------------------------------------------------------------------

template <class U>
  requires(std::is_unsigned_v<U> && !std::is_same_v<U, bool>)
struct Codec<U> {
  static constexpr std::string_view name = sizeof(U) == 1 ? "u8" : sizeof(U) == 2 ? "u16" : sizeof(U) == 4 ? "u32" : "u64";
  static constexpr std::uint64_t max = std::numeric_limits<U>::max();
  bool read(Reader& r, U& out) const {
    std::uint64_t v = 0;
    if (!r.read_unsigned(v, max, name)) return false;
    out = static_cast<U>(v);
    return true;
  }
  bool convert(const Value& v, U& out, std::string& e) const {
    if (v.is_uint()) {
      if (v.as_uint() > max) return value_error(v, name, e);
      out = static_cast<U>(v.as_uint());
      return true;
    }
    if (v.is_int()) return value_error(v, name, e);
    return type_error(v, name, e);
  }
  void write(const U& v, Ordered& j) const { j = v; }
};

template <>
struct Codec<std::int64_t> {
  bool read(Reader& r, std::int64_t& out) const { return r.read_signed(out, "i64"); }
  bool convert(const Value& v, std::int64_t& out, std::string& e) const {
    if (v.is_int()) {
      out = v.as_int();
      return true;
    }
    if (v.is_uint()) {
      if (v.as_uint() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return value_error(v, "i64", e);
      out = static_cast<std::int64_t>(v.as_uint());
      return true;
    }
    return type_error(v, "i64", e);
  }
  void write(const std::int64_t& v, Ordered& j) const { j = v; }
};

template <>
struct Codec<double> {
  bool read(Reader& r, double& out) const { return r.read_double(out, "f64"); }
  bool convert(const Value& v, double& out, std::string& e) const {
    if (v.is_float()) out = v.as_float();
    else if (v.is_uint()) out = static_cast<double>(v.as_uint());
    else if (v.is_int()) out = static_cast<double>(v.as_int());
    else return type_error(v, "f64", e);
    return true;
  }
  void write(const double& v, Ordered& j) const { j = v; }
};

template <>
struct Codec<bool> {
  bool read(Reader& r, bool& out) const { return r.read_bool(out, "a boolean"); }
  bool convert(const Value& v, bool& out, std::string& e) const {
    if (!v.is_bool()) return type_error(v, "a boolean", e);
    out = v.as_bool();
    return true;
  }
  void write(const bool& v, Ordered& j) const { j = v; }
};

template <>
struct Codec<std::string> {
  bool read(Reader& r, std::string& out) const { return r.read_string(out, "a string"); }
  bool convert(const Value& v, std::string& out, std::string& e) const {
    if (!v.is_string()) return type_error(v, "a string", e);
    out = v.as_string();
    return true;
  }
  void write(const std::string& v, Ordered& j) const { j = v; }
};

// Any JSON value, kept as a tree (a repeated key is an error, as everywhere outside lenient sections).
template <>
struct Codec<Value> {
  bool read(Reader& r, Value& out) const { return r.read_value(out, Duplicates::Error); }
  bool convert(const Value& v, Value& out, std::string&) const {
    out = v;
    return true;
  }
  void write(const Value& v, Ordered& j) const { j = to_ordered(v); }
};

// ---- composite kinds ------------------------------------------------------------------

template <class C>
struct OptionalCodec {
  C inner{};
  template <class X>
  bool read(Reader& r, std::optional<X>& out) const {
    if (r.peek() == 'n') {
      out.reset();
      return r.read_null();
    }
    return inner.read(r, out.emplace());
  }
  template <class X>
  bool convert(const Value& v, std::optional<X>& out, std::string& e) const {
    if (v.is_null()) {
      out.reset();
      return true;
    }
    return inner.convert(v, out.emplace(), e);
  }
  template <class X>
  void write(const std::optional<X>& v, Ordered& j) const {
    if (v) inner.write(*v, j);
    else j = nullptr;
  }
};

template <class C>
struct ListCodec {
  C inner{};
  template <class X>
  bool read(Reader& r, std::vector<X>& out) const {
    out.clear();
    if (r.peek() != '[') return r.invalid_type("a sequence");
    if (!r.begin_array()) return false;
    bool more = true;
    for (;;) {
      if (!r.next_element(more)) return false;
      if (!more) return true;
      if (!inner.read(r, out.emplace_back())) return false;
    }
  }
  template <class X>
  bool convert(const Value& v, std::vector<X>& out, std::string& e) const {
    if (!v.is_array()) return type_error(v, "a sequence", e);
    out.clear();
    out.reserve(v.as_array().size());
    for (const Value& x : v.as_array()) {
      if (!inner.convert(x, out.emplace_back(), e)) return false;
    }
    return true;
  }
  template <class X>
  void write(const std::vector<X>& v, Ordered& j) const {
    j = Ordered::array();
    for (const X& x : v) {
      Ordered e;
      inner.write(x, e);
      j.push_back(std::move(e));
    }
  }
};

// Object of text → X; written in ascending byte order of the keys (std::map's order).
template <class C>
struct MapCodec {
  C inner{};
  template <class X>
  bool read(Reader& r, std::map<std::string, X>& out) const {
    out.clear();
    if (r.peek() != '{') return r.invalid_type("a map");
    if (!r.begin_object()) return false;
    bool more = true;
    std::string_view key;
    for (;;) {
      if (!r.next_key(more, key)) return false;
      if (!more) return true;
      auto [it, fresh] = out.try_emplace(std::string(key));
      if (!fresh) return r.fail("duplicate field `" + it->first + "`");
      if (!inner.read(r, it->second)) return false;
    }
  }
  template <class X>
  bool convert(const Value& v, std::map<std::string, X>& out, std::string& e) const {
    if (!v.is_object()) return type_error(v, "a map", e);
    out.clear();
    for (const auto& [k, x] : v.as_object()) {
      auto [it, fresh] = out.try_emplace(k);
      if (!fresh) {
        e = "duplicate field `" + k + "`";
        return false;
      }
      if (!inner.convert(x, it->second, e)) return false;
    }
    return true;
  }
  template <class X>
  void write(const std::map<std::string, X>& v, Ordered& j) const {
    j = Ordered::object();
    for (const auto& [k, x] : v) {
      Ordered e;
      inner.write(x, e);
      j[k] = std::move(e);
    }
  }
};

template <class X>
struct Codec<std::optional<X>> : OptionalCodec<Codec<X>> {};
template <class X>
struct Codec<std::vector<X>> : ListCodec<Codec<X>> {};
template <class X>
struct Codec<std::map<std::string, X>> : MapCodec<Codec<X>> {};

// A kind made of three plain functions, for types this module does not know.
template <class M>
struct CustomCodec {
  bool (*read_fn)(Reader&, M&);
  bool (*convert_fn)(const Value&, M&, std::string&);
  void (*write_fn)(const M&, Ordered&);
  bool read(Reader& r, M& out) const { return read_fn(r, out); }
  bool convert(const Value& v, M& out, std::string& e) const { return convert_fn(v, out, e); }
  void write(const M& v, Ordered& j) const { write_fn(v, j); }
};

template <class M>
constexpr CustomCodec<M> custom(bool (*read_fn)(Reader&, M&), bool (*convert_fn)(const Value&, M&, std::string&),
                                void (*write_fn)(const M&, Ordered&)) {
  return {read_fn, convert_fn, write_fn};
}
template <class C>
constexpr OptionalCodec<C> optional_of(C c) { return {c}; }
template <class C>
constexpr ListCodec<C> list_of(C c) { return {c}; }

// Read as a plain tree (a repeated key keeps the later value), convert, fall back on failure.
template <class M, class C>
struct LenientCodec {
  C inner;
  M fallback;
  bool read(Reader& r, M& out) const {
    Value v;
    if (!r.read_value(v, Duplicates::LaterWins)) return false;
    std::string ignored;
    return convert(v, out, ignored);
  }
  bool convert(const Value& v, M& out, std::string&) const {
    std::string ignored;
    if (!inner.convert(v, out, ignored)) out = fallback;
    return true;
  }
  void write(const M& v, Ordered& j) const { inner.write(v, j); }
};

// ---- fields and records ---------------------------------------------------------------

template <class T, class M, class C>
struct Field {
  std::string_view key;
  M T::*member;
  C codec;
  bool is_required = false;

  Field required() const {
    Field f = *this;
    f.is_required = true;
    return f;
  }
  Field<T, M, LenientCodec<M, C>> lenient(M fallback = M{}) const {
    return {key, member, LenientCodec<M, C>{codec, std::move(fallback)}, is_required};
  }
};

template <class T, class M>
Field<T, M, Codec<M>> field(std::string_view key, M T::*member) {
  return {key, member, Codec<M>{}, false};
}
template <class T, class M, class C>
Field<T, M, C> field(std::string_view key, M T::*member, C codec) {
  return {key, member, std::move(codec), false};
}

template <class T, class... F>
struct RecordDesc {
  static constexpr std::size_t size = sizeof...(F);
  std::string expected;  // "struct <Name>"
  std::tuple<F...> fields;

  // Index of the field named `key`, or size.
  std::size_t index_of(std::string_view key) const {
    return std::apply(
        [&](const auto&... f) {
          std::size_t i = 0;
          [[maybe_unused]] bool found = ((f.key == key ? true : (++i, false)) || ...);
          return i;
        },
        fields);
  }
  template <class Fn>
  bool with_field(std::size_t idx, Fn&& fn) const {
    return std::apply(
        [&](const auto&... f) {
          [[maybe_unused]] std::size_t i = 0;
          bool ok = false;
          [[maybe_unused]] bool hit = ((i++ == idx ? (ok = fn(f), true) : false) || ...);
          return ok;
        },
        fields);
  }
  std::string_view key_at(std::size_t idx) const {
    std::string_view k;
    with_field(idx, [&](const auto& f) {
      k = f.key;
      return true;
    });
    return k;
  }
  bool required_at(std::size_t idx) const {
    return with_field(idx, [](const auto& f) { return f.is_required; });
  }
};

template <class T, class... F>
RecordDesc<T, F...> record(std::string_view name, F... fields) {
  return {"struct " + std::string(name), std::tuple<F...>(std::move(fields)...)};
}

// The description of T, built once.
template <Described T>
const auto& description() {
  static const auto desc = describe(Tag<T>{});
  return desc;
}

template <class T>
struct RecordCodec {
  bool read(Reader& r, T& out) const {
    const auto& d = description<T>();
    constexpr std::size_t n = std::remove_cvref_t<decltype(d)>::size;
    std::array<bool, n> seen{};
    char c = r.peek();
    if (c == '{') {
      if (!r.begin_object()) return false;
      bool more = true;
      std::string_view key;
      for (;;) {
        if (!r.next_key(more, key)) return false;
        if (!more) break;
        std::size_t idx = d.index_of(key);
        if (idx == n) {
          if (!r.skip_value()) return false;
          continue;
        }
        if (seen[idx]) return r.fail("duplicate field `" + std::string(key) + "`");
        seen[idx] = true;
        if (!d.with_field(idx, [&](const auto& f) { return f.codec.read(r, out.*f.member); })) return false;
      }
    } else if (c == '[') {
      if (!r.begin_array()) return false;
      bool more = true;
      for (std::size_t idx = 0;; ++idx) {
        if (!r.next_element(more)) return false;
        if (!more) break;
        if (idx == n) return r.fail_at_next("trailing characters");
        seen[idx] = true;
        if (!d.with_field(idx, [&](const auto& f) { return f.codec.read(r, out.*f.member); })) return false;
      }
    } else {
      return r.invalid_type(d.expected);
    }
    for (std::size_t idx = 0; idx < n; ++idx) {
      if (!seen[idx] && d.required_at(idx)) return r.fail("missing field `" + std::string(d.key_at(idx)) + "`");
    }
    return true;
  }

  bool convert(const Value& v, T& out, std::string& e) const {
    const auto& d = description<T>();
    constexpr std::size_t n = std::remove_cvref_t<decltype(d)>::size;
    std::array<bool, n> seen{};
    if (v.is_object()) {
      for (const Member& m : v.as_object()) {
        std::size_t idx = d.index_of(m.first);
        if (idx == n) continue;
        if (seen[idx]) {
          e = "duplicate field `" + m.first + "`";
          return false;
        }
        seen[idx] = true;
        if (!d.with_field(idx, [&](const auto& f) { return f.codec.convert(m.second, out.*f.member, e); })) return false;
      }
    } else if (v.is_array()) {
      const Array& a = v.as_array();
      if (a.size() > n) {
        e = "invalid length " + std::to_string(a.size()) + ", expected fewer elements in array";
        return false;
      }
      for (std::size_t idx = 0; idx < a.size(); ++idx) {
        seen[idx] = true;
        if (!d.with_field(idx, [&](const auto& f) { return f.codec.convert(a[idx], out.*f.member, e); })) return false;
      }
    } else {
      return type_error(v, d.expected, e);
    }
    for (std::size_t idx = 0; idx < n; ++idx) {
      if (!seen[idx] && d.required_at(idx)) {
        e = "missing field `" + std::string(d.key_at(idx)) + "`";
        return false;
      }
    }
    return true;
  }

  void write(const T& v, Ordered& j) const {
    j = Ordered::object();
    std::apply(
        [&](const auto&... f) {
          ((f.codec.write(v.*f.member, j[std::string(f.key)])), ...);
        },
        description<T>().fields);
  }
};

template <Described T>
struct Codec<T> : RecordCodec<T> {};

// ---- entry points ---------------------------------------------------------------------

// One value of type T from a positioned reader; no end-of-input rule. Errors stay in the reader.
template <class T>
bool read_into(Reader& r, T& out) {
  return Codec<T>{}.read(r, out);
}

template <class T>
Result<T> read(Reader& r) {
  T out{};
  if (!read_into(r, out)) return err(r.error());
  return out;
}

// A whole document: the value, then only whitespace ("trailing characters" otherwise).
template <class T>
Result<T> parse(std::string_view bytes) {
  Reader r(bytes);
  T out{};
  if (!read_into(r, out) || !r.finish()) return err(r.error());
  return out;
}

template <class T>
Result<T> from_value(const Value& v) {
  T out{};
  std::string e;
  if (!Codec<T>{}.convert(v, out, e)) return err(std::move(e));
  return out;
}

template <class T>
Ordered to_ordered_json(const T& v) {
  Ordered j;
  Codec<T>{}.write(v, j);
  return j;
}

// Declared-order text; pretty with a 2-space indent by default, never throws.
template <class T>
std::string to_json(const T& v, int indent = 2) {
  return dump_ordered(to_ordered_json(v), indent);
}

}  // namespace ql::json
