#pragma once
// What the academy commands share: the demo-mode and device-token reads (copies taken under
// their member's lock, released before any request), the cached list read of the doubts and
// devices screens, and answer bodies turned into the commands' JSON values.
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/value.h"
#include "core/result.h"
#include "core/sync/locked.h"
#include "src/state/app_state.h"

namespace ql::server {

bool is_demo_mode(state::AppState& state);
std::optional<std::string> read_device_token(state::AppState& state);

// A parsed answer body as a command's value.
nlohmann::json to_answer(const json::Value& body);

// The list read both list screens make: a conditional GET with the cached entity tag; a fresh
// answer replaces the cache, "not modified" answers the cached body (or {<list_key>: []} when
// the cache was emptied meanwhile), a 404 answers {<list_key>: [], "off": true} and any other
// failure is the error, the cache left alone. The token must be in hand.
Result<nlohmann::json> read_cached_list(state::AppState& state, Locked<std::optional<state::ListCache>>& cache,
                                        std::string path, std::string_view token, std::string_view list_key);

}  // namespace ql::server
