#pragma once
// Writers. Files keep a declared member order (ordered_json); maps the program builds at run
// time keep their keys in ascending byte order (nlohmann::json's std::map). Both dump with
// invalid UTF-8 replaced by U+FFFD: a dump that throws would take the program down.
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/value.h"

namespace ql::json {

// indent < 0: compact; otherwise one member per line with that many spaces per level,
// ": " between key and value, "[]"/"{}" for empty containers, no newline at the end.
std::string dump_ordered(const nlohmann::ordered_json& j, int indent = 2);
std::string dump_sorted(const nlohmann::json& j, int indent = -1);

// A tree as an ordered document (members in their stored order).
nlohmann::ordered_json to_ordered(const Value& v);

}  // namespace ql::json
