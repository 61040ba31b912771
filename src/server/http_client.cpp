#include "src/server/http_client.h"

#include <curl/curl.h>

#include <array>
#include <algorithm>
#include <cerrno>
#include <mutex>

#include "core/url/url.h"
#include "src/server/api.h"
#include "src/state/snapshot.h"

#ifndef QL_WEBKITGTK_VERSION
#error "QL_WEBKITGTK_VERSION must be defined by the build"
#endif

// The root bundle, pulled in by the assembler from the file the build names (see
// src/server/CMakeLists.txt); NUL-terminated.
extern "C" const char ql_ca_roots_begin[];
extern "C" const char ql_ca_roots_end[];

namespace ql::server {

namespace {

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

void global_init() {
  // curl_global_init is not thread-safe itself; the client is built once at start-up, but
  // tests build several, possibly from several threads.
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Sink {
  std::string* body = nullptr;
  Headers* headers = nullptr;
  long* status = nullptr;
  std::size_t max_body = 0;
  bool too_large = false;
  bool head_done = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (n > sink->max_body || sink->body->size() > sink->max_body - n) {
    sink->too_large = true;
    return 0;  // ends the transfer with CURLE_WRITE_ERROR
  }
  try {
    sink->body->append(data, n);
  } catch (...) {
    return 0;  // no exception may unwind through libcurl
  }
  return n;
}

// Called once per header line of every answer, redirects and interim 1xx answers included:
// a new status line starts the header list again, so the headers kept are the final answer's.
void take_header_line(Sink* sink, std::string_view line);

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  const std::size_t n = size * count;
  try {
    take_header_line(static_cast<Sink*>(user), std::string_view(data, n));
  } catch (...) {
    return 0;  // no exception may unwind through libcurl; 0 ends the transfer
  }
  return n;
}

void take_header_line(Sink* sink, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    sink->headers->clear();
    sink->head_done = false;
    // "HTTP/1.1 200 OK" or "HTTP/2 200"
    const auto sp = line.find(' ');
    long status = 0;
    if (sp != std::string_view::npos) {
      for (std::size_t i = sp + 1; i < line.size() && i <= sp + 3 && line[i] >= '0' && line[i] <= '9'; ++i) {
        status = status * 10 + (line[i] - '0');
      }
    }
    *sink->status = status;
    return;
  }
  if (line.empty()) {
    // End of a head; a 1xx answer is followed by another one.
    sink->head_done = *sink->status >= 200;
    return;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // Obsolete line folding: continues the previous value.
    const auto text = line.find_first_not_of(" \t");
    if (!sink->headers->empty() && text != std::string_view::npos) {
      std::string& v = sink->headers->back().second;
      v += ' ';
      v += line.substr(text);
    }
    return;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string_view name = line.substr(0, colon);
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
  sink->headers->emplace_back(std::string(name), std::string(value));
}

const char* method_name(Method m) {
  switch (m) {
    case Method::Get: return "GET";
    case Method::Head: return "HEAD";
    case Method::Post: return "POST";
    case Method::Put: return "PUT";
    case Method::Delete: return "DELETE";
  }
  return "GET";
}

struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct EasyDeleter {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct MimeDeleter {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};
struct CurlUrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;

// One part of libcurl's reading of an address; none when it has no such part.
std::optional<std::string> curl_part(CURLU* u, CURLUPart what, unsigned int flags = 0) {
  char* text = nullptr;
  if (curl_url_get(u, what, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

// What libcurl is handed for a judged address: the parser's reading serialized, as libcurl reads
// that text itself, and only when both readings name the same place.
Result<CurlUrl> address_to_send(const url::Url& judged) {
  if (!judged.username.empty() || !judged.password.empty()) return err("an address with a user name refused");
  if (judged.scheme != "https" && !(judged.scheme == "http" && url::is_loopback_host(judged))) {
    return err("an address of a scheme not allowed refused");
  }
  if (!judged.host || judged.host->empty()) return err("an address without a host refused");
  url::Url sent = judged;
  sent.fragment.reset();  // never part of a request
  const std::string text = sent.href();
  CurlUrl u(curl_url());
  if (!u) return err("curl_url failed");
  // No flags: no scheme guessed, no other scheme, no spaces, nothing encoded on the way.
  CURLU* c = u.get();
  if (curl_url_set(c, CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return err("an address libcurl cannot read refused");
  const auto port = judged.port ? judged.port : url::default_port(judged.scheme);
  const bool same =
      port && curl_part(c, CURLUPART_SCHEME) == judged.scheme && curl_part(c, CURLUPART_HOST) == judged.host &&
      curl_part(c, CURLUPART_PORT, CURLU_DEFAULT_PORT) == std::to_string(*port) &&
      curl_part(c, CURLUPART_PATH) == judged.path_string() &&
      curl_part(c, CURLUPART_QUERY).value_or("") == judged.query.value_or("") && !curl_part(c, CURLUPART_USER) &&
      !curl_part(c, CURLUPART_PASSWORD) && !curl_part(c, CURLUPART_OPTIONS) && !curl_part(c, CURLUPART_ZONEID) &&
      !curl_part(c, CURLUPART_FRAGMENT);
  if (!same) return err("an address libcurl reads differently refused");
  return u;
}

// The parser drops these wherever they stand, where another reader of the same text might stop,
// keep them or send them: an address holding one is refused rather than read one way.
bool holds_tab_or_newline(std::string_view address) {
  return address.find_first_of("\t\n\r") != std::string_view::npos;
}

// Where a 3xx answer (but 304) sends the request: its Location as received, none without one.
std::optional<std::string> redirect_location(const Response& response) {
  if (response.status < 300 || response.status > 399 || response.status == 304) return std::nullopt;
  auto location = response.header("Location");
  if (!location || location->empty()) return std::nullopt;
  return location;
}

}  // namespace

std::optional<std::string> find_header(const Headers& headers, std::string_view name) {
  for (const auto& [k, v] : headers) {
    if (ieq(k, name)) return v;
  }
  return std::nullopt;
}

bool is_valid_header_name(std::string_view name) {
  if (name.empty()) return false;
  static constexpr std::string_view kExtra = "!#$%&'*+-.^_`|~";
  for (char c : name) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!alnum && kExtra.find(c) == std::string_view::npos) return false;
  }
  return true;
}

bool is_valid_header_value(std::string_view value) {
  for (char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\t' || c >= 0x80) continue;
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}

std::string build_target(std::string_view path, const std::vector<std::pair<std::string, std::string>>& query) {
  std::string out(path);
  if (query.empty()) return out;
  out += path.find('?') == std::string_view::npos ? '?' : '&';
  out += url::form_urlencoded_serialize(url::Pairs(query.begin(), query.end()));
  return out;
}

Request& Request::add_header(std::string_view name, std::string_view value) {
  if (!is_valid_header_name(name) || !is_valid_header_value(value)) {
    invalid = true;
    return *this;
  }
  headers.emplace_back(std::string(name), std::string(value));
  return *this;
}

Request& Request::json_body(std::string text) {
  body_kind = BodyKind::Bytes;
  body = std::move(text);
  content_type = "application/json";
  return *this;
}

Request& Request::multipart(std::vector<MultipartPart> p) {
  body_kind = BodyKind::Multipart;
  parts = std::move(p);
  return *this;
}

struct HttpClient::Shared {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  ~Shared() {
    if (share != nullptr) curl_share_cleanup(share);
  }

  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks.at(static_cast<std::size_t>(data)).lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks.at(static_cast<std::size_t>(data)).unlock();
  }
};

Result<std::shared_ptr<HttpClient>> HttpClient::create(HttpClientOptions options) {
  global_init();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) {
    return err("libcurl has no TLS support");
  }
  if (options.base_address.empty()) options.base_address = default_base_address();
  if (options.base_address.back() == '/') options.base_address.pop_back();

  auto shared = std::make_unique<Shared>();
  shared->share = curl_share_init();
  if (shared->share == nullptr) return err("curl_share_init failed");
  CURLSHcode sc = curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &Shared::lock);
  if (sc == CURLSHE_OK) sc = curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &Shared::unlock);
  if (sc == CURLSHE_OK) sc = curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  for (curl_lock_data d : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
    if (sc == CURLSHE_OK) sc = curl_share_setopt(shared->share, CURLSHOPT_SHARE, d);
  }
  if (sc != CURLSHE_OK) return err(curl_share_strerror(sc));
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(options), std::move(shared)));
}

HttpClient::HttpClient(HttpClientOptions options, std::unique_ptr<Shared> shared)
    : options_(std::move(options)), shared_(std::move(shared)) {}

HttpClient::~HttpClient() = default;

struct HttpClient::Hop {
  url::Url url;              // as judged
  CURLU* sent = nullptr;     // its serialized form as libcurl reads it (owned by send)
  Method method = Method::Get;
  bool send_body = true;             // false once a redirect turned the request into a GET
  bool send_authorization = true;    // false once a redirect left the first origin
  const Request* request = nullptr;  // headers and body
  std::size_t max_body = 0;
  std::chrono::milliseconds connect_timeout{0};
  std::chrono::milliseconds timeout{0};
};

namespace {

bool is_authorization(std::string_view name) { return ieq(name, "Authorization"); }

// The next hop's method under the usual browser rules: 303 asks for a GET (a HEAD stays one),
// and a POST answered 301 or 302 goes on as a GET; 307 and 308 repeat the request as it was.
bool redirect_switches_to_get(long status, Method method) {
  if (status == 303) return method != Method::Head && method != Method::Get;
  return (status == 301 || status == 302) && method == Method::Post;
}

}  // namespace

HttpResult HttpClient::send(const Request& request) const {
  HttpResult result;
  auto fail = [&](Failure f, std::string detail) {
    result.failure = f;
    result.detail = std::move(detail);
    return result;
  };

  // A header that could end the header block early must never reach the wire.
  if (request.invalid) return fail(Failure::Network, "invalid header");
  for (const auto& [name, value] : request.headers) {
    if (!is_valid_header_name(name) || !is_valid_header_value(value)) return fail(Failure::Network, "invalid header");
  }
  for (const auto& part : request.parts) {
    if (!is_valid_header_value(part.name) || (part.file_name && !is_valid_header_value(*part.file_name)) ||
        (part.content_type && !is_valid_header_value(*part.content_type))) {
      return fail(Failure::Network, "invalid multipart header");
    }
  }
  if (request.body_kind == Request::BodyKind::Bytes && !is_valid_header_value(request.content_type)) {
    return fail(Failure::Network, "invalid header");
  }

  // The path and query name a place on the base address's origin, never another host or port.
  const std::string first_text = options_.base_address + build_target(request.path, request.query);
  if (holds_tab_or_newline(first_text)) return fail(Failure::Network, "not an address");
  auto base = url::parse(options_.base_address);
  auto first = url::parse(first_text);
  if (!base || !first) return fail(Failure::Network, "not an address");
  if (first->origin() != base->origin()) return fail(Failure::Network, "the path leaves the base address");
  const std::string first_origin = first->origin();

  Hop hop;
  hop.url = std::move(first).value();
  hop.method = request.method;
  hop.request = &request;
  hop.max_body = request.max_body_bytes.value_or(options_.default_max_body_bytes);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + options_.request_timeout;
  for (long hops = 0;; ++hops) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail(Failure::Timeout, "the request time-out ran out between redirects");
    hop.timeout = left;
    hop.connect_timeout = std::min(options_.connect_timeout, left);
    auto sendable = address_to_send(hop.url);
    if (!sendable) return fail(Failure::Network, sendable.error());
    hop.sent = sendable->get();

    result = perform(hop);
    if (!result.ok()) return result;
    const auto location = redirect_location(result.response);
    if (!location) return result;
    // A redirect that is not followed is no answer of the server the request was for: the
    // caller sees a failure to reach it, never the redirect's status or headers.
    auto refuse = [&](std::string detail) {
      result = HttpResult{};
      return fail(Failure::Network, std::move(detail));
    };
    if (hops >= options_.max_redirects) return refuse("too many redirects");

    // Judged before anything is sent to the new address.
    if (holds_tab_or_newline(*location)) return refuse("redirect to an unusable address");
    auto parsed = url::parse(*location, &hop.url);
    if (!parsed) return refuse("redirect to an unusable address");
    const std::string& scheme = parsed->scheme;
    if (scheme != "https" && scheme != "http") return refuse("redirect to another scheme refused");
    if (hop.url.scheme == "https" && scheme != "https") return refuse("redirect from https to plain http refused");
    const std::string origin = parsed->origin();
    if (request.redirects == Redirects::SameOrigin && origin != first_origin) {
      return refuse("redirect to another origin refused");
    }
    parsed->fragment.reset();
    if (request.redirect_check && !request.redirect_check(parsed->href())) {
      return refuse("redirect to a refused address");
    }
    if (redirect_switches_to_get(result.response.status, hop.method)) {
      hop.method = Method::Get;
      hop.send_body = false;
    }
    // The device token is for the academy's own origin only.
    if (origin != first_origin) hop.send_authorization = false;
    hop.url = std::move(parsed).value();
    result = HttpResult{};
  }
}

HttpResult HttpClient::perform(const Hop& hop) const {
  const Request& request = *hop.request;
  HttpResult result;
  auto fail = [&](Failure f, std::string detail) {
    result.failure = f;
    result.detail = std::move(detail);
    return result;
  };

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail(Failure::Network, "curl_easy_init failed");
  CURL* h = easy.get();

  char error_text[CURL_ERROR_SIZE] = {0};
  Sink sink{&result.response.body, &result.response.headers, &result.response.status, hop.max_body};

  CURLcode rc = CURLE_OK;
  auto set = [&](CURLoption opt, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(h, opt, value);
  };
  // libcurl's own reading of the judged address, checked by send(); never a text to parse again.
  set(CURLOPT_CURLU, hop.sent);
  set(CURLOPT_ERRORBUFFER, error_text);
  set(CURLOPT_NOSIGNAL, 1L);  // worker threads: no SIGALRM for name resolution time-outs
  set(CURLOPT_SHARE, shared_->share);
  // Only the scheme judged for this hop; libcurl follows nothing on its own, and may not.
  set(CURLOPT_PROTOCOLS_STR, hop.url.scheme.c_str());
  set(CURLOPT_REDIR_PROTOCOLS_STR, hop.url.scheme.c_str());
  // send() follows redirects itself, so that every hop is judged before anything goes to it.
  set(CURLOPT_FOLLOWLOCATION, 0L);
  set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(hop.connect_timeout.count()));
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(hop.timeout.count()));
  set(CURLOPT_USERAGENT, user_agent().c_str());
  set(CURLOPT_ACCEPT_ENCODING, "");  // every coding libcurl can decode
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  // Only the roots handed over here count, never the system's files.
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  curl_blob roots{};
  if (options_.ca_pem) {
    roots.data = const_cast<char*>(options_.ca_pem->data());
    roots.len = options_.ca_pem->size();
  } else {
    const std::string_view builtin = compiled_in_roots();
    roots.data = const_cast<char*>(builtin.data());
    roots.len = builtin.size();
  }
  roots.flags = CURL_BLOB_NOCOPY;
  set(CURLOPT_CAINFO_BLOB, &roots);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &sink);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &sink);

  curl_slist* raw_headers = nullptr;
  auto add_line = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(raw_headers, line.c_str());
    if (next == nullptr) rc = CURLE_OUT_OF_MEMORY;
    else raw_headers = next;
  };
  for (const auto& [name, value] : request.headers) {
    if (!hop.send_authorization && is_authorization(name)) continue;
    // "Name:" would make libcurl drop the header; "Name;" sends it with an empty value.
    add_line(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" round trip before bodies.
  add_line("Expect:");

  std::unique_ptr<curl_mime, MimeDeleter> mime;
  switch (hop.method) {
    case Method::Get:
      set(CURLOPT_HTTPGET, 1L);
      break;
    case Method::Head:
      set(CURLOPT_NOBODY, 1L);
      break;
    case Method::Delete:
      if (request.body_kind == Request::BodyKind::None || !hop.send_body) {
        set(CURLOPT_CUSTOMREQUEST, "DELETE");
        break;
      }
      [[fallthrough]];
    case Method::Post:
    case Method::Put:
      if (request.body_kind == Request::BodyKind::Multipart) {
        mime.reset(curl_mime_init(h));
        if (!mime) return fail(Failure::Network, "curl_mime_init failed");
        for (const auto& part : request.parts) {
          curl_mimepart* p = curl_mime_addpart(mime.get());
          if (p == nullptr) return fail(Failure::Network, "curl_mime_addpart failed");
          CURLcode mc = curl_mime_name(p, part.name.c_str());
          if (mc == CURLE_OK) mc = curl_mime_data(p, part.data.data(), part.data.size());
          if (mc == CURLE_OK && part.file_name) mc = curl_mime_filename(p, part.file_name->c_str());
          if (mc == CURLE_OK && part.content_type) mc = curl_mime_type(p, part.content_type->c_str());
          if (mc != CURLE_OK) return fail(Failure::Network, curl_easy_strerror(mc));
        }
        set(CURLOPT_MIMEPOST, mime.get());
      } else {
        // Also without a body: POSTFIELDS with size 0 sends "Content-Length: 0".
        set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        set(CURLOPT_POSTFIELDS, request.body.data());
        if (request.body_kind == Request::BodyKind::Bytes && !request.content_type.empty()) {
          add_line("Content-Type: " + request.content_type);
        } else {
          add_line("Content-Type:");  // not libcurl's form-encoded default
        }
      }
      if (hop.method != Method::Post) set(CURLOPT_CUSTOMREQUEST, method_name(hop.method));
      break;
  }
  std::unique_ptr<curl_slist, SlistDeleter> header_list(raw_headers);
  set(CURLOPT_HTTPHEADER, header_list.get());
  if (rc != CURLE_OK) return fail(Failure::Network, curl_easy_strerror(rc));

  rc = curl_easy_perform(h);
  result.head_received = sink.head_done;
  if (rc == CURLE_OK) {
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    result.response.status = status;
    return result;
  }
  std::string detail = error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(rc));
  if (sink.too_large) return fail(Failure::BodyTooLarge, "body too large");
  long os_errno = 0;
  curl_easy_getinfo(h, CURLINFO_OS_ERRNO, &os_errno);
  // The operating system's own time-outs (a TCP connect or read giving up) count as well.
  if (rc == CURLE_OPERATION_TIMEDOUT || os_errno == ETIMEDOUT) return fail(Failure::Timeout, std::move(detail));
  return fail(Failure::Network, std::move(detail));
}

const std::string& user_agent() {
  static const std::string ua =
      "QuilloraDesktop/" + std::string(state::kAppVersion) + " (Linux; WebKitGTK " + QL_WEBKITGTK_VERSION + ")";
  return ua;
}

std::string_view app_version() { return state::kAppVersion; }

std::string_view compiled_in_roots() {
  return {ql_ca_roots_begin, static_cast<std::size_t>(ql_ca_roots_end - ql_ca_roots_begin)};
}

}  // namespace ql::server
