#pragma once
// Values that arrive already parsed (command arguments) go through the same record
// descriptions as file text; this turns them into the reader's tree form.
#include <nlohmann/json.hpp>

#include "core/json/reader.h"
#include "core/json/value.h"
#include "core/result.h"

namespace ql::state {

// Numbers keep their kind (non-negative integer, negative integer, floating point), so a
// count written 85.0 is still refused by the record rules. Deeper nesting than the text
// reader's budget fails with "recursion limit exceeded".
Result<json::Value> tree_from_json(const nlohmann::json& j, int depth_budget = json::kDefaultDepthBudget);

}  // namespace ql::state
