#pragma once
// The one HTTP client of the process, on libcurl.
//
// Every call is blocking: send() returns when the answer has been read completely or the
// request failed. Call it only from worker threads (the task pool, the poller, the update
// loop), never from the main thread — a request may take the whole request time-out.
// One client is shared by any number of threads at once; it keeps one connection pool, DNS
// cache and TLS session cache for all of them.
//
// The client never logs: requests carry the device token, and answers may carry anything.
// Proxies come from the environment (http_proxy, https_proxy, no_proxy, as libcurl reads them);
// TLS is verified against the public roots compiled into the program, never the system's files.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace ql::server {

// Header lines in the order sent or received; names compare without regard to case.
using Headers = std::vector<std::pair<std::string, std::string>>;

// First value of a header, none when absent.
std::optional<std::string> find_header(const Headers& headers, std::string_view name);

// An HTTP token (RFC 9110): header names.
bool is_valid_header_name(std::string_view name);
// A field value that cannot split or end the header block: tab, visible ASCII, space and
// bytes from 0x80 up; no CR, LF, NUL or other control character.
bool is_valid_header_value(std::string_view value);

// The path, then the query pairs form-encoded ("," becomes %2C, " " becomes "+"), joined with
// "?" — or "&" when the path carries a query of its own.
std::string build_target(std::string_view path,
                         const std::vector<std::pair<std::string, std::string>>& query);

enum class Method : std::uint8_t { Get, Head, Post, Put, Delete };

// Which redirects a request follows. Every kind refuses a hop from https to plain http; a
// refused hop fails the request as Network, with no answer in the result.
//
// Every address a request goes to, the first one and each redirect's, is read once by the
// program's URL parser (core/url; a Location against the address just asked, as a browser
// reads it), and that reading serialized is what libcurl gets — never the text a caller or an
// answer gave, which libcurl could read as another host. The address must be https, or plain
// http to the loopback host (test servers); it may hold no user name or password, and its text
// no tab, line feed or carriage return (the parser drops them unseen); libcurl's own reading of
// the serialized form must name the same scheme, host, port, path and query. Anything else fails
// the request as Network before anything is sent.
enum class Redirects : std::uint8_t {
  Follow,      // to any origin; the Authorization header stays behind when the origin changes
  SameOrigin,  // only to the origin (scheme, host, port) the request was sent to
};

struct MultipartPart {
  std::string name;
  std::string data;
  std::optional<std::string> file_name;     // a file part when set
  std::optional<std::string> content_type;  // e.g. "image/jpeg"
};

struct Request {
  enum class BodyKind : std::uint8_t { None, Bytes, Multipart };

  Method method = Method::Get;
  // Appended to the client's base address as it is; may hold a query of its own. The result
  // must stay on the base address's origin.
  std::string path;
  std::vector<std::pair<std::string, std::string>> query;
  Headers headers;

  BodyKind body_kind = BodyKind::None;
  std::string body;          // BodyKind::Bytes
  std::string content_type;  // BodyKind::Bytes, e.g. "application/json"
  std::vector<MultipartPart> parts;

  // Reading stops, and the request fails with BodyTooLarge, past this many body bytes as
  // decoded (a small compressed answer may not unpack to more). Unset: the client's default.
  std::optional<std::size_t> max_body_bytes;

  Redirects redirects = Redirects::Follow;
  // When set, every address a redirect leads to must pass it as well (absolute, as serialized).
  std::function<bool(std::string_view address)> redirect_check;

  // Set by add_header on a name or value that is not allowed; send() then refuses the
  // request without sending anything.
  bool invalid = false;

  Request() = default;
  Request(Method m, std::string p) : method(m), path(std::move(p)) {}

  // Appends a header; a header that may not be sent marks the request invalid instead.
  Request& add_header(std::string_view name, std::string_view value);
  // A JSON body (Content-Type application/json).
  Request& json_body(std::string text);
  Request& multipart(std::vector<MultipartPart> parts);
};

struct Response {
  long status = 0;
  Headers headers;   // of the last answer when redirects were followed
  std::string body;  // raw bytes as received (after content decoding)

  std::optional<std::string> header(std::string_view name) const { return find_header(headers, name); }
};

enum class Failure : std::uint8_t {
  None,
  Network,       // not sent, not answered, TLS refused, a redirect refused or too many, invalid header
  Timeout,       // the connect or the whole-request time-out ran out, or the system's own
  BodyTooLarge,  // the body passed the request's max_body_bytes
};

struct HttpResult {
  Failure failure = Failure::None;
  // The answer's status line and headers arrived before the failure (the body did not).
  bool head_received = false;
  Response response;   // complete when failure == None; status and headers when head_received
  std::string detail;  // libcurl's error text for a failure; may name the host, never the token

  bool ok() const { return failure == Failure::None; }
};

struct HttpClientOptions {
  // No trailing "/". Empty: "https://" + the application host of the compiled-in policy.
  // Tests point it at the loopback fake server.
  std::string base_address;
  std::chrono::milliseconds connect_timeout{8000};
  // From the start of connecting until the body has been read completely.
  std::chrono::milliseconds request_timeout{15000};
  long max_redirects = 10;
  // The body cap of every request that names none of its own: small, so that a call which
  // expects more has to say so.
  std::size_t default_max_body_bytes = 64 * 1024;
  // PEM roots to trust instead of the compiled-in ones (tests: a CA made at test time).
  std::optional<std::string> ca_pem;
};

class HttpClient {
 public:
  // Fails with libcurl's text when the library cannot be set up.
  static Result<std::shared_ptr<HttpClient>> create(HttpClientOptions options);

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Blocking; worker threads only. Redirects are followed here, hop by hop, under the
  // request's rule; the time-out covers all hops together.
  HttpResult send(const Request& request) const;

  const std::string& base_address() const { return options_.base_address; }
  const HttpClientOptions& options() const { return options_; }

 private:
  struct Shared;
  struct Hop;
  HttpClient(HttpClientOptions options, std::unique_ptr<Shared> shared);
  HttpResult perform(const Hop& hop) const;

  HttpClientOptions options_;
  std::unique_ptr<Shared> shared_;
};

// "QuilloraDesktop/<version> (Linux; WebKitGTK <major.minor>)", the WebKitGTK version being
// the one the program was built against.
const std::string& user_agent();
// The version text of this build, as sent in X-QL-App-Version.
std::string_view app_version();
// The public web roots compiled into the program (PEM).
std::string_view compiled_in_roots();

}  // namespace ql::server
