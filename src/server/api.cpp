/*
 * Builds requests to the academy server and turns its answers into values or short error codes.
 * api_request sets the shared headers and the redirect rule; get_json_with_etag sends a
 * conditional GET made with it and yields a fresh body, "not modified" or a code from
 * map_read_error. Write commands send their own requests and hand a refused answer to
 * map_write_error, which reads the JSON body as well as the status. No state is kept between
 * calls.
 */
#include "src/server/api.h"

#include <algorithm>
#include <charconv>

#include "core/json/reader.h"
#include "core/policy/policy.h"

namespace ql::server {

namespace {

bool visible_ascii_or_tab(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char ch) {
    const auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c <= 0x7E);
  });
}

// Fallback for a status with no code of its own: 503 gives "server_503", and an unexpected success
// such as 202 gives "server_202".
std::string status_code(long status) { return "server_" + std::to_string(status); }

}  // namespace

std::string default_base_address() { return "https://" + policy::load_policy().app_host; }

ApiErrorCode not_paired_error() { return "not_paired"; }

Request& with_bearer_token(Request& request, std::string_view token) {
  return request.add_header("Authorization", "Bearer " + std::string(token));
}

Request api_request(Method method, std::string path, std::optional<std::string_view> token) {
  Request r(method, std::move(path));
  // Only the academy answers for the academy: an answer from wherever a redirect points could
  // stand in for its feed, token or lists, and a 307/308 would carry the body (a pairing code,
  // a doubt) there. Such a redirect fails the call as a network failure would.
  r.redirects = Redirects::SameOrigin;
  if (token) with_bearer_token(r, *token);
  r.add_header("Accept", "application/json");
  r.add_header("X-QL-App-Version", app_version());
  return r;
}

std::optional<std::uint64_t> header_u64(const Headers& headers, std::string_view name) {
  const auto raw = find_header(headers, name);
  if (!raw || !visible_ascii_or_tab(*raw)) return std::nullopt;
  std::string_view v = *raw;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  // std::from_chars takes no "+", so one sign is dropped here: "+15" reads as 15, while "++15" and
  // a lone "+" fail the digit test below.
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty() || !std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  std::uint64_t out = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  // Digits alone can still overflow: 18446744073709551616, one past the 64-bit maximum, gives none
  // instead of a wrapped number.
  if (ec != std::errc() || end != v.data() + v.size()) return std::nullopt;
  return out;
}

std::optional<std::string> entity_tag(const Headers& headers) {
  auto tag = find_header(headers, "ETag");
  // A tag that fails the test counts as none, so a caller that stored it sends its next read
  // without If-None-Match and gets the whole list again.
  if (!tag || !visible_ascii_or_tab(*tag)) return std::nullopt;
  return tag;
}

Result<json::Value> parse_body(std::string_view body) { return json::parse_value(body, json::Duplicates::LaterWins); }

ApiErrorCode map_read_error(long status, const Headers& headers) {
  switch (status) {
    case 401: return "signed_out";
    case 404: return "not_found";
    // Retry-After may also be an HTTP date, which is no plain number; header_u64 then gives none
    // and the wait falls back to 60. Writes fall back to 30.
    case 429: return "rate_limited:" + std::to_string(header_u64(headers, "Retry-After").value_or(60));
    default: return status_code(status);
  }
}

Result<EtagFetch> get_json_with_etag(const HttpClient& client, std::string path, std::string_view token,
                                     const std::optional<std::string>& etag) {
  Request request = api_request(Method::Get, std::move(path), token);
  request.max_body_bytes = kMaxListAnswerBytes;
  if (etag) request.add_header("If-None-Match", *etag);
  HttpResult sent = client.send(request);
  if (!sent.ok()) return err("network");
  const Response& r = sent.response;
  if (r.status == 200) {
    auto body = parse_body(r.body);
    if (!body) return err("bad_json");
    return EtagFetch(Fresh{std::move(body).value(), entity_tag(r.headers)});
  }
  if (r.status == 304) return EtagFetch(NotModified{});
  return err(map_read_error(r.status, r.headers));
}

ApiErrorCode map_write_error(const Response& response) {
  const auto retry_after = header_u64(response.headers, "Retry-After");
  // Parsed before the status is looked at. A body that is not JSON only leaves the details unset;
  // the status still gets its code.
  auto parsed = parse_body(response.body);
  const json::Value* body = parsed ? &parsed.value() : nullptr;
  std::optional<std::string> code;
  if (body != nullptr) {
    if (const json::Value* c = body->find("code"); c != nullptr && c->is_string()) code = c->as_string();
  }
  switch (response.status) {
    case 401: return "signed_out";
    case 403: return "forbidden";
    case 404: return "not_found";
    case 409:
      // A conflict passes the server's own code through unchanged; without one, or with an empty
      // one, it becomes "server_409".
      if (code && !code->empty()) return *code;
      return status_code(409);
    case 413: {
      if (code == "academy_quota") return "academy_quota";
      // Stays 0, giving "too_large:0", when the body has no max_bytes or one that is not an
      // unsigned integer.
      std::uint64_t max_bytes = 0;
      if (body != nullptr) {
        if (const json::Value* m = body->find("max_bytes"); m != nullptr && m->is_uint()) max_bytes = m->as_uint();
      }
      return "too_large:" + std::to_string(max_bytes);
    }
    case 422: {
      // Errors keyed "text" and "photo" give "invalid:photo,text", the names sorted; without an
      // errors object the code is a bare "invalid:".
      std::string out = "invalid:";
      if (body != nullptr) {
        if (const json::Value* errors = body->find("errors"); errors != nullptr) {
          const auto names = error_field_names(*errors);
          for (std::size_t i = 0; i < names.size(); ++i) {
            if (i > 0) out += ',';
            out += names[i];
          }
        }
      }
      return out;
    }
    case 429: return "rate_limited:" + std::to_string(retry_after.value_or(30));
    default: return status_code(response.status);
  }
}

std::vector<std::string> error_field_names(const json::Value& object) {
  std::vector<std::string> names;
  if (!object.is_object()) return names;
  for (const auto& [key, value] : object.as_object()) names.push_back(key);
  std::sort(names.begin(), names.end());  // std::string compares bytes as unsigned char
  return names;
}

}  // namespace ql::server
