#pragma once
// Acknowledgements (what reached the user) and the decline of an academy call. Both are
// fire-and-forget: a task per request, the answer and every failure dropped, nothing retried.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/server/executor.h"

namespace ql::state {
class AppState;
}

namespace ql::server {

class HttpClient;

// One acknowledgement: {"kind", "id" or "key", "event"}. An nlohmann::json object keeps its
// keys sorted, which is the order the server reads them in.
using AckItem = nlohmann::json;

inline constexpr std::size_t kMaxAckItems = 20;

// Drops the item in demo mode or without a device token; otherwise sends it as a list of one
// on the executor and returns at once.
void queue_ack(state::AppState& state, Executor& executor, AckItem item);

// Posts the first 20 items as {"items":[...]} and drops the answer. Blocking.
void send_acks(const HttpClient& client, const std::string& token, const std::vector<AckItem>& items);

// Nothing in demo mode or without a device token; otherwise posts the decline on the executor.
void decline_call(state::AppState& state, Executor& executor, std::uint64_t call_id);

// Posts the decline of the call and drops the answer. Blocking.
void decline_call_request(const HttpClient& client, const std::string& token, std::uint64_t call_id);

}  // namespace ql::server
