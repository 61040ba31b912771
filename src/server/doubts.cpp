/*
 * Carries out the doubts commands. The list, a new doubt and a follow-up answer from examples in
 * demo mode and otherwise need the device token; the two writes check the user's input before
 * either, and a success empties doubts_cache so that the next list is fetched anew. doubt_media
 * goes another way: it looks in its own cache, then follows a signed link without the token.
 * doubt_seen sends nothing itself and uses seen_doubts to pass on each identifier once.
 */
#include "src/server/doubts.h"

#include <algorithm>
#include <utility>

#include "core/crypto/base64.h"
#include "core/doubts/doubt_draft.h"
#include "core/text/spaces.h"
#include "core/text/utf8.h"
#include "core/time/rfc3339.h"
#include "core/url/url.h"
#include "src/server/api.h"
#include "src/server/command_support.h"

namespace ql::server {

namespace {

constexpr std::string_view kDoubtsPath = "/desktop/v1/doubts";

// Takes a positive age: 5400 gives the time 90 minutes before now.
std::string ago(time::Instant now, std::int64_t seconds) {
  return time::format_rfc3339(time::add_seconds(now, -seconds));
}

// Built from the range and not from a C string, so zero bytes inside a photo or recording are
// kept.
std::string bytes_text(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A POST answered 200 or 201 is the server's record; anything else, 202 included, is a
// refusal the interface shows by its code.
Result<nlohmann::json> write_answer(const HttpResult& result) {
  if (!result.ok()) return err("network");
  const long status = result.response.status;
  if (status != 200 && status != 201) return err(map_write_error(result.response));
  auto body = parse_body(result.response.body);
  if (!body) return err("bad_json");
  return to_answer(*body);
}

// The signed link joined to the base address with exactly one "/" between them; refused unless
// the result still names the server's own origin, so no link can steer the request elsewhere.
Result<std::string> media_request_path(const HttpClient& client, std::string_view path) {
  if (!doubts::is_doubt_media_path(path)) return err("bad_link");
  // Without the slash, text joined to the base address could lengthen its host name: "host" and
  // ".other/x" would become "host.other/x".
  std::string joined = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  if (joined.starts_with("//")) return err("bad_link");
  auto base = url::parse(client.base_address());
  auto full = url::parse(client.base_address() + joined);
  // An origin holds no user name or password, so those are tested separately.
  if (!base || !full || full->origin() != base->origin() || !full->username.empty() || !full->password.empty()) {
    return err("bad_link");
  }
  // Only the part after the base address is returned, because HttpClient::send puts the base in
  // front again.
  return joined;
}

}  // namespace

Result<std::optional<std::vector<std::uint8_t>>> decode_attachment(const std::optional<std::string>& b64) {
  // The outer Result reports a failure, the inner optional a missing attachment; an absent photo
  // or voice note is a success holding nothing.
  if (!b64) return std::optional<std::vector<std::uint8_t>>{};
  // Base64 turns 4 characters into 3 bytes, so a text at this bound decodes to at most 1572864
  // bytes. That is more than the 1228800 named in the error, so passing here does not prove the
  // attachment fits.
  if (b64->size() > kMaxAttachmentB64Chars) return err("too_large:" + std::to_string(doubts::kMaxDoubtBytes));
  auto bytes = crypto::base64_decode(*b64);
  if (!bytes) return err("invalid:data");
  return std::optional<std::vector<std::uint8_t>>(std::move(bytes).value());
}

nlohmann::json example_doubts_list(time::Instant now) {
  nlohmann::json first = {
      {"id", "dbt_ex1"},
      {"session_key", "c1-example"},
      {"class_title", "Mathematics: linear equations (example)"},
      {"status", "answered"},
      {"text", "How do I solve 2x + 6 = 14 step by step? (example)"},
      {"has_photo", false},
      {"has_voice", false},
      {"created_at", ago(now, 5400)},
      {"replies",
       nlohmann::json::array({{{"by", "teacher"},
                               {"name", "Ms. Rivera (example)"},
                               {"text", "Subtract 6 from both sides, then divide by 2: x = 4. (example)"},
                               {"at", ago(now, 1800)}}})},
      {"media", nlohmann::json::object()},
  };
  nlohmann::json second = {
      {"id", "dbt_ex2"},
      {"session_key", "c2-example"},
      {"class_title", "English: reported speech (example)"},
      {"status", "open"},
      {"text", "When do I change \"will\" to \"would\" in reported speech? (example)"},
      {"has_photo", false},
      {"has_voice", false},
      {"created_at", ago(now, 600)},
      {"replies", nlohmann::json::array()},
      {"media", nlohmann::json::object()},
  };
  return {{"doubts", nlohmann::json::array({std::move(first), std::move(second)})},
          {"cursor", nullptr},
          {"example", true}};
}

nlohmann::json example_doubt_answer(std::string_view id) {
  return {{"id", std::string(id)}, {"status", "open"}, {"example", true}};
}

Result<nlohmann::json> doubts_list(state::AppState& state, time::Instant now) {
  if (is_demo_mode(state)) {
    // The questions sent in this example first (newest first), then the example's own.
    nlohmann::json list = example_doubts_list(now);
    nlohmann::json doubts = nlohmann::json::array();
    const auto sent = state.demo_doubts.copy();
    // doubt_send appends to demo_doubts, so the copy is walked backwards to put the newest first.
    for (auto it = sent.rbegin(); it != sent.rend(); ++it) doubts.push_back(*it);
    for (auto& d : list["doubts"]) doubts.push_back(std::move(d));
    list["doubts"] = std::move(doubts);
    return list;
  }
  const auto token = read_device_token(state);
  if (!token) return err(not_paired_error());
  return read_cached_list(state, state.doubts_cache, std::string(kDoubtsPath), *token, "doubts");
}

Result<nlohmann::json> doubt_send(state::AppState& state, const DoubtSendArgs& args) {
  auto photo = decode_attachment(args.photo_b64);
  if (!photo) return std::move(photo).take_error();
  auto voice = decode_attachment(args.voice_b64);
  if (!voice) return std::move(voice).take_error();

  doubts::DoubtDraft draft{args.session_key, args.text, std::move(photo).value(), std::move(voice).value(),
                           args.voice_ms, args.idempotency_key};
  // Comes before the demo branch, so the example refuses the same drafts as a real send.
  if (auto checked = doubts::check_doubt_draft(draft); !checked) return err(checked.error());

  if (is_demo_mode(state)) {
    // Kept in memory for the example's list only: nothing leaves the computer.
    std::string id;
    state.demo_doubts.with([&](std::vector<nlohmann::json>& sent) {
      // Numbered from the list's size while its lock is held, so two sends at once get different
      // identifiers: the first is "dbt_91", the second "dbt_92".
      id = "dbt_9" + std::to_string(sent.size() + 1);
      sent.push_back({{"id", id},
                      {"session_key", draft.session_key},
                      {"class_title", nullptr},
                      {"status", "open"},
                      {"text", draft.text},
                      {"has_photo", draft.photo.has_value()},
                      {"has_voice", draft.voice.has_value()},
                      {"created_at", time::format_rfc3339(args.sent_at)},
                      {"replies", nlohmann::json::array()},
                      {"media", nlohmann::json::object()}});
    });
    return example_doubt_answer(id);
  }
  const auto token = read_device_token(state);
  if (!token) return err(not_paired_error());
  // The request builder tests what it is about to send.
  if (auto checked = doubts::check_doubt_draft(draft); !checked) return err(checked.error());

  std::vector<MultipartPart> parts;
  parts.push_back({"session_key", draft.session_key, std::nullopt, std::nullopt});
  // Text of white space alone gets no part. Other text is sent as typed, whereas doubt_message
  // sends it trimmed.
  if (!text::trim(draft.text).empty()) parts.push_back({"text", draft.text, std::nullopt, std::nullopt});
  if (draft.photo) parts.push_back({"photo", bytes_text(*draft.photo), "photo.jpg", "image/jpeg"});
  if (draft.voice) {
    parts.push_back({"voice", bytes_text(*draft.voice), "voice.webm", "audio/webm"});
    // A length is sent only along with its recording; voice_ms without a voice note is dropped.
    if (draft.voice_ms) parts.push_back({"voice_ms", std::to_string(*draft.voice_ms), std::nullopt, std::nullopt});
  }

  Request request = api_request(Method::Post, std::string(kDoubtsPath), *token);
  // The key comes from the caller, so a retry with the same arguments carries the same key.
  request.add_header("Idempotency-Key", draft.idempotency_key);
  request.multipart(std::move(parts));

  auto answer = write_answer(state.client()->send(request));
  // A failed send leaves the cached list and its tag in place for the next read.
  if (answer) state.doubts_cache.set(std::nullopt);
  return answer;
}

Result<nlohmann::json> doubt_media(state::AppState& state, std::string_view path) {
  if (!doubts::is_doubt_media_path(path)) return err("bad_link");
  // The query is left out, so a newly signed link to the same file still finds the entry. Without
  // a "?" find gives npos and substr takes the whole path.
  const std::string key(path.substr(0, path.find('?')));

  // The answer is built under the lock, since another call may evict the entry as soon as it is
  // released.
  auto hit = state.doubt_media_cache.with([&](const std::vector<state::DoubtMediaEntry>& cache) {
    std::optional<nlohmann::json> found;
    for (const auto& entry : cache) {
      if (entry.key == key) {
        found = nlohmann::json{{"mime", entry.mime}, {"b64", crypto::base64_encode(entry.bytes)}};
        break;
      }
    }
    return found;
  });
  if (hit) return *std::move(hit);

  const HttpClient& client = *state.client();
  auto target = media_request_path(client, path);
  if (!target) return std::move(target).take_error();

  // A signed link stands in for the device token: only the version header goes along.
  Request request(Method::Get, std::move(target).value());
  request.redirects = Redirects::SameOrigin;  // media shown as the academy's comes from it
  request.add_header("X-QL-App-Version", app_version());
  request.max_body_bytes = kMaxDoubtMediaBytes;
  const HttpResult result = client.send(request);

  // Once a head has arrived its status is judged first, even if the body then broke off: a 403
  // with a broken body is "link_expired", not "network".
  const bool have_status = result.ok() || result.head_received;
  if (!have_status) return err("network");
  const long status = result.response.status;
  if (status == 403) return err("link_expired");
  if (status == 404) return err("not_found");
  if (status != 200) return err("server_" + std::to_string(status));
  // Tested after the status, so "too_large" is said only of a 200 answer. The next line stops
  // other incomplete bodies, so no partial file reaches the cache.
  if (result.failure == Failure::BodyTooLarge) return err("too_large");
  if (!result.ok()) return err("network");

  const std::string& body = result.response.body;
  // The type is read from the link, not from the answer's Content-Type: "/photo" in it means JPEG,
  // anything else WebM audio.
  std::string mime = path.find("/photo") != std::string_view::npos ? "image/jpeg" : "audio/webm";
  // Must come before the cache step, which moves mime away.
  nlohmann::json answer = {{"mime", mime}, {"b64", crypto::base64_encode(body)}};

  // Entries stand in order of arrival, and the ninth pushes out the first. A hit does not move its
  // entry, so a file in frequent use is dropped in its turn too.
  state.doubt_media_cache.with([&](std::vector<state::DoubtMediaEntry>& cache) {
    cache.push_back({key, std::move(mime), std::vector<std::uint8_t>(body.begin(), body.end())});
    while (cache.size() > kDoubtMediaCacheSize) cache.erase(cache.begin());
  });
  return answer;
}

Result<nlohmann::json> doubt_message(state::AppState& state, std::string_view id, std::string_view text) {
  const std::string_view trimmed = text::trim(text);
  // The limit counts characters, not bytes, and applies to the trimmed text, which is also what is
  // sent.
  if (trimmed.empty() || text::count_chars(trimmed) > doubts::kMaxTextChars) return err("invalid:text");
  if (is_demo_mode(state)) return example_doubt_answer(id);
  const auto token = read_device_token(state);
  if (!token) return err(not_paired_error());
  // Tested before the identifier goes into the request path; a malformed one reads as an unknown
  // doubt and nothing is sent.
  if (!doubts::is_doubt_id(id)) return err("not_found");

  Request request = api_request(Method::Post, std::string(kDoubtsPath) + "/" + std::string(id) + "/messages", *token);
  // By default dump throws on text that is not valid UTF-8; this handler puts U+FFFD in place of
  // the bad bytes.
  request.json_body(nlohmann::json{{"text", std::string(trimmed)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));

  auto answer = write_answer(state.client()->send(request));
  if (answer) state.doubts_cache.set(std::nullopt);
  return answer;
}

nlohmann::json doubt_seen(state::AppState& state, std::string_view id,
                          const std::function<void(nlohmann::json)>& queue_ack) {
  if (is_demo_mode(state) || !doubts::is_doubt_id(id)) return nullptr;
  // Search and insert share one lock, so two calls at once for the same doubt cannot both see it
  // as new.
  const bool added = state.seen_doubts.with([&](std::vector<std::string>& seen) {
    if (std::find(seen.begin(), seen.end(), id) != seen.end()) return false;
    seen.emplace_back(id);
    return true;
  });
  // Called after the lock is released, so the callback may itself use seen_doubts. With an empty
  // callback the identifier stays recorded and no acknowledgement is queued.
  if (added && queue_ack) queue_ack(nlohmann::json{{"event", "seen"}, {"id", std::string(id)}, {"kind", "doubt"}});
  return nullptr;
}

}  // namespace ql::server
