/*
 * Runs an HTTP or HTTPS server on a loopback port in its own thread and plays the academy's side
 * for tests. A request is first logged, then answered by a scripted answer if a route matches, and
 * otherwise by built-in routes for pairing, tokens, the feed, doubts and devices. One mutex guards
 * the log, scripts, tokens, pairings and list bodies, so helpers that lock it must be called
 * without it held. One condition variable wakes tests that wait for requests and, at shutdown,
 * answers that are still being delayed. For TLS, the certificates are made in memory at
 * construction.
 */
#include "tests/integration/fake_server/fake_server.h"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <zlib.h>

#include <array>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/crypto/base64.h"
#include "core/crypto/random.h"
#include "core/crypto/sha256.h"
#include "core/time/clock.h"
#include "core/time/rfc3339.h"
#include "core/url/url.h"

namespace ql::fake {

namespace {

// The end of a timed wait, on the wall clock: a wait for a steady-clock time goes through
// pthread_cond_clockwait, which a clock tool (faketime) does not translate, and under it such a
// wait never timed out. The server's waits are short and a test's, so a clock step cannot matter.
std::chrono::system_clock::time_point wall_deadline(std::chrono::milliseconds d) {
  return std::chrono::system_clock::now() + d;
}

bool ieq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// Empty pieces are kept: "/a/b" gives "", "a", "b", and "/a/" gives "", "a", "". A trailing slash
// therefore makes a different path. The pieces point into the argument, which must outlive them.
std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  // The bound includes path.size() so that a slash at the very end still yields its last empty
  // piece.
  while (start <= path.size()) {
    const auto slash = path.find('/', start);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    out.push_back(path.substr(start, end - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

// Counts the wildcards of a route so that scripted_answer can prefer the most exact one. The
// method may stay in front: in "GET /a/{id}" it is part of the first piece, which is not a
// placeholder, and the count is 1.
std::size_t placeholders(std::string_view route) {
  std::size_t n = 0;
  for (auto seg : segments(route)) n += seg.starts_with('{') && seg.ends_with('}') ? 1 : 0;
  return n;
}

// Uses letters and digits only, so the result can go into a redirect address or JSON without
// escaping. Throws if the random source fails.
std::string random_text(std::size_t n) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<std::uint8_t> bytes(n);
  if (!crypto::random_bytes(bytes).ok()) throw std::runtime_error("random source failed");
  std::string out;
  for (auto b : bytes) out += kAlphabet[b % kAlphabet.size()];
  return out;
}

// ---- test certificates ----

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test certificate: ") + what);
}

Key make_key() {
  Key key(EVP_EC_gen("P-256"));
  check(key != nullptr, "key");
  return key;
}

// The context links subject and issuer because some values are computed from them: "hash" reads
// the subject's public key and "keyid" the issuer's key identifier. Both must be set before the
// extension that needs them is added.
void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  check(ext != nullptr, "extension");
  check(X509_add_ext(cert, ext, -1) == 1, "add extension");
  // X509_add_ext stores a copy, so this one still has to be freed here.
  X509_EXTENSION_free(ext);
}

// issuer == nullptr: self-signed with `key`.
Cert make_cert(EVP_PKEY* key, const char* common_name, bool is_ca, X509* issuer, EVP_PKEY* issuer_key) {
  Cert cert(X509_new());
  check(cert != nullptr, "new");
  // The field counts from zero: 2 means X.509 version 3, the first version that allows extensions.
  X509_set_version(cert.get(), 2);
  std::array<std::uint8_t, 8> serial{};
  check(crypto::random_bytes(serial).ok(), "serial");
  // With the top bit clear the serial fits eight bytes in DER; a first byte of 0xFF would need a
  // zero byte in front to stay positive.
  serial[0] &= 0x7F;
  BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  check(bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get())) != nullptr, "serial");
  BN_free(bn);
  // Valid from an hour ago until a day from now, so a small clock difference does not make a new
  // certificate look not yet valid.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  // A self-signed certificate is its own issuer. Its subject name must already be filled in, since
  // the next line copies it as the issuer name.
  X509* signer = issuer != nullptr ? issuer : cert.get();
  X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
  add_ext(cert.get(), signer, NID_subject_key_identifier, "hash");
  if (is_ca) {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    add_ext(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
    add_ext(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    // Clients match the host they dialled against these entries. base_address uses the numeric
    // address, which needs an IP entry; a DNS entry would not match it.
    add_ext(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  }
  // "always" makes this fail if the issuer has no key identifier. A CA made by this function has
  // one, added above.
  if (issuer != nullptr) add_ext(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  // Signing comes last because the signature covers the fields and extensions set above; a later
  // change would invalidate it.
  check(X509_sign(cert.get(), issuer_key != nullptr ? issuer_key : key, EVP_sha256()) > 0, "sign");
  return cert;
}

std::string to_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  check(bio != nullptr && PEM_write_bio_X509(bio, cert) == 1, "pem");
  char* data = nullptr;
  const long n = BIO_get_mem_data(bio, &data);
  // The memory belongs to the BIO, so the text is copied out before the BIO is freed.
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

const std::set<std::string, std::less<>>& pseudo_headers() {
  // cpp-httplib adds these to the request's headers itself.
  static const std::set<std::string, std::less<>> names{"REMOTE_ADDR", "REMOTE_PORT", "LOCAL_ADDR", "LOCAL_PORT"};
  return names;
}

}  // namespace

// Compresses head, then fill repeated fill_count times, then tail, as one gzip stream. The run is
// fed in pieces of at most 1 MiB, so a body that unpacks to a huge size never exists unpacked
// here: 2.5 MiB takes three rounds of 1, 1 and 0.5 MiB.
std::string gzip_text(std::string_view head, char fill, std::size_t fill_count, std::string_view tail) {
  z_stream z{};
  // 15 + 16: the gzip wrapper around the deflate stream.
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw std::runtime_error("deflateInit2");
  }
  std::string out;
  std::array<unsigned char, 65536> buf{};
  auto feed = [&](std::string_view in, int flush) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    // A full output buffer means deflate may hold more, so it is called again until it leaves
    // room. If the output ended exactly at the buffer's edge, the extra call adds nothing and ends
    // the loop.
    do {
      z.next_out = buf.data();
      z.avail_out = static_cast<uInt>(buf.size());
      if (deflate(&z, flush) == Z_STREAM_ERROR) throw std::runtime_error("deflate");
      out.append(reinterpret_cast<const char*>(buf.data()), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  };
  feed(head, Z_NO_FLUSH);
  const std::string chunk(1 << 20, fill);
  for (std::size_t left = fill_count; left > 0;) {
    const std::size_t n = std::min(left, chunk.size());
    feed(std::string_view(chunk).substr(0, n), Z_NO_FLUSH);
    left -= n;
  }
  // Z_FINISH also writes the gzip trailer, so this call is needed even when tail is empty.
  feed(tail, Z_FINISH);
  deflateEnd(&z);
  return out;
}

Answer Answer::gzip(int status, std::string_view head, char fill, std::size_t fill_count, std::string_view tail) {
  // A type the server's own compression leaves alone, so the bytes go out as they are.
  return Answer{status, {{"Content-Encoding", "gzip"}}, gzip_text(head, fill, fill_count, tail),
                "application/octet-stream"};
}

// A route is a method, a space and a path, where a piece like {id} stands for exactly one
// non-empty piece. "GET /desktop/v1/doubts/{id}/photo" matches /desktop/v1/doubts/7/photo but not
// /desktop/v1/doubts//photo. A GET route also answers HEAD. The path must come without its query.
bool route_matches(std::string_view route, std::string_view method, std::string_view path) {
  const auto sp = route.find(' ');
  if (sp == std::string_view::npos) return false;
  const std::string_view rmethod = route.substr(0, sp);
  if (rmethod != method && !(method == "HEAD" && rmethod == "GET")) return false;
  const auto want = segments(route.substr(sp + 1));
  const auto got = segments(path);
  if (want.size() != got.size()) return false;
  for (std::size_t i = 0; i < want.size(); ++i) {
    const bool any = want[i].size() > 2 && want[i].front() == '{' && want[i].back() == '}';
    if (any ? got[i].empty() : want[i] != got[i]) return false;
  }
  return true;
}

// Header names compare without regard to case, and the first match wins; header_count tells
// whether a name was sent more than once.
std::optional<std::string> LoggedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (ieq(k, name)) return v;
  }
  return std::nullopt;
}

std::size_t LoggedRequest::header_count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& [k, v] : headers) n += ieq(k, name) ? 1 : 0;
  return n;
}

struct FakeAcademyServer::Impl {
  std::unique_ptr<httplib::Server> server;
};

FakeAcademyServer::FakeAcademyServer(Tls tls) : impl_(std::make_unique<Impl>()), tls_(tls != Tls::None) {
  devices_.body = nlohmann::json{{"devices", nlohmann::json::array({nlohmann::json{{"app_version", "0.1.7"},
                                                                                    {"current", true},
                                                                                    {"id", "d-1"},
                                                                                    {"last_seen_at", "2026-01-01T00:00:00Z"},
                                                                                    {"name", "Linux PC (test)"},
                                                                                    {"platform", "linux"}}})}}
                      .dump();
  if (tls == Tls::None) {
    impl_->server = std::make_unique<httplib::Server>();
  } else {
    Key leaf_key = make_key();
    Cert leaf;
    // With the test CA, the leaf is signed by a CA whose certificate is kept in ca_pem_ for
    // clients to trust. Otherwise the leaf signs itself and ca_pem_ is not filled. The CA key is
    // dropped at the end of this block.
    if (tls == Tls::TestCa) {
      Key ca_key = make_key();
      Cert ca = make_cert(ca_key.get(), "Quillora Test CA", true, nullptr, nullptr);
      leaf = make_cert(leaf_key.get(), "127.0.0.1", false, ca.get(), ca_key.get());
      ca_pem_ = to_pem(ca.get());
    } else {
      leaf = make_cert(leaf_key.get(), "127.0.0.1", false, nullptr, nullptr);
    }
    cert_pem_ = to_pem(leaf.get());
    // The server takes its own references to the certificate and the key.
    auto ssl = std::make_unique<httplib::SSLServer>(leaf.get(), leaf_key.get());
    check(ssl->is_valid(), "TLS server");
    impl_->server = std::move(ssl);
  }
  httplib::Server& s = *impl_->server;
  // An idle kept-alive connection is given up after a second, so it cannot hold up shutdown for
  // long.
  s.set_keep_alive_timeout(1);
  auto handler = [this](const httplib::Request& req, httplib::Response& res) { handle(&req, &res); };
  // One handler takes any path, and httplib sends HEAD requests through the GET handlers. Choosing
  // the route is left to handle.
  s.Get(".*", handler);
  s.Post(".*", handler);
  s.Put(".*", handler);
  s.Delete(".*", handler);
  s.Patch(".*", handler);
  s.Options(".*", handler);
  // Binding happens before the thread starts, so the port is known, and base_address usable, as
  // soon as the constructor returns.
  port_ = s.bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("fake server: cannot bind 127.0.0.1");
  thread_ = std::thread([&s] { s.listen_after_bind(); });
  // stop() does nothing until the loop runs: wait for it, or a quick destructor would hang.
  for (int i = 0; !s.is_running(); ++i) {
    // Gives up after 5000 waits of 1 ms, about five seconds or a little more.
    if (i == 5000) throw std::runtime_error("fake server: listening loop did not start");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The order matters: stopping_ is set first so that delayed answers end early, then the listener
// stops, then its thread is joined. Without the flag, a handler in a long delay would keep the
// join waiting. The thread uses the server inside impl_, so it must end before the members go.
FakeAcademyServer::~FakeAcademyServer() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  impl_->server->stop();
  if (thread_.joinable()) thread_.join();
}

std::string FakeAcademyServer::base_address() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Queued answers are each used once, in order, and before the route's default. Scripts are kept by
// the exact route text.
void FakeAcademyServer::push(std::string_view route, Answer answer) {
  std::lock_guard lock(mu_);
  scripted_[std::string(route)].queue.push_back(std::move(answer));
}

void FakeAcademyServer::set_default(std::string_view route, Answer answer) {
  std::lock_guard lock(mu_);
  scripted_[std::string(route)].fallback = std::move(answer);
}

// Drops both the queue and the default, so the route falls back to another matching script or to
// the built-in answer.
void FakeAcademyServer::reset(std::string_view route) {
  std::lock_guard lock(mu_);
  if (auto it = scripted_.find(route); it != scripted_.end()) scripted_.erase(it);
}

std::vector<LoggedRequest> FakeAcademyServer::requests() const {
  std::lock_guard lock(mu_);
  return log_;
}

// Matching follows route_matches, so a GET route also returns the HEAD requests.
std::vector<LoggedRequest> FakeAcademyServer::requests(std::string_view route) const {
  std::lock_guard lock(mu_);
  std::vector<LoggedRequest> out;
  for (const auto& r : log_) {
    if (route_matches(route, r.method, r.path)) out.push_back(r);
  }
  return out;
}

void FakeAcademyServer::clear_log() {
  std::lock_guard lock(mu_);
  log_.clear();
}

// Counts whatever the log holds, so clear_log starts the count again. Returns false on timeout. A
// request is logged before it is answered, so true does not mean that the client has its answer
// yet.
bool FakeAcademyServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, wall_deadline(timeout), [&] { return log_.size() >= n; });
}

void FakeAcademyServer::add_token(std::string token) {
  std::lock_guard lock(mu_);
  tokens_.insert(std::move(token));
}

void FakeAcademyServer::revoke_token(const std::string& token) {
  std::lock_guard lock(mu_);
  tokens_.erase(token);
}

bool FakeAcademyServer::token_accepted(const std::string& token) const {
  std::lock_guard lock(mu_);
  return tokens_.contains(token);
}

std::vector<std::string> FakeAcademyServer::tokens() const {
  std::lock_guard lock(mu_);
  return {tokens_.begin(), tokens_.end()};
}

void FakeAcademyServer::set_feed(std::string body) {
  std::lock_guard lock(mu_);
  // The version starts at 1 and rises with each call even if the body is unchanged, so the ETag
  // goes from "feed-1" to "feed-2" and a client's stored tag stops matching.
  const unsigned version = feed_ ? feed_->version + 1 : 1;
  feed_ = ListBody{std::move(body), version};
}

void FakeAcademyServer::set_doubts(std::string body) {
  std::lock_guard lock(mu_);
  doubts_ = ListBody{std::move(body), doubts_.version + 1};
}

void FakeAcademyServer::set_devices(std::string body) {
  std::lock_guard lock(mu_);
  devices_ = ListBody{std::move(body), devices_.version + 1};
}

std::string FakeAcademyServer::last_pairing_code() const {
  std::lock_guard lock(mu_);
  return last_code_;
}

// Waits on the condition variable instead of sleeping, so the destructor can cut it short. New
// requests wake it too, but the predicate sends it back to wait for the remaining time. It locks
// mu_ itself and releases it while waiting, so other requests go on.
void FakeAcademyServer::sleep_unless_stopping(std::chrono::milliseconds d) const {
  if (d.count() <= 0) return;
  std::unique_lock lock(mu_);
  cv_.wait_until(lock, wall_deadline(d), [&] { return stopping_; });
}

// Picks the matching script with the fewest placeholders: "DELETE /desktop/v1/devices/d-1" (0)
// beats "DELETE /desktop/v1/devices/{id}" (1). On a tie the first in the map's order stays.
std::optional<Answer> FakeAcademyServer::scripted_answer(const std::string& method, const std::string& path) {
  std::lock_guard lock(mu_);
  Scripted* best = nullptr;
  std::size_t best_rank = 0;
  for (auto& [route, script] : scripted_) {
    // A route whose queue is used up and that has no default is passed over, so it does not hide a
    // more general route.
    if (script.queue.empty() && !script.fallback) continue;
    if (!route_matches(route, method, path)) continue;
    const std::size_t rank = placeholders(route);
    if (best == nullptr || rank < best_rank) {
      best = &script;
      best_rank = rank;
    }
  }
  if (best == nullptr) return std::nullopt;
  if (!best->queue.empty()) {
    Answer a = std::move(best->queue.front());
    best->queue.erase(best->queue.begin());
    return a;
  }
  // With two answers pushed and a default set, the third and later requests get the default, which
  // is copied and stays in place.
  return best->fallback;
}

// The pointers are untyped here; the constructor's lambda passes httplib's own request and
// response, and the casts rely on that.
void FakeAcademyServer::handle(const void* request, void* response) {
  const auto& req = *static_cast<const httplib::Request*>(request);
  auto& res = *static_cast<httplib::Response*>(response);

  LoggedRequest logged;
  logged.method = req.method;
  // The target is the text as sent, so path and query are logged, and routes matched, without
  // percent-decoding.
  const auto q = req.target.find('?');
  logged.path = req.target.substr(0, q);
  logged.query = q == std::string::npos ? "" : req.target.substr(q + 1);
  for (const auto& [k, v] : req.headers) {
    if (!pseudo_headers().contains(k)) logged.headers.emplace_back(k, v);
  }
  logged.body = req.body;
  // httplib splits a multipart form into files, ordered by field name and not by the order of
  // sending.
  for (const auto& [name, file] : req.files) {
    logged.parts.push_back(LoggedPart{file.name, file.filename, file.content_type, file.content});
  }
  {
    // The lock ends with this block because scripted_answer, builtin and the delay below each take
    // it again.
    std::lock_guard lock(mu_);
    log_.push_back(logged);
  }
  cv_.notify_all();

  std::optional<Answer> scripted = scripted_answer(logged.method, logged.path);
  // A scripted answer replaces the built-in one completely: builtin does not run, so for example a
  // scripted pair answer adds no token.
  Answer answer = scripted ? std::move(*scripted) : builtin(logged);

  // This delay holds back the whole answer, status and headers included; body_delay below holds
  // back only the body.
  sleep_unless_stopping(answer.delay);
  res.status = answer.status;
  bool has_type = false;
  for (const auto& [k, v] : answer.headers) {
    res.set_header(k, v);
    has_type = has_type || ieq(k, "Content-Type");
  }
  // A Content-Type among the answer's own headers wins over content_type.
  const std::string type = has_type ? res.get_header_value("Content-Type") : answer.content_type;
  if (answer.body_delay.count() > 0 && logged.method != "HEAD") {
    const auto wait = answer.body_delay;
    // The provider runs after this function has returned, so the body is moved into shared storage
    // that the lambda keeps alive.
    auto body = std::make_shared<std::string>(std::move(answer.body));
    res.set_chunked_content_provider(type, [this, wait, body](std::size_t, httplib::DataSink& sink) {
      sleep_unless_stopping(wait);
      sink.write(body->data(), body->size());
      sink.done();
      return true;
    });
  } else if (!answer.body.empty()) {
    // With an empty body nothing is set, so 204 and 304 answers get no content type from here.
    res.set_content(answer.body, type);
  }
}

// Gives the token only if the header starts with exactly "Bearer " (seven characters) and the
// token is currently accepted. Takes mu_, so the caller must not hold it.
std::optional<std::string> FakeAcademyServer::bearer(const LoggedRequest& req) const {
  const auto auth = req.header("Authorization");
  if (!auth || !auth->starts_with("Bearer ")) return std::nullopt;
  std::string token = auth->substr(7);
  std::lock_guard lock(mu_);
  if (!tokens_.contains(token)) return std::nullopt;
  return token;
}

// The tag is the prefix and version in quotes, such as "doubts-3". Only an If-None-Match of
// exactly that text gets the empty 304; a list of tags or a weak tag gets the full body. It takes
// no lock, so callers may hold mu_.
Answer FakeAcademyServer::list_answer(const LoggedRequest& req, const ListBody& list, std::string_view tag_prefix) {
  const std::string tag = "\"" + std::string(tag_prefix) + std::to_string(list.version) + "\"";
  if (req.header("If-None-Match") == tag) return Answer{304, {{"ETag", tag}}, "", ""};
  return Answer{200, {{"ETag", tag}}, list.body};
}

// The order of the checks is part of the behaviour: the icon and the pairing routes need no token,
// other paths outside the API get 404, signed media links come next, and the rest needs a token.
// An unknown API path therefore gives 401 without a token and 404 with one.
Answer FakeAcademyServer::builtin(const LoggedRequest& req) {
  const std::string& m = req.method;
  const std::string& p = req.path;
  auto unauthorized = [] { return Answer::json(401, R"({"code":"signed_out"})"); };
  auto query_value = [&](std::string_view key) -> std::optional<std::string> {
    for (const auto& [k, v] : url::form_urlencoded_parse(req.query)) {
      if (k == key) return v;
    }
    return std::nullopt;
  };

  if (route_matches("GET /favicon.ico", m, p)) return Answer{200, {}, "ICO", "image/x-icon"};

  if (route_matches("GET /desktop/connect", m, p)) {
    const auto challenge = query_value("challenge");
    if (!challenge || challenge->empty()) return Answer{400, {}, "missing challenge", "text/plain"};
    const std::string code = random_text(32);
    {
      std::lock_guard lock(mu_);
      // A missing install_id is stored as empty, which makes the pair step skip that comparison.
      pairings_[code] = Pairing{*challenge, query_value("install_id").value_or(""), false};
      last_code_ = code;
    }
    return Answer::redirect(302, "quillora://paired?code=" + code);
  }

  if (route_matches("POST /desktop/v1/pair", m, p)) {
    // Exceptions are turned off, so broken JSON gives a discarded value, which is not an object
    // and gets the 400.
    const auto body = nlohmann::json::parse(req.body, nullptr, false);
    if (!body.is_object()) return Answer::json(400, R"({"code":"bad_request"})");
    // A missing or non-string field reads as empty, so it ends in the normal 422 path instead of
    // an exception.
    auto text = [&](const char* key) {
      auto it = body.find(key);
      return it != body.end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    const std::string code = text("code");
    // The client sent the challenge to /desktop/connect and shows the verifier only now; hashing
    // and encoding the verifier must give the stored challenge. The digest is used within this one
    // expression, while the memory that the view points to still exists.
    const std::string challenge =
        crypto::base64url_encode(std::string_view(reinterpret_cast<const char*>(crypto::sha256(text("verifier")).data()),
                                                  crypto::sha256(text("verifier")).size()));
    std::string token;
    std::string device_id;
    {
      // Checking the code and marking it used happen under one lock, so two requests with the same
      // code cannot both get a token.
      std::lock_guard lock(mu_);
      auto it = pairings_.find(code);
      if (it == pairings_.end() || it->second.used || it->second.challenge != challenge ||
          (!it->second.install_id.empty() && it->second.install_id != text("install_id"))) {
        return Answer::json(422, R"({"code":"pair_code_invalid"})");
      }
      it->second.used = true;
      token = "qld_" + random_text(40);
      // Inserted directly because add_token would lock mu_ a second time.
      tokens_.insert(token);
      device_id = "dev_" + std::to_string(next_id_++);
    }
    return Answer::json(200, nlohmann::json{{"academy", {{"name", "Example Academy"}}},
                                            {"device", {{"id", device_id}, {"name", text("name")}}},
                                            {"token", token}}
                                 .dump());
  }

  // The slash in the prefix keeps a path such as /desktop/v10 out of the API.
  const bool api = p == "/desktop/v1" || p.starts_with("/desktop/v1/");
  if (!api) return Answer::json(404, R"({"error":"no_route"})");

  // Signed doubt media links carry their own signature instead of the device token.
  if (route_matches("GET /desktop/v1/doubts/{id}/photo", m, p) || route_matches("GET /desktop/v1/doubts/{id}/voice", m, p)) {
    // Only the presence of signature= is looked at, so a test gets the 403 by leaving it out.
    if (req.query.find("signature=") == std::string::npos) return Answer::json(403, R"({"code":"link_expired"})");
    const bool photo = p.ends_with("/photo");
    return Answer{200, {}, photo ? "\xFF\xD8\xFF\xE0photo" : "\x1A\x45\xDF\xA3voice", photo ? "image/jpeg" : "audio/webm"};
  }

  const auto token = bearer(req);
  if (!token) return unauthorized();

  if (route_matches("GET /desktop/v1", m, p)) {
    std::optional<ListBody> feed;
    {
      std::lock_guard lock(mu_);
      // Copied under the lock, so the answer can be built after releasing it even if set_feed runs
      // meanwhile.
      feed = feed_;
    }
    if (feed) return list_answer(req, *feed, "feed-");
    // Until set_feed is called, the feed is built afresh with the current time and carries no
    // ETag, so it never answers 304.
    const std::string now = time::format_rfc3339(time::SystemClock().utc_now());
    return Answer::json(200, R"({"v":1,"server_time":")" + now +
                                 R"(","academy":{"id":1,"name":"Example Academy"},"user":{"id":7,"role":"student","display_name":"Test Student"},"next_poll_seconds":300,"sessions":[],"alerts":[]})");
  }
  if (route_matches("POST /desktop/v1/rotate", m, p)) {
    std::string fresh = "qld_" + random_text(40);
    // The old token stays accepted beside the new one until it is revoked.
    add_token(fresh);
    return Answer::json(200, nlohmann::json{{"token", fresh}}.dump());
  }
  if (route_matches("POST /desktop/v1/ack", m, p)) return Answer{204, {}, "", ""};
  if (route_matches("POST /desktop/v1/calls/{id}/decline", m, p)) return Answer{204, {}, "", ""};
  if (route_matches("GET /desktop/v1/doubts", m, p)) {
    std::lock_guard lock(mu_);
    const ListBody list = doubts_;
    return list_answer(req, list, "doubts-");
  }
  if (route_matches("POST /desktop/v1/doubts", m, p)) {
    std::lock_guard lock(mu_);
    // Doubts and paired devices share one counter, so a number is not used twice between them.
    return Answer::json(201, R"({"id":"dbt_)" + std::to_string(next_id_++) + R"(","status":"open"})");
  }
  if (route_matches("POST /desktop/v1/doubts/{id}/messages", m, p)) {
    // Cuts the id out from between prefix and suffix: for /desktop/v1/doubts/dbt_3/messages, 33
    // characters less 19 and 9 leave the 5 of dbt_3. The route match above guarantees a non-empty
    // id, so the subtraction cannot wrap.
    const std::string id = p.substr(std::string_view("/desktop/v1/doubts/").size(),
                                    p.size() - std::string_view("/desktop/v1/doubts/").size() - std::string_view("/messages").size());
    return Answer::json(201, nlohmann::json{{"id", id}, {"status", "open"}}.dump());
  }
  if (route_matches("GET /desktop/v1/devices", m, p)) {
    std::lock_guard lock(mu_);
    const ListBody list = devices_;
    return list_answer(req, list, "devices-");
  }
  if (route_matches("DELETE /desktop/v1/devices/{id}", m, p)) {
    // Only the id "current" signs the caller out. The device list itself does not change; a test
    // does that with set_devices.
    if (p.ends_with("/current")) revoke_token(*token);
    return Answer{204, {}, "", ""};
  }
  return Answer::json(404, R"({"error":"no_route"})");
}

}  // namespace ql::fake
