/*
 * Copies a parsed nlohmann tree into the project's own json::Value by recursion, stopping at the
 * first failure. tree_from_json then returns the error text alone and discards the partly filled
 * tree.
 */
#include "src/state/json_tree.h"

#include <string>
#include <utility>

namespace ql::state {

namespace {

bool convert(const nlohmann::json& j, json::Value& out, int budget, std::string& e) {
  using T = nlohmann::json::value_t;
  switch (j.type()) {
    case T::null:
    case T::discarded: out = nullptr; return true;
    case T::boolean: out = j.get<bool>(); return true;
    case T::number_unsigned: out = j.get<std::uint64_t>(); return true;
    case T::number_integer: {
      auto i = j.get<std::int64_t>();
      // A non-negative number may be stored as signed; it moves to the unsigned kind, so 5 has one
      // form however it was built, while -3 stays signed.
      if (i >= 0) out = static_cast<std::uint64_t>(i);
      else out = i;
      return true;
    }
    case T::number_float: out = j.get<double>(); return true;
    case T::string: out = j.get<std::string>(); return true;
    case T::binary:
      e = "invalid type: binary data";
      return false;
    case T::array: {
      // Only containers are checked. With a budget of 2, [1] converts, but [[1]] fails because the
      // inner array is reached with 1.
      if (budget <= 1) {
        e = "recursion limit exceeded";
        return false;
      }
      json::Array a;
      a.reserve(j.size());
      for (const auto& x : j) {
        if (!convert(x, a.emplace_back(), budget - 1, e)) return false;
      }
      out = std::move(a);
      return true;
    }
    case T::object: {
      if (budget <= 1) {
        e = "recursion limit exceeded";
        return false;
      }
      json::Object o;
      o.reserve(j.size());
      for (const auto& [k, x] : j.items()) {
        // The member is appended first and its value converted in place, which avoids moving a
        // finished subtree.
        o.emplace_back(k, json::Value{});
        if (!convert(x, o.back().second, budget - 1, e)) return false;
      }
      out = std::move(o);
      return true;
    }
  }
  e = "unknown value";
  return false;
}

}  // namespace

Result<json::Value> tree_from_json(const nlohmann::json& j, int depth_budget) {
  json::Value out;
  std::string e;
  if (!convert(j, out, depth_budget, e)) return err(std::move(e));
  return out;
}

}  // namespace ql::state
