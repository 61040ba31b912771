#pragma once
// A fake academy server for integration tests: cpp-httplib on 127.0.0.1, an ephemeral port.
//
// Every request is logged (method, raw path, raw query, headers, body, multipart parts) and
// answered, in this order, by:
//   1. the next queued answer of the route it matches (push),
//   2. else the route's default answer (set_default),
//   3. else the built-in academy (below),
//   4. else 404 {"error":"no_route"}.
// A route is "METHOD /path", where a "{name}" segment matches any one non-empty segment, e.g.
// "POST /desktop/v1/calls/{id}/decline". Scripted routes need not be built-in ones; when several
// scripted routes match, the one with the fewest "{…}" segments wins. A HEAD request also
// matches GET routes.
//
// The built-in academy: device tokens it accepts (add_token, pairing and rotation add them);
// routes needing a token answer 401 without one. GET /desktop/connect issues a pairing code for
// the challenge and redirects to quillora://paired?code=…; POST /desktop/v1/pair exchanges a
// code and the verifier behind its challenge for a token "qld_…". The feed and the two lists
// answer 304 to a matching If-None-Match.
//
// cpp-httplib drops request header lines whose value is empty: the log cannot show them.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ql::fake {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Answer {
  int status = 200;
  HeaderList headers;
  std::string body;
  // Sent as Content-Type when the body is not empty (unless headers name one).
  std::string content_type = "application/json";
  // Wait before answering at all.
  std::chrono::milliseconds delay{0};
  // Send the head at once, then wait this long before the body (chunked).
  std::chrono::milliseconds body_delay{0};

  static Answer json(int status, std::string body) { return Answer{status, {}, std::move(body)}; }
  static Answer redirect(int status, std::string location) {
    return Answer{status, {{"Location", std::move(location)}}, "", ""};
  }
  // A gzip-encoded body (Content-Encoding: gzip) that unpacks to head, `fill_count` copies of
  // `fill`, then tail — a few kilobytes on the wire for megabytes unpacked.
  static Answer gzip(int status, std::string_view head, char fill, std::size_t fill_count, std::string_view tail);
};

// The gzip stream of head + fill × fill_count + tail, made without holding the unpacked text.
std::string gzip_text(std::string_view head, char fill, std::size_t fill_count, std::string_view tail);

struct LoggedPart {
  std::string name;
  std::string file_name;
  std::string content_type;
  std::string content;
};

struct LoggedRequest {
  std::string method;
  std::string path;   // as sent, not decoded
  std::string query;  // as sent, without "?"
  HeaderList headers;
  std::string body;   // empty for multipart bodies: see parts
  std::vector<LoggedPart> parts;

  // First value (names compare without regard to case), none when absent.
  std::optional<std::string> header(std::string_view name) const;
  std::size_t header_count(std::string_view name) const;
};

enum class Tls {
  None,        // plain HTTP
  TestCa,      // HTTPS with a certificate for 127.0.0.1/localhost issued by a CA made now
  SelfSigned,  // HTTPS with a self-signed certificate nobody trusts
};

class FakeAcademyServer {
 public:
  explicit FakeAcademyServer(Tls tls = Tls::None);
  ~FakeAcademyServer();
  FakeAcademyServer(const FakeAcademyServer&) = delete;
  FakeAcademyServer& operator=(const FakeAcademyServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string base_address() const;
  // Tls::TestCa: the CA certificate (PEM) the server's certificate chains to.
  const std::string& ca_pem() const { return ca_pem_; }
  // HTTPS: the server's own certificate (PEM).
  const std::string& cert_pem() const { return cert_pem_; }

  // ---- scripted answers ----
  void push(std::string_view route, Answer answer);
  void set_default(std::string_view route, Answer answer);
  // Drops the route's queue and default: the built-in academy answers again.
  void reset(std::string_view route);

  // ---- request log ----
  std::vector<LoggedRequest> requests() const;
  // Only those matching a route pattern.
  std::vector<LoggedRequest> requests(std::string_view route) const;
  void clear_log();
  // Waits until the log holds at least n requests; false when the time ran out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;

  // ---- built-in academy ----
  void add_token(std::string token);
  void revoke_token(const std::string& token);
  bool token_accepted(const std::string& token) const;
  // Every token the academy accepts now (added, paired or rotated, not revoked).
  std::vector<std::string> tokens() const;
  // Body of GET /desktop/v1; each call changes its entity tag. Without it the feed is a
  // student's empty day with the current server_time.
  void set_feed(std::string body);
  void set_doubts(std::string body);
  void set_devices(std::string body);
  // The last code issued by the connect page (empty when none).
  std::string last_pairing_code() const;

 private:
  struct Scripted {
    std::vector<Answer> queue;  // front first
    std::optional<Answer> fallback;
  };
  struct Pairing {
    std::string challenge;
    std::string install_id;
    bool used = false;
  };
  struct ListBody {
    std::string body;
    unsigned version = 1;
  };
  struct Impl;

  void handle(const void* request, void* response);
  std::optional<Answer> scripted_answer(const std::string& method, const std::string& path);
  Answer builtin(const LoggedRequest& req);
  Answer list_answer(const LoggedRequest& req, const ListBody& list, std::string_view tag_prefix);
  std::optional<std::string> bearer(const LoggedRequest& req) const;
  void sleep_unless_stopping(std::chrono::milliseconds d) const;

  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  bool tls_ = false;
  std::string ca_pem_;
  std::string cert_pem_;
  std::thread thread_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool stopping_ = false;
  std::map<std::string, Scripted, std::less<>> scripted_;
  std::vector<LoggedRequest> log_;
  std::set<std::string, std::less<>> tokens_;
  std::map<std::string, Pairing, std::less<>> pairings_;
  std::string last_code_;
  std::optional<ListBody> feed_;
  ListBody doubts_{R"({"cursor":null,"doubts":[]})"};
  ListBody devices_;
  unsigned next_id_ = 1;
};

// Does "METHOD /path" match the route pattern? (Exposed for tests of the fake itself.)
bool route_matches(std::string_view route, std::string_view method, std::string_view path);

}  // namespace ql::fake
