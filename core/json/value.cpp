/*
 * Looks up members in a document tree and puts values into words for error messages.
 * describe_found picks the wording by kind and hands floats and strings to their own helpers,
 * while dump goes through the ordered tree of the writer.
 */
#include "core/json/value.h"

#include <charconv>
#include <cstdio>

#include "core/json/writer.h"

namespace ql::json {

const Value* Value::find(std::string_view key) const {
  if (!is_object()) return nullptr;
  // Linear scan in stored order, so with repeated keys the first one is returned.
  for (const auto& [k, v] : as_object()) {
    if (k == key) return &v;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  // Casting const away is sound because this overload runs only on a non-const Value.
  return const_cast<Value*>(static_cast<const Value&>(*this).find(key));
}

std::string describe_float(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  // Keeps a whole double distinct from an integer: 5.0 prints as "5" and becomes "5.0", while
  // "1e+20", "inf" and "nan" stay as they are.
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

std::string describe_string(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[12];
          std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
          out += buf;
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

std::string describe_found(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return v.as_bool() ? "boolean `true`" : "boolean `false`";
    case Kind::UInt: return "integer `" + std::to_string(v.as_uint()) + "`";
    case Kind::Int: return "integer `" + std::to_string(v.as_int()) + "`";
    case Kind::Float: return "floating point `" + describe_float(v.as_float()) + "`";
    case Kind::String: return "string " + describe_string(v.as_string());
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

std::string dump(const Value& v, int indent) { return dump_ordered(to_ordered(v), indent); }

}  // namespace ql::json
