/*
 * Reads what the academy commands share out of the app state, and keeps a list in one of its cache
 * slots. read_cached_list takes the stored entity tag, asks the server through get_json_with_etag,
 * then stores the new body or reuses the old one.
 */
#include "src/server/command_support.h"

#include <utility>
#include <variant>

#include "core/json/writer.h"
#include "src/server/api.h"

namespace ql::server {

bool is_demo_mode(state::AppState& state) {
  return state.demo_role.with([](const std::optional<std::string>& role) { return role.has_value(); });
}

std::optional<std::string> read_device_token(state::AppState& state) { return state.device_token.copy(); }

nlohmann::json to_answer(const json::Value& body) { return nlohmann::json(json::to_ordered(body)); }

Result<nlohmann::json> read_cached_list(state::AppState& state, Locked<std::optional<state::ListCache>>& cache,
                                        std::string path, std::string_view token, std::string_view list_key) {
  // The lock covers only this copy, not the request, so the slot may change before the answer
  // comes; the last step therefore looks at it again.
  const std::optional<std::string> etag =
      cache.with([](const std::optional<state::ListCache>& c) { return c ? c->etag : std::nullopt; });
  auto fetched = get_json_with_etag(*state.client(), std::move(path), token, etag);
  if (!fetched) {
    if (fetched.error() == "not_found") {
      return nlohmann::json{{std::string(list_key), nlohmann::json::array()}, {"off", true}};
    }
    return std::move(fetched).take_error();
  }
  if (auto* fresh = std::get_if<Fresh>(&fetched.value())) {
    nlohmann::json body = to_answer(fresh->body);
    // Stored as a pair, so that a later 304 to this tag is answered with its own body.
    cache.set(state::ListCache{body, fresh->etag});
    return body;
  }
  return cache.with([&](const std::optional<state::ListCache>& c) {
    if (c) return c->body;
    return nlohmann::json{{std::string(list_key), nlohmann::json::array()}};
  });
}

}  // namespace ql::server
