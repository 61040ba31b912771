// The shared HTTP client and the request conventions against the fake academy server.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <optional>
#include <stdexcept>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "src/server/api.h"
#include "src/server/http_client.h"
#include "tests/integration/fake_server/fake_server.h"

namespace ql::server {
namespace {

using fake::Answer;
using fake::FakeAcademyServer;
using namespace std::chrono_literals;

// A proxy set in the environment must not catch the loopback server.
const bool kNoProxy = [] { return setenv("NO_PROXY", "127.0.0.1,localhost", 1) == 0; }();

// One connection on a bare socket: keeps the request head exactly as sent and answers with a
// fixed text. On 127.0.0.1, or on ::1 (`ipv6`): available() says whether the socket could be made.
class RawCapture {
 public:
  // Everything up to listen() happens in the constructor, so a client may connect as soon as the
  // object exists: its connection waits in the queue until the thread accepts it. A failed IPv4
  // setup throws, while a failed IPv6 setup leaves an object whose available() is false.
  explicit RawCapture(std::string answer, bool ipv6 = false) : answer_(std::move(answer)), ipv6_(ipv6) {
    // Zeroed storage leaves the port at 0, which asks the system to pick a free one; getsockname()
    // below writes the chosen port back into this same storage.
    sockaddr_storage storage{};
    socklen_t len = 0;
    if (ipv6) {
      auto* addr = reinterpret_cast<sockaddr_in6*>(&storage);
      addr->sin6_family = AF_INET6;
      addr->sin6_addr = in6addr_loopback;
      len = sizeof *addr;
    } else {
      auto* addr = reinterpret_cast<sockaddr_in*>(&storage);
      addr->sin_family = AF_INET;
      addr->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      len = sizeof *addr;
    }
    auto* any = reinterpret_cast<sockaddr*>(&storage);
    fd_ = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
    if (fd_ < 0 || bind(fd_, any, len) != 0 || listen(fd_, 1) != 0 || getsockname(fd_, any, &len) != 0) {
      // Returning here leaves port_ at 0 and the thread unstarted, which is the state available()
      // reports and the destructor copes with.
      if (ipv6) return;  // a system without IPv6 on its loopback
      throw std::runtime_error("raw capture socket");
    }
    port_ = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port
                       : reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
    // The thread starts last, once fd_ and port_ are set. It writes request_ without a lock, so
    // other threads may read that string only after joining.
    thread_ = std::thread([this] {
      const int conn = accept(fd_, nullptr, nullptr);
      if (conn < 0) return;
      char buf[4096];
      // Reads until the blank line that ends a request head. A receive may also bring in the first
      // bytes of a body, and a peer that closes early leaves whatever had arrived.
      while (request_.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = recv(conn, buf, sizeof buf, 0);
        if (n <= 0) break;
        request_.append(buf, static_cast<std::size_t>(n));
      }
      (void)!send(conn, answer_.data(), answer_.size(), MSG_NOSIGNAL);
      // Closing marks the end of the answer for a client that reads until the connection ends.
      close(conn);
    });
  }
  ~RawCapture() {
    // The shutdown wakes a thread still blocked in accept(), so the join below can finish when no
    // client ever connected. The descriptor is closed after the join, because the thread uses it
    // until then.
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  bool available() const { return port_ != 0; }
  std::string base_address() const {
    return (ipv6_ ? "http://[::1]:" : "http://127.0.0.1:") + std::to_string(port_);
  }
  // Complete once the client's call has returned.
  std::string request() {
    // Joining is what makes request_ complete and readable here. It blocks until one connection
    // has been handled, so call it after the client has sent; a second call returns the same text
    // at once.
    if (thread_.joinable()) thread_.join();
    return request_;
  }

 private:
  std::string answer_;
  bool ipv6_ = false;
  int fd_ = -1;
  int port_ = 0;
  std::string request_;
  std::thread thread_;
};

// Points the given options at a fake server and shortens the waits. A time-out equal to 8000 or
// 15000 ms is replaced and any other value is kept, so a test asking for 300 ms gets 300 ms. The
// remaining options, such as ca_pem, pass through unchanged.
std::shared_ptr<HttpClient> client_for(const FakeAcademyServer& server, HttpClientOptions options = {}) {
  options.base_address = server.base_address();
  if (options.connect_timeout == 8000ms) options.connect_timeout = 2000ms;
  if (options.request_timeout == 15000ms) options.request_timeout = 5000ms;
  auto c = HttpClient::create(std::move(options));
  // A failed create() is recorded without stopping the test, and the caller gets a null pointer,
  // which is why callers assert on it before use.
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
  return c.ok() ? *c : nullptr;
}

// Takes the base address exactly as given, for tests whose address is not a fake server's or is
// deliberately one the client must refuse.
std::shared_ptr<HttpClient> client_for_address(std::string base) {
  HttpClientOptions options;
  options.base_address = std::move(base);
  options.connect_timeout = 2000ms;
  options.request_timeout = 5000ms;
  auto c = HttpClient::create(std::move(options));
  EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
  return c.ok() ? *c : nullptr;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own server, an
// empty request log and no queued answers. The client is declared after the server and is
// therefore destroyed before it.
class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with a proxy
    // in the way or with a null client.
    ASSERT_TRUE(kNoProxy);
    server_.add_token("qld_good");
    client_ = client_for(server_);
    ASSERT_NE(client_, nullptr);
  }

  FakeAcademyServer server_;
  std::shared_ptr<HttpClient> client_;
};

// ---- error codes ----

struct ReadCase {
  const char* name;
  Answer answer;
  const char* code;  // nullptr: success
};

// Retry-After counts when it is a whole number, with surrounding spaces or a leading plus allowed.
// Anything else, including 21 digits that overflow 64 bits, falls back to 60 seconds for a list
// read. A success status other than 200 is still an error here, as 201 and 204 show.
TEST_F(HttpClientTest, ListReadAnswersMapToCodes) {
  const ReadCase cases[] = {
      {"401", Answer::json(401, R"({"code":"x"})"), "signed_out"},
      {"403 read is not forbidden", Answer::json(403, "{}"), "server_403"},
      {"404", Answer::json(404, ""), "not_found"},
      {"429 padded", Answer{429, {{"Retry-After", " 120 "}}, ""}, "rate_limited:120"},
      {"429 plus", Answer{429, {{"Retry-After", "+5"}}, ""}, "rate_limited:5"},
      {"429 minus", Answer{429, {{"Retry-After", "-5"}}, ""}, "rate_limited:60"},
      {"429 fraction", Answer{429, {{"Retry-After", "1.5"}}, ""}, "rate_limited:60"},
      {"429 21 digits", Answer{429, {{"Retry-After", "123456789012345678901"}}, ""}, "rate_limited:60"},
      {"429 high byte", Answer{429, {{"Retry-After", "5\xC3\xA9"}}, ""}, "rate_limited:60"},
      {"429 none", Answer{429, {}, ""}, "rate_limited:60"},
      {"500", Answer::json(500, R"({"code":"boom"})"), "server_500"},
      {"201 is not a list answer", Answer::json(201, "{}"), "server_201"},
      {"204", Answer{204, {}, "", ""}, "server_204"},
      {"200 not JSON", Answer{200, {}, "<html>", "text/html"}, "bad_json"},
      {"200 trailing text", Answer::json(200, "{} x"), "bad_json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case queues one answer and makes one read, so an answer left unconsumed would shift
    // into the next case.
    server_.push("GET /desktop/v1/doubts", c.answer);
    auto got = get_json_with_etag(*client_, "/desktop/v1/doubts", "qld_good", std::nullopt);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), c.code);
  }
}

// One answer to a write and the error code map_write_error() must derive from it.
struct WriteCase {
  const char* name;
  Answer answer;
  const char* code;
};

// The same statuses read differently for a write: 403 becomes "forbidden" and a missing or
// malformed Retry-After means 30 seconds, not 60. A 409 passes on its body's code if that is a
// non-empty string. For 413 the academy_quota code wins over max_bytes, and an unusable max_bytes
// becomes 0. For 422 the field names come out sorted, so text and photo give "invalid:photo,text".
TEST_F(HttpClientTest, FailedWriteAnswersMapToCodes) {
  const WriteCase cases[] = {
      {"401", Answer::json(401, ""), "signed_out"},
      {"403", Answer::json(403, R"({"code":"nope"})"), "forbidden"},
      {"404", Answer::json(404, ""), "not_found"},
      {"409 code", Answer::json(409, R"({"code":"session_closed"})"), "session_closed"},
      {"409 empty code", Answer::json(409, R"({"code":""})"), "server_409"},
      {"409 numeric code", Answer::json(409, R"({"code":5})"), "server_409"},
      {"409 no body", Answer::json(409, ""), "server_409"},
      {"413 academy quota", Answer::json(413, R"({"code":"academy_quota","max_bytes":5})"), "academy_quota"},
      {"413 max_bytes", Answer::json(413, R"({"max_bytes":1048576})"), "too_large:1048576"},
      {"413 negative", Answer::json(413, R"({"max_bytes":-1})"), "too_large:0"},
      {"413 fraction", Answer::json(413, R"({"max_bytes":1.5})"), "too_large:0"},
      {"413 no body", Answer{413, {}, "Request Entity Too Large", "text/plain"}, "too_large:0"},
      {"422 errors", Answer::json(422, R"({"errors":{"text":["blank"],"photo":["big"]}})"), "invalid:photo,text"},
      {"422 errors array", Answer::json(422, R"({"errors":["text"]})"), "invalid:"},
      {"422 no body", Answer::json(422, ""), "invalid:"},
      {"429 header", Answer{429, {{"Retry-After", "7"}}, ""}, "rate_limited:7"},
      {"429 malformed", Answer{429, {{"Retry-After", "abc"}}, ""}, "rate_limited:30"},
      {"429 none", Answer{429, {}, ""}, "rate_limited:30"},
      {"400 code ignored", Answer::json(400, R"({"code":"bad"})"), "server_400"},
      {"202", Answer::json(202, "{}"), "server_202"},
      {"503", Answer{503, {}, "", ""}, "server_503"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The queue is keyed by the route pattern with {id}, while the request below uses a concrete
    // id.
    server_.push("POST /desktop/v1/doubts/{id}/messages", c.answer);
    Request r = api_request(Method::Post, "/desktop/v1/doubts/dbt_1/messages", "qld_good");
    r.json_body(R"({"text":"hi"})");
    HttpResult sent = client_->send(r);
    // ok() means that an answer arrived, whatever its status; turning a 4xx or 5xx into a code is
    // the separate step that follows.
    ASSERT_TRUE(sent.ok()) << sent.detail;
    EXPECT_EQ(map_write_error(sent.response), c.code);
  }
}

TEST_F(HttpClientTest, UnreachableServerIsNetwork) {
  int port = 0;
  {
    // This server lives just long enough to claim a port. Once the block ends nothing listens
    // there, so connecting fails quickly instead of waiting for a time-out.
    FakeAcademyServer gone;
    port = gone.port();
  }
  HttpClientOptions o;
  o.base_address = "http://127.0.0.1:" + std::to_string(port);
  auto c = HttpClient::create(o);
  ASSERT_TRUE(c.ok());
  HttpResult sent = (*c)->send(Request(Method::Get, "/desktop/v1"));
  EXPECT_EQ(sent.failure, Failure::Network);
  // With no head received, the caller can tell that no status line ever came back.
  EXPECT_FALSE(sent.head_received);
  auto list = get_json_with_etag(**c, "/desktop/v1/devices", "qld_good", std::nullopt);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "network");
}

// ---- headers, query, bodies ----

TEST_F(HttpClientTest, FixedHeadersInOrderAndUserAgent) {
  HttpResult sent = client_->send(api_request(Method::Get, "/desktop/v1", "qld_good"));
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent.response.status, 200);
  const auto log = server_.requests("GET /desktop/v1");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].header("Authorization"), "Bearer qld_good");
  EXPECT_EQ(log[0].header("Accept"), "application/json");
  // The count catches a second Accept line, which would appear if the HTTP library's default were
  // sent beside the one set by api_request().
  EXPECT_EQ(log[0].header_count("Accept"), 1u);
  EXPECT_EQ(log[0].header("X-QL-App-Version"), "0.1.7");
  EXPECT_EQ(log[0].header("User-Agent"), user_agent());
  // The WebKitGTK version depends on the machine, so its shape is checked and not its value.
  EXPECT_TRUE(std::regex_match(user_agent(), std::regex(R"(QuilloraDesktop/0\.1\.7 \(Linux; WebKitGTK \d+\.\d+\))")))
      << user_agent();

  // The network check's HEAD carries nothing of its own: the default Accept, no token.
  server_.clear_log();
  // A bare Request is used because api_request() would add the token, the JSON Accept and the app
  // version.
  sent = client_->send(Request(Method::Head, "/favicon.ico"));
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent.response.status, 200);
  const auto head = server_.requests();
  ASSERT_EQ(head.size(), 1u);
  EXPECT_EQ(head[0].method, "HEAD");
  EXPECT_EQ(head[0].header("Accept"), "*/*");
  EXPECT_FALSE(head[0].header("Authorization"));
  EXPECT_FALSE(head[0].header("X-QL-App-Version"));
}

TEST_F(HttpClientTest, QueryPairsAreFormEncoded) {
  Request r = api_request(Method::Get, "/desktop/v1", "qld_good");
  // Pairs keep their order, and separators inside a value are escaped: "a b&c=d" becomes
  // "a+b%26c%3Dd", with the space as a plus, and the comma in the second value becomes %2C.
  r.query = {{"cursor", "a b&c=d"}, {"include", "attendance,schedule"}, {"days", "30"}};
  ASSERT_TRUE(client_->send(r).ok());
  // A path carrying its own query gets the pairs appended.
  Request signed_link(Method::Get, "/desktop/v1/doubts/dbt_1/photo?signature=abc");
  signed_link.query = {{"x", "é"}};
  ASSERT_TRUE(client_->send(signed_link).ok());
  const auto log = server_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].query, "cursor=a+b%26c%3Dd&include=attendance%2Cschedule&days=30");
  EXPECT_EQ(log[1].path, "/desktop/v1/doubts/dbt_1/photo");
  EXPECT_EQ(log[1].query, "signature=abc&x=%C3%A9");
}

// The address a request is given is read once, by the program's URL parser, and what goes on the
// wire is that reading serialized: a path cannot move the request to another host or port, what
// the parser would drop unseen (tabs, line breaks) is refused, and what it rewrites is sent rewritten.
TEST_F(HttpClientTest, TheFirstAddressIsSentAsTheParserReadsIt) {
  // A second live server acts as the trap: a target that moved the request to its port would show
  // up in its log.
  FakeAcademyServer other;
  const std::string o = std::to_string(other.port());
  struct Case {
    const char* name;
    std::string target;
    std::optional<std::string> sent;  // path and query as the academy receives them; none: refused
  };
  // The target is joined directly behind the base address. One starting with "@" would therefore
  // turn the real host and port into user-info and name a new host, and is refused. One starting
  // with a backslash is read as a slash, which ends the host part, so the rest is merely a path on
  // the right server.
  const std::vector<Case> cases = {
      {"backslash before a user-info sign", "\\@127.0.0.1:" + o + "/x", "/@127.0.0.1:" + o + "/x"},
      {"tab and backslash", "\t\\@127.0.0.1:" + o + "/x", std::nullopt},
      {"user-info and another port", "@127.0.0.1:" + o + "/x", std::nullopt},
      {"a second port", ":" + o + "/x", std::nullopt},
      {"a line feed the parser would drop", "/a\n/b", std::nullopt},
      {"a tab the parser would drop", "/a\tb", std::nullopt},
      {"dot segments stop at the root", "/a/../../x", "/x"},
      {"encoded dot segments", "/a/%2e%2E/x", "/x"},
      {"backslashes in the path are slashes", "/a\\b", "/a/b"},
      {"spaces, quotes and non-ASCII", "/a b\"c/caf\xC3\xA9?q=a b'c", "/a%20b%22c/caf%C3%A9?q=a%20b%27c"},
      {"a fragment is never sent", "/x?y#\\@127.0.0.1:" + o + "/", "/x?y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing between cases lets each one expect exactly one logged request, or none.
    server_.clear_log();
    const HttpResult sent = client_->send(Request(Method::Get, c.target));
    EXPECT_TRUE(other.requests().empty()) << "the request reached another origin";
    const auto log = server_.requests();
    if (!c.sent) {
      EXPECT_EQ(sent.failure, Failure::Network);
      // The streamed part is evaluated only if the check fails, so front() is not called on an
      // empty log.
      EXPECT_TRUE(log.empty()) << log.front().path;
      continue;
    }
    ASSERT_EQ(log.size(), 1u) << sent.detail;
    // The log stores path and query apart, so they are joined again for comparison, with the
    // question mark added only when there is a query.
    EXPECT_EQ(log[0].path + (log[0].query.empty() ? "" : "?" + log[0].query), *c.sent);
  }

  // An IPv6 literal is sent to the host the parser read (brackets and all).
  RawCapture v6("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", true);
  // The skip leaves the test at this point, after all the table cases above have already run.
  if (!v6.available()) GTEST_SKIP() << "no IPv6 on the loopback";
  // The base ends in a slash and the target starts with one, yet the request line expected below
  // has a single slash between host and path.
  auto client = client_for_address(v6.base_address() + "/");
  ASSERT_NE(client, nullptr);
  const HttpResult sent = client->send(Request(Method::Get, "/v6\\x"));
  EXPECT_TRUE(sent.ok()) << sent.detail;
  const std::string head = v6.request();
  EXPECT_TRUE(head.starts_with("GET /v6/x HTTP/1.1\r\n")) << head;
  // The port is chosen at run time, so the match stops after the bracketed host and its colon.
  EXPECT_NE(head.find("\r\nHost: [::1]:"), std::string::npos) << head;
}

// Only https leaves the computer; plain http goes only to this computer's loopback host, and
// an address naming a user or password is refused before anything is sent.
TEST_F(HttpClientTest, OnlyAddressesTheClientMayUseAreSent) {
  struct Case {
    const char* name;
    std::string base;
  };
  // Most of the loopback cases use the live server's port, so a request that slipped through would
  // be logged. The first host lies in a block reserved for documentation, and 99999 exceeds the
  // highest port, 65535.
  const std::vector<Case> cases = {
      {"plain http to another host", "http://192.0.2.1"},
      {"ftp", "ftp://127.0.0.1:" + std::to_string(server_.port())},
      {"file", "file:///etc"},
      {"a user and password", "http://user:pw@127.0.0.1:" + std::to_string(server_.port())},
      {"a user", "http://user@127.0.0.1:" + std::to_string(server_.port())},
      {"not an address", "http://127.0.0.1:99999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto client = client_for_address(c.base);
    // Creating the client succeeds even for these addresses; the refusal shows up when a request
    // is sent.
    ASSERT_NE(client, nullptr);
    const HttpResult sent = client->send(Request(Method::Get, "/x"));
    EXPECT_EQ(sent.failure, Failure::Network);
    // Refused by the client itself: libcurl was never asked to connect anywhere.
    EXPECT_EQ(sent.detail.find("onnect"), std::string::npos) << sent.detail;
  }
  EXPECT_TRUE(server_.requests().empty());
}

TEST_F(HttpClientTest, PostWithoutBodySendsAnEmptyBody) {
  HttpResult sent = client_->send(api_request(Method::Post, "/desktop/v1/rotate", "qld_good"));
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent.response.status, 200);
  const auto log = server_.requests("POST /desktop/v1/rotate");
  ASSERT_EQ(log.size(), 1u);
  // An explicit length of 0 tells the server that the body is complete. Without it or chunked
  // encoding, a server could not tell an empty body from a missing one.
  EXPECT_EQ(log[0].header("Content-Length"), "0");
  EXPECT_FALSE(log[0].header("Content-Type"));
  EXPECT_FALSE(log[0].header("Transfer-Encoding"));
  EXPECT_EQ(log[0].body, "");
}

TEST_F(HttpClientTest, JsonAndMultipartBodies) {
  Request ack = api_request(Method::Post, "/desktop/v1/ack", "qld_good");
  ack.json_body(R"({"items":[{"event":"shown","key":"c1-20260101T0900Z","kind":"ring"}]})");
  ASSERT_TRUE(client_->send(ack).ok());

  Request doubt = api_request(Method::Post, "/desktop/v1/doubts", "qld_good");
  doubt.add_header("Idempotency-Key", "0123456789abcdef0123");
  // The length is given because the bytes contain a NUL: built from the literal alone, the string
  // would end after two bytes. Four leading bytes plus "photo" make 9.
  const std::string photo("\xFF\xD8\x00\x01photo", 9);
  // Each part is a name, its content, and an optional file name and content type; plain fields
  // leave the last two empty.
  doubt.multipart({{"session_key", "c1-20260101T0900Z", std::nullopt, std::nullopt},
                   {"photo", photo, "photo.jpg", "image/jpeg"},
                   {"voice_ms", "1500", std::nullopt, std::nullopt}});
  HttpResult sent = client_->send(doubt);
  ASSERT_TRUE(sent.ok());
  EXPECT_EQ(sent.response.status, 201);

  const auto acks = server_.requests("POST /desktop/v1/ack");
  ASSERT_EQ(acks.size(), 1u);
  EXPECT_EQ(acks[0].header("Content-Type"), "application/json");
  EXPECT_EQ(acks[0].body, ack.body);

  const auto doubts = server_.requests("POST /desktop/v1/doubts");
  ASSERT_EQ(doubts.size(), 1u);
  EXPECT_EQ(doubts[0].header("Idempotency-Key"), "0123456789abcdef0123");
  EXPECT_TRUE(doubts[0].header("Content-Type").value_or("").starts_with("multipart/form-data; boundary="));
  // Without an Expect header the client does not ask for an interim go-ahead before sending the
  // body.
  EXPECT_FALSE(doubts[0].header("Expect"));
  ASSERT_EQ(doubts[0].parts.size(), 3u);
  std::map<std::string, fake::LoggedPart> parts;
  // Indexing by name frees the checks from part order. The count of 3 is asserted first because
  // parts sharing a name would collapse into one map entry.
  for (const auto& p : doubts[0].parts) parts[p.name] = p;
  EXPECT_EQ(parts["session_key"].content, "c1-20260101T0900Z");
  EXPECT_EQ(parts["session_key"].file_name, "");
  EXPECT_EQ(parts["photo"].content, photo);
  EXPECT_EQ(parts["photo"].file_name, "photo.jpg");
  EXPECT_EQ(parts["photo"].content_type, "image/jpeg");
  EXPECT_EQ(parts["voice_ms"].content, "1500");
}

TEST_F(HttpClientTest, UnsafeHeaderValuesAreRefusedWithNothingSent) {
  // These cover a full header injection, a lone line feed, a lone carriage return, a NUL and two
  // other control characters. The NUL case passes its length, 7, since the literal would otherwise
  // be cut at the NUL.
  const std::string tokens[] = {"qld_a\r\nX-Evil: 1", "qld_a\n", "qld_a\r", std::string("qld_a\0b", 7), "qld_\x01",
                                "qld_\x7F"};
  for (const auto& token : tokens) {
    // PrintToString escapes the control characters, so the trace stays readable.
    SCOPED_TRACE(::testing::PrintToString(token));
    auto list = get_json_with_etag(*client_, "/desktop/v1/devices", token, std::nullopt);
    ASSERT_FALSE(list.ok());
    EXPECT_EQ(list.error(), "network");
    HttpResult sent = client_->send(api_request(Method::Post, "/desktop/v1/ack", token));
    EXPECT_EQ(sent.failure, Failure::Network);
  }
  // An entity tag and a header built by hand go through the same check.
  auto tagged = get_json_with_etag(*client_, "/desktop/v1/devices", "qld_good", std::string("\"a\"\r\nX: y"));
  EXPECT_FALSE(tagged.ok());
  Request by_hand(Method::Get, "/desktop/v1");
  // Writing to headers directly bypasses add_header(), which shows that send() itself checks the
  // values.
  by_hand.headers.emplace_back("X-Test", "a\r\nb");
  EXPECT_EQ(client_->send(by_hand).failure, Failure::Network);
  // The list is replaced, not extended, so the space in the name is the one fault left to refuse.
  by_hand.headers = {{"Bad Name", "x"}};
  EXPECT_EQ(client_->send(by_hand).failure, Failure::Network);
  // Nor can a path smuggle a header in.
  EXPECT_EQ(client_->send(Request(Method::Get, "/desktop/v1\r\nX-Injected: 1")).failure, Failure::Network);

  // Checked once at the end, this covers every refused request above, reads and writes alike.
  EXPECT_TRUE(server_.requests().empty());
}

// ---- conditional list reads ----

TEST_F(HttpClientTest, ConditionalListReads) {
  auto first = get_json_with_etag(*client_, "/desktop/v1/doubts", "qld_good", std::nullopt);
  ASSERT_TRUE(first.ok()) << first.error();
  // The pointer refers into first, which must stay alive and unchanged as long as fresh is used,
  // down to the third read.
  const auto* fresh = std::get_if<Fresh>(&*first);
  ASSERT_NE(fresh, nullptr);
  ASSERT_TRUE(fresh->etag);
  // The quotes belong to the tag and are kept, since it has to go back to the server exactly as it
  // came.
  EXPECT_EQ(*fresh->etag, "\"doubts-1\"");
  ASSERT_TRUE(fresh->body.find("doubts"));

  auto again = get_json_with_etag(*client_, "/desktop/v1/doubts", "qld_good", fresh->etag);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(std::holds_alternative<NotModified>(*again));

  server_.set_doubts(R"({"cursor":null,"doubts":[{"id":"dbt_1"}]})");
  auto changed = get_json_with_etag(*client_, "/desktop/v1/doubts", "qld_good", fresh->etag);
  ASSERT_TRUE(changed.ok());
  const auto* fresh2 = std::get_if<Fresh>(&*changed);
  ASSERT_NE(fresh2, nullptr);
  EXPECT_EQ(fresh2->etag, "\"doubts-2\"");
  EXPECT_EQ(fresh2->body.find("doubts")->as_array().size(), 1u);

  const auto log = server_.requests("GET /desktop/v1/doubts");
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].header_count("If-None-Match"), 0u);
  EXPECT_EQ(log[1].header("If-None-Match"), "\"doubts-1\"");
  EXPECT_EQ(log[2].header("If-None-Match"), "\"doubts-1\"");
}

TEST_F(HttpClientTest, EntityTagsAsReceivedAndSent) {
  // An empty tag is kept, and sent back as an empty If-None-Match.
  server_.push("GET /desktop/v1/devices", Answer{200, {{"ETag", ""}}, R"({"devices":[]})"});
  auto empty = get_json_with_etag(*client_, "/desktop/v1/devices", "qld_good", std::nullopt);
  ASSERT_TRUE(empty.ok());
  // An empty tag and no tag are different states: here the optional holds a value, and that value
  // is the empty string.
  ASSERT_TRUE(std::get<Fresh>(*empty).etag);
  EXPECT_EQ(*std::get<Fresh>(*empty).etag, "");

  server_.push("GET /desktop/v1/devices", Answer{200, {{"ETag", "\"caf\xC3\xA9\""}}, R"({"devices":[]})"});
  auto high = get_json_with_etag(*client_, "/desktop/v1/devices", "qld_good", std::nullopt);
  ASSERT_TRUE(high.ok());
  // A tag with bytes outside ASCII is dropped while the read itself still succeeds, so the next
  // read of this list would be unconditional.
  EXPECT_FALSE(std::get<Fresh>(*high).etag);

  // cpp-httplib drops header lines with empty values, so the request is read off the socket.
  RawCapture raw("HTTP/1.1 304 Not Modified\r\nETag: \"\"\r\nConnection: close\r\n\r\n");
  HttpClientOptions o;
  o.base_address = raw.base_address();
  auto c = HttpClient::create(o);
  ASSERT_TRUE(c.ok());
  // std::string() is a tag that is present but empty, unlike std::nullopt, and so it must still
  // produce the header.
  auto conditional = get_json_with_etag(**c, "/desktop/v1/devices", "qld_good", std::string());
  ASSERT_TRUE(conditional.ok()) << conditional.error();
  EXPECT_TRUE(std::holds_alternative<NotModified>(*conditional));
  const std::string head = raw.request();
  EXPECT_NE(head.find("\r\nIf-None-Match:"), std::string::npos) << head;
  // The first and last match being the same position proves that the header is sent once.
  EXPECT_EQ(head.find("\r\nIf-None-Match:"), head.rfind("\r\nIf-None-Match:"));
  const auto at = head.find("\r\nIf-None-Match:");
  // Searching from at + 2 skips the line break that starts the match and finds the one that ends
  // the line. The header must stop at its colon, with not even a space after it.
  EXPECT_EQ(head.substr(at, head.find("\r\n", at + 2) - at), "\r\nIf-None-Match:") << head;
}

// The raw server sends an interim 100 head and the final 429 together. The interim head's fields
// must not leak into the response, and the Retry-After value folded onto its own line must still
// read as 12.
TEST(HttpClientHead, InterimAnswersAndFoldedHeaders) {
  RawCapture raw(
      "HTTP/1.1 100 Continue\r\nX-Interim: 1\r\n\r\n"
      "HTTP/1.1 429 Too Many Requests\r\nRetry-After:\r\n  12\r\nContent-Length: 2\r\nConnection: close\r\n\r\n{}");
  HttpClientOptions o;
  o.base_address = raw.base_address();
  auto c = HttpClient::create(o);
  ASSERT_TRUE(c.ok());
  HttpResult sent = (*c)->send(Request(Method::Post, "/desktop/v1/ack"));
  ASSERT_TRUE(sent.ok()) << sent.detail;
  EXPECT_EQ(sent.response.status, 429);
  EXPECT_FALSE(sent.response.header("X-Interim"));
  EXPECT_EQ(header_u64(sent.response.headers, "Retry-After"), 12u);
  EXPECT_EQ(map_write_error(sent.response), "rate_limited:12");
}

// ---- time-outs, redirects, body limit ----

TEST_F(HttpClientTest, TimeOutsFailAsTimeout) {
  HttpClientOptions o;
  // The 300 ms limit is a tenth of the 3000 ms delays used below, which leaves a wide margin on a
  // slow machine.
  o.request_timeout = 300ms;
  auto quick = client_for(server_, o);
  ASSERT_NE(quick, nullptr);

  Answer slow_head = Answer::json(200, "{}");
  slow_head.delay = 3000ms;
  server_.push("GET /slow", slow_head);
  HttpResult sent = quick->send(Request(Method::Get, "/slow"));
  EXPECT_EQ(sent.failure, Failure::Timeout);
  EXPECT_FALSE(sent.head_received);

  // The time-out covers the body too, not only the wait for the head.
  Answer slow_body = Answer::json(200, "{}");
  slow_body.body_delay = 3000ms;
  server_.push("GET /slow", slow_body);
  sent = quick->send(Request(Method::Get, "/slow"));
  EXPECT_EQ(sent.failure, Failure::Timeout);
  // The head arrived before the time-out, so its status stays readable although the call failed.
  EXPECT_TRUE(sent.head_received);
  EXPECT_EQ(sent.response.status, 200);

  // List reads do not tell a time-out apart.
  server_.push("GET /desktop/v1/doubts", slow_head);
  auto list = get_json_with_etag(*quick, "/desktop/v1/doubts", "qld_good", std::nullopt);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error(), "network");
}

TEST_F(HttpClientTest, AtMostTenRedirectsInARow) {
  // Queued answers are used up before the default applies, so the first ten requests are
  // redirected and the eleventh gets the 200. Each hop carries a Retry-After so that a header
  // leaking from a redirect into the final response would be noticed.
  for (int i = 0; i < 10; ++i) {
    Answer hop = Answer::redirect(302, "/hop");
    hop.headers.emplace_back("Retry-After", "99");
    server_.push("GET /hop", hop);
  }
  server_.set_default("GET /hop", Answer::json(200, R"({"arrived":true})"));
  HttpResult ten = client_->send(Request(Method::Get, "/hop"));
  ASSERT_TRUE(ten.ok()) << ten.detail;
  EXPECT_EQ(ten.response.status, 200);
  EXPECT_EQ(ten.response.body, R"({"arrived":true})");
  // Only the final answer's headers count.
  EXPECT_FALSE(ten.response.header("Retry-After"));
  EXPECT_FALSE(ten.response.header("Location"));
  EXPECT_EQ(server_.requests("GET /hop").size(), 11u);

  server_.clear_log();
  for (int i = 0; i < 11; ++i) server_.push("GET /hop", Answer::redirect(307, "/hop"));
  HttpResult eleven = client_->send(Request(Method::Get, "/hop"));
  EXPECT_EQ(eleven.failure, Failure::Network);
  // The first request plus ten followed redirects make 11. The eleventh redirect is received but
  // not followed, so there is no twelfth request.
  EXPECT_EQ(server_.requests("GET /hop").size(), 11u);
}

TEST_F(HttpClientTest, RedirectToAnotherHostDropsTheToken) {
  // The host name differs from the client's numeric loopback address but leads to the same server
  // and port, so it counts as another host while its requests still land in this log.
  const std::string elsewhere = "http://localhost:" + std::to_string(server_.port()) + "/elsewhere";
  server_.set_default("GET /elsewhere", Answer::json(200, "{}"));
  // A request that may follow a redirect anywhere still leaves the token behind.
  server_.push("GET /desktop/v1/devices", Answer::redirect(302, elsewhere));
  Request follow = api_request(Method::Get, "/desktop/v1/devices", "qld_good");
  follow.redirects = Redirects::Follow;
  HttpResult sent = client_->send(follow);
  ASSERT_TRUE(sent.ok()) << sent.detail;
  const auto there = server_.requests("GET /elsewhere");
  ASSERT_EQ(there.size(), 1u);
  EXPECT_FALSE(there[0].header("Authorization"));

  // A request to the academy does not go there at all, and the redirect is no answer of its own.
  server_.clear_log();
  server_.push("GET /desktop/v1/devices", Answer::redirect(302, elsewhere));
  sent = client_->send(api_request(Method::Get, "/desktop/v1/devices", "qld_good"));
  EXPECT_EQ(sent.failure, Failure::Network);
  // A redirect head did arrive from the server, yet the result reports no head and status 0, so
  // callers cannot mistake the refused redirect for an answer.
  EXPECT_FALSE(sent.head_received);
  EXPECT_EQ(sent.response.status, 0);
  EXPECT_TRUE(server_.requests("GET /elsewhere").empty());
}

TEST_F(HttpClientTest, BodyLimit) {
  server_.set_default("GET /media", Answer{200, {}, "0123456789", "image/jpeg"});
  Request r(Method::Get, "/media");
  // The limit is inclusive: the 10-byte body passes with a limit of 10 and fails with 9.
  r.max_body_bytes = 10;
  HttpResult at_limit = client_->send(r);
  ASSERT_TRUE(at_limit.ok());
  EXPECT_EQ(at_limit.response.body, "0123456789");
  r.max_body_bytes = 9;
  EXPECT_EQ(client_->send(r).failure, Failure::BodyTooLarge);
}

TEST_F(HttpClientTest, SharedByManyThreads) {
  std::vector<std::thread> threads;
  // The threads count successes in an atomic instead of asserting, and the total is checked once
  // all have finished: 6 threads with 5 reads each give 30.
  std::atomic<int> ok{0};
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        auto r = get_json_with_etag(*client_, "/desktop/v1/devices", "qld_good", std::nullopt);
        if (r.ok() && std::holds_alternative<Fresh>(*r)) ++ok;
      }
    });
  }
  // All threads are joined before ok is read and before the locals they capture by reference go
  // out of scope.
  for (auto& t : threads) t.join();
  EXPECT_EQ(ok.load(), 30);
  // Exactly 30 logged requests also rules out hidden repeats.
  EXPECT_EQ(server_.requests("GET /desktop/v1/devices").size(), 30u);
}

// ---- TLS ----

TEST(HttpClientTls, TrustsOnlyItsRoots) {
  // This test does not use the fixture, so it has to check the proxy setting itself.
  ASSERT_TRUE(kNoProxy);
  FakeAcademyServer tls(fake::Tls::TestCa);
  tls.add_token("qld_good");

  HttpClientOptions with_ca;
  // The test CA reaches the client through its options; client_for() changes only the address and
  // time-outs.
  with_ca.ca_pem = tls.ca_pem();
  auto trusting = client_for(tls, with_ca);
  ASSERT_NE(trusting, nullptr);
  auto list = get_json_with_etag(*trusting, "/desktop/v1/devices", "qld_good", std::nullopt);
  ASSERT_TRUE(list.ok()) << list.error();
  EXPECT_TRUE(std::holds_alternative<Fresh>(*list));
  ASSERT_EQ(tls.requests().size(), 1u);

  // The compiled-in public roots do not know the test CA.
  tls.clear_log();
  auto public_roots = client_for(tls);
  ASSERT_NE(public_roots, nullptr);
  // Without ca_pem the same server fails certificate verification, which surfaces as an ordinary
  // network failure.
  EXPECT_EQ(public_roots->send(Request(Method::Get, "/desktop/v1")).failure, Failure::Network);

  // A self-signed certificate is refused even by a client that trusts a test CA.
  FakeAcademyServer self_signed(fake::Tls::SelfSigned);
  // client_for() takes its options by value, so with_ca still holds the CA from its first use.
  auto other = client_for(self_signed, with_ca);
  ASSERT_NE(other, nullptr);
  HttpResult refused = other->send(api_request(Method::Get, "/desktop/v1", "qld_good"));
  EXPECT_EQ(refused.failure, Failure::Network);
  EXPECT_FALSE(refused.head_received);
  // The refusal comes during the TLS handshake, before any HTTP is sent, so the token in this
  // request does not reach the server.
  EXPECT_TRUE(self_signed.requests().empty());
  EXPECT_TRUE(tls.requests().empty());
}

}  // namespace
}  // namespace ql::server
