#pragma once
// Conventions shared by every request to the academy server: the base address, the fixed
// headers, the bearer device token, the conditional list read and the mapping of failed
// answers to the short error codes the local interface shows.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/json/value.h"
#include "core/result.h"
#include "src/server/http_client.h"
#include "src/server/list_cache.h"

namespace ql::server {

// Body caps of the academy's answers, each fitting what the answer holds (the client's default
// of 64 KiB covers the write answers: acknowledgements, doubt writes, device sign-outs).
// A device token and a little about the device.
inline constexpr std::size_t kMaxTokenAnswerBytes = 16 * 1024;
// A page of the doubts or devices list.
inline constexpr std::size_t kMaxListAnswerBytes = 2 * 1024 * 1024;

// "https://" + the application host of the compiled-in navigation policy.
std::string default_base_address();

// A short snake_case code ("network", "signed_out", "rate_limited:60", ...). Operations return
// it as the error text of a Result.
using ApiErrorCode = std::string;

ApiErrorCode not_paired_error();

// Authorization: "Bearer <token>". A token that is not a valid header value marks the request
// invalid, so sending it fails as "network" with nothing sent.
Request& with_bearer_token(Request& request, std::string_view token);

// A request with the fixed headers in their order: Authorization (when a token is given),
// Accept "application/json", X-QL-App-Version. It follows redirects within the academy's
// origin only.
Request api_request(Method method, std::string path, std::optional<std::string_view> token);

// First value of the header as an unsigned 64-bit decimal ("+" allowed, white space trimmed);
// none when absent, holding a byte outside tab and 0x20..0x7E, or not such a number.
std::optional<std::uint64_t> header_u64(const Headers& headers, std::string_view name);

// The ETag header when it holds only tabs and bytes 0x20..0x7E (an empty one stays ""),
// none otherwise.
std::optional<std::string> entity_tag(const Headers& headers);

// Answer bodies are read into a tree where a repeated key keeps the later value.
Result<json::Value> parse_body(std::string_view body);

struct Fresh {
  json::Value body;
  std::optional<std::string> etag;
};
struct NotModified {};
using EtagFetch = std::variant<Fresh, NotModified>;

// The code of a list read's answer other than 200 and 304.
ApiErrorCode map_read_error(long status, const Headers& headers);

// Conditional GET of a list (doubts, devices); fails with an ApiErrorCode.
Result<EtagFetch> get_json_with_etag(const HttpClient& client, std::string path, std::string_view token,
                                     const std::optional<std::string>& etag);

// The code of a write's answer that was not taken as success.
ApiErrorCode map_write_error(const Response& response);

// The object's keys in ascending byte order; empty for anything but an object.
std::vector<std::string> error_field_names(const json::Value& object);

}  // namespace ql::server
