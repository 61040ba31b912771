/*
 * Turns acknowledgements and call declines into POST requests. The queueing functions take the
 * client and token from the app state on the calling thread, then hand both to a task that runs
 * the blocking sender, so the task itself never reads the app state.
 */
#include "src/server/acks.h"

#include <memory>
#include <optional>
#include <utility>

#include "src/server/api.h"
#include "src/server/http_client.h"
#include "src/state/app_state.h"

namespace ql::server {

namespace {

// The client and the token the task will use, or nothing when the request must not be sent.
struct Sender {
  std::shared_ptr<HttpClient> client;
  std::string token;
};

// The shared pointer in the result keeps the client alive until the task has finished with it.
std::optional<Sender> sender_for(state::AppState& state) {
  if (state.demo_role.copy()) return std::nullopt;
  std::optional<std::string> token = state::current_token(state).token;
  if (!token || !state.client()) return std::nullopt;
  return Sender{state.client(), std::move(*token)};
}

}  // namespace

void queue_ack(state::AppState& state, Executor& executor, AckItem item) {
  std::optional<Sender> sender = sender_for(state);
  if (!sender) return;
  (void)executor.spawn([s = std::move(*sender), item = std::move(item)]() {
    send_acks(*s.client, s.token, std::vector<AckItem>{item});
  });
}

void send_acks(const HttpClient& client, const std::string& token, const std::vector<AckItem>& items) {
  nlohmann::json list = nlohmann::json::array();
  // Given 25 items, indexes 0 to 19 are sent and the last 5 are dropped; an empty list still posts
  // an empty array.
  for (std::size_t i = 0; i < items.size() && i < kMaxAckItems; ++i) list.push_back(items[i]);
  nlohmann::json body = {{"items", std::move(list)}};
  Request request = api_request(Method::Post, "/desktop/v1/ack", token);
  // With the replace handler, invalid UTF-8 in an item becomes U+FFFD; the default handler would
  // throw here.
  request.json_body(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  (void)client.send(request);
}

void decline_call(state::AppState& state, Executor& executor, std::uint64_t call_id) {
  std::optional<Sender> sender = sender_for(state);
  if (!sender) return;
  (void)executor.spawn([s = std::move(*sender), call_id]() { decline_call_request(*s.client, s.token, call_id); });
}

void decline_call_request(const HttpClient& client, const std::string& token, std::uint64_t call_id) {
  const Request request =
      api_request(Method::Post, "/desktop/v1/calls/" + std::to_string(call_id) + "/decline", token);
  (void)client.send(request);
}

}  // namespace ql::server
