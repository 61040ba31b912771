/*
 * Turns JSON trees into text and copies the program's own Value tree into an ordered nlohmann
 * document. The copy recurses through arrays and objects, and its result can go straight to
 * dump_ordered.
 */
#include "core/json/writer.h"

namespace ql::json {

std::string dump_ordered(const nlohmann::ordered_json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump_sorted(const nlohmann::json& j, int indent) {
  return j.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

nlohmann::ordered_json to_ordered(const Value& v) {
  switch (v.kind()) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return v.as_bool();
    case Kind::UInt: return v.as_uint();
    case Kind::Int: return v.as_int();
    case Kind::Float: return v.as_float();
    case Kind::String: return v.as_string();
    case Kind::Array: {
      auto out = nlohmann::ordered_json::array();
      for (const Value& e : v.as_array()) out.push_back(to_ordered(e));
      return out;
    }
    case Kind::Object: {
      auto out = nlohmann::ordered_json::object();
      // Assigning by key appends a new member, which keeps the stored order; a repeated key would
      // overwrite the value at its first position.
      for (const auto& [k, e] : v.as_object()) out[k] = to_ordered(e);
      return out;
    }
  }
  // Reached when kind() matches no case above; such a value becomes null.
  return nullptr;
}

}  // namespace ql::json
