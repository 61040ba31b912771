/*
 * Turns the JSON arguments of a call into typed values, driven by the argument list of the
 * command's table row. read_args walks that list, checks each value against its kind and stops at
 * the first error; what passes is stored in Args under the same key. The accessors then look up by
 * key and type, so a body must ask with the accessor that fits the kind in the row. Keys the row
 * does not list are ignored.
 */
#include "src/shell/bridge/command_args.h"

#include <limits>

#include "src/state/settings.h"

namespace ql::shell {
namespace {

using nlohmann::json;

// record() returns a reference, so its fallback has to outlive the call; a function-local static
// does.
const json& null_json() {
  static const json v;
  return v;
}

// How the reader names a value it did not expect.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
    // The replace handler substitutes invalid UTF-8; with the default strict handler dump would
    // throw while the error text is being built.
    case json::value_t::string: return "string " + v.dump(-1, ' ', false, json::error_handler_t::replace);
    case json::value_t::number_unsigned: return "integer `" + std::to_string(v.get<std::uint64_t>()) + "`";
    case json::value_t::number_integer: return "integer `" + std::to_string(v.get<std::int64_t>()) + "`";
    case json::value_t::number_float: return "floating point `" + v.dump() + "`";
    case json::value_t::array: return "a sequence";
    case json::value_t::object: return "a map";
    case json::value_t::binary: return "bytes";
    case json::value_t::discarded: break;
  }
  return "an unknown value";
}

std::string mismatch(const json& found, std::string_view expected) {
  return "invalid type: " + describe(found) + ", expected " + std::string(expected);
}

}  // namespace

template <class T>
const T* Args::get(std::string_view key) const {
  // Null both for an absent key and for a value held as another type, so asking for text under a
  // flag's key looks like a missing argument. The pointer refers into the map and is good only
  // until that entry is replaced.
  auto it = values_.find(key);
  if (it == values_.end()) return nullptr;
  return std::get_if<T>(&it->second);
}

std::string Args::text(std::string_view key) const {
  const auto* v = get<std::string>(key);
  return v ? *v : std::string();
}

std::optional<std::string> Args::opt_text(std::string_view key) const {
  const auto* v = get<std::string>(key);
  if (!v) return std::nullopt;
  return *v;
}

bool Args::flag(std::string_view key) const {
  const auto* v = get<bool>(key);
  return v && *v;
}

std::optional<bool> Args::opt_flag(std::string_view key) const {
  const auto* v = get<bool>(key);
  if (!v) return std::nullopt;
  return *v;
}

std::optional<std::uint64_t> Args::number(std::string_view key) const {
  const auto* v = get<std::uint64_t>(key);
  if (!v) return std::nullopt;
  return *v;
}

const json& Args::record(std::string_view key) const {
  const auto* v = get<json>(key);
  return v ? *v : null_json();
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view reason) {
  std::string out = "invalid argument `";
  out.append(key).append("` of command `").append(command).append("`: ").append(reason);
  return out;
}

Result<Args> read_args(const CommandSpec& desc, const json& args, bool raw_body) {
  Args out;
  for (const auto& a : desc.args) {
    auto fail = [&](const std::string& reason) {
      return err(argument_error(desc.name, a.key, reason));
    };
    // Tested inside the loop, so a command without arguments still accepts a call that carried raw
    // bytes.
    if (raw_body) {
      return fail("command " + std::string(desc.name) + " expected a value for key " + std::string(a.key) +
                  " but the call carried raw bytes");
    }
    const json* v = nullptr;
    // A body that is not an object leaves every key missing: optional arguments are skipped and
    // the first required one fails.
    if (args.is_object()) {
      auto it = args.find(std::string(a.key));
      if (it != args.end()) v = &*it;
    }
    const bool optional = a.kind == ArgKind::OptText || a.kind == ArgKind::OptBool || a.kind == ArgKind::OptU64;
    // A null for a required argument passes this test and is refused by its kind below, so {"on":
    // null} reports "invalid type: null, expected a boolean", while {} reports a missing key.
    if (v == nullptr || (optional && v->is_null())) {
      if (optional) continue;
      if (v == nullptr) {
        return fail("command " + std::string(desc.name) + " missing required key " + std::string(a.key));
      }
    }
    switch (a.kind) {
      case ArgKind::Text:
      case ArgKind::OptText:
        if (!v->is_string()) return fail(mismatch(*v, "a string"));
        out.set(std::string(a.key), v->get<std::string>());
        break;
      case ArgKind::Bool:
      case ArgKind::OptBool:
        if (!v->is_boolean()) return fail(mismatch(*v, "a boolean"));
        out.set(std::string(a.key), v->get<bool>());
        break;
      case ArgKind::OptU64:
        // Only an integer spelling that fits counts: -1, 1.5 and 1e3 are refused. The reader
        // keeps any minus-signed integer as signed, so a signed zero was written "-0": refused
        // like every negative, and named as the negative zero it is.
        if (!v->is_number_unsigned()) {
          if (v->is_number_integer() && v->get<std::int64_t>() == 0) return fail(mismatch(json(-0.0), "u64"));
          if (v->is_number_integer() && v->get<std::int64_t>() > 0) {  // built in code from a signed type
            out.set(std::string(a.key), static_cast<std::uint64_t>(v->get<std::int64_t>()));
            break;
          }
          return fail(mismatch(*v, "u64"));
        }
        out.set(std::string(a.key), v->get<std::uint64_t>());
        break;
      case ArgKind::SettingsRecord:
        // Only the outer shape is checked here; an array is let through because the record may
        // also be written by position.
        if (!v->is_object() && !v->is_array()) return fail(mismatch(*v, "struct Settings"));
        // The record's own reader decides here, before the origin guard, like every other
        // argument: a bad settings record is reported even to a foreign page.
        if (auto read = state::read_settings_arg(args); !read) return err(read.error());
        out.set(std::string(a.key), *v);
        break;
    }
  }
  return out;
}

}  // namespace ql::shell
