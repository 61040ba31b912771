#pragma once
// The doubts screen's five commands: the list of the user's doubts, sending a new doubt with an
// optional photo and voice note, fetching a doubt's media through its signed link, a follow-up
// message and marking an answered doubt as seen. Every body but doubt_seen blocks on the
// network and runs on a task thread. The caller has already checked the page's origin.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/time/instant.h"
#include "src/state/app_state.h"

namespace ql::server {

// Longest base64 text decoded for one attachment; longer texts are refused undecoded.
inline constexpr std::size_t kMaxAttachmentB64Chars = 2097152;
// Largest media body read into memory, and how many media files stay cached.
inline constexpr std::size_t kMaxDoubtMediaBytes = 2097152;
inline constexpr std::size_t kDoubtMediaCacheSize = 8;

struct DoubtSendArgs {
  std::string session_key;
  std::string text;
  std::optional<std::string> photo_b64;
  std::optional<std::string> voice_b64;
  std::optional<std::uint64_t> voice_ms;
  std::string idempotency_key;
  // When it was sent: the time of a question kept in the example's list.
  time::Instant sent_at{};
};

// None → no attachment; "too_large:1228800" for a text over the limit (not decoded);
// "invalid:data" for anything but canonical padded standard base64.
Result<std::optional<std::vector<std::uint8_t>>> decode_attachment(const std::optional<std::string>& b64);

// The built-in examples of demo mode, dated from `now`.
nlohmann::json example_doubts_list(time::Instant now);
nlohmann::json example_doubt_answer(std::string_view id);

Result<nlohmann::json> doubts_list(state::AppState& state, time::Instant now);
Result<nlohmann::json> doubt_send(state::AppState& state, const DoubtSendArgs& args);
// {"mime", "b64"} of a signed doubt media link.
Result<nlohmann::json> doubt_media(state::AppState& state, std::string_view path);
Result<nlohmann::json> doubt_message(state::AppState& state, std::string_view id, std::string_view text);
// Never waits on the network: records the identifier and hands one acknowledgement item to
// `queue_ack`, at most once per identifier until sign-out. Always answers null.
nlohmann::json doubt_seen(state::AppState& state, std::string_view id,
                          const std::function<void(nlohmann::json)>& queue_ack);

}  // namespace ql::server
