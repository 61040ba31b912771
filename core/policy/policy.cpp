/*
 * Decides where an address may open, using one policy record parsed from a JSON document.
 * load_policy parses that document on first use, and reading it shuts out replace_policy_document,
 * so a replacement has to come before the first policy lookup. classify_url sorts an address by
 * scheme and host, then cleans up the path and tries it against the record's lists in a fixed
 * order. The forms without a Policy argument pass load_policy() to the form that takes one.
 */
#include "core/text/utf8.h"
#include "core/policy/policy.h"

#include <atomic>
#include <charconv>
#include <string>

#include "core/sync/fatal.h"
#include "core/text/lower.h"
#include "policy_document.h"

namespace ql::policy {
namespace {

// substr stops at the end of the text, so a text shorter than the prefix compares unequal.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// Addresses are nearly always ASCII, where lower-casing is a byte map; the full Unicode
// mapping is only needed past that.
std::string lowered(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return text::to_lower(text);
  }
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Expects lower-cased text, so list entries match only when they are written in lower case.
// payment_path_contains matches anywhere, even across slashes, while payment_segments needs a
// whole piece: an entry "pay" matches "/a/pay/b" but not "/payroll".
bool payment_in_lowered(const Policy& p, std::string_view lower) {
  for (const auto& needle : p.payment_path_contains) {
    if (lower.find(needle) != std::string_view::npos) return true;
  }
  while (!lower.empty()) {
    const std::size_t end = lower.find('/');
    const std::string_view piece = lower.substr(0, end);
    // Leading or doubled slashes yield empty pieces; skipping them keeps an empty list entry from
    // matching.
    if (!piece.empty() && any_equal(p.payment_segments, piece)) return true;
    if (end == std::string_view::npos) break;
    lower.remove_prefix(end + 1);
  }
  return false;
}

// Runs of "/" become one.
std::string collapse_slashes(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  return out;
}

}  // namespace

namespace {
// Written once, before any reader; published by the flag's release.
const std::string* g_replacement = nullptr;
std::atomic<bool> g_document_read{false};
}  // namespace

std::string_view policy_document() {
  // Raised before the text is chosen, so replace_policy_document refuses once this has been
  // called.
  g_document_read.store(true, std::memory_order_release);
  return g_replacement ? std::string_view(*g_replacement) : detail::kPolicyDocument;
}

std::string_view compiled_policy_document() { return detail::kPolicyDocument; }

bool replace_policy_document(std::string text) {
  // An earlier replacement blocks the call just as a read does; the first one stands.
  if (g_document_read.load(std::memory_order_acquire) || g_replacement) return false;
  g_replacement = new std::string(std::move(text));  // lives as long as the process
  return true;
}

Result<Policy> parse_policy(std::string_view text) { return json::parse<Policy>(text); }

namespace detail {

Policy parse_policy_or_stop(std::string_view text) {
  auto parsed = parse_policy(text);
  // fatal stops the program, so value() below is reached only with a parsed record.
  if (!parsed) fatal("policy.json: " + parsed.error());
  return std::move(parsed).value();
}

bool on_app_host(const url::Url& u, std::string_view app_host) {
  if (!u.host) return false;
  std::string_view want = app_host;
  // A port in app_host is split off and compared as a number: "localhost:8443" needs host
  // "localhost" and port 8443. If the text after the colon is empty or not wholly a number, no
  // address matches.
  if (const auto colon = want.rfind(':'); colon != std::string_view::npos) {
    const std::string_view digits = want.substr(colon + 1);
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (ec != std::errc() || end != digits.data() + digits.size()) return false;
    const auto actual = u.port ? u.port : url::default_port(u.scheme);
    if (!actual || *actual != port) return false;
    want = want.substr(0, colon);
  }
  // Only the address's host is lowered, so app_host has to be in lower case to match.
  return lowered(*u.host) == want;
}

}  // namespace detail

const Policy& load_policy() {
  // A function-local static is the one-time guard: concurrent first callers wait for the
  // first, later callers read without locking.
  static const Policy policy = detail::parse_policy_or_stop(policy_document());
  return policy;
}

bool is_app_page(const url::Url& url) {
  return url.scheme == kAppScheme && url.host && *url.host == kAppHost && !url.port && url.username.empty() &&
         url.password.empty();
}

LinkVerdict classify_url(const url::Url& url) { return classify_url(url, load_policy()); }

LinkVerdict classify_url(const url::Url& url, const Policy& p) {
  // Settled first, because the scheme test below would otherwise block the local origin.
  if (is_app_page(url)) return LinkVerdict::AppPage;
  const std::string& scheme = url.scheme;
  if (scheme == "tel" || scheme == "mailto" || scheme == "whatsapp") return LinkVerdict::External;
  if (scheme != "http" && scheme != "https") return LinkVerdict::Blocked;

  if (!detail::on_app_host(url, p.app_host)) return LinkVerdict::External;
  // Plain http on the application host leaves the app too, so the path rules below see https
  // addresses only.
  if (scheme == "http") return LinkVerdict::External;

  // Decoded so that escapes cannot hide "..", a payment segment or a blocked prefix.
  const std::string path = collapse_slashes(ql::text::decode_lossy(url::percent_decode(url.path_string())));
  // Works on the decoded path, so a segment "..%2Fb" has become "../b" by now and is refused.
  if (has_dotdot_segment(path)) return LinkVerdict::Blocked;
  const std::string lower = lowered(path);
  // The payment and block lists come before the allow lists, so they win even for a path under an
  // allowed prefix. Both are tried on the lowered path.
  if (payment_in_lowered(p, lower)) return LinkVerdict::Payment;
  for (const auto& prefix : p.always_block_prefixes) {
    if (path_under(lower, prefix)) return LinkVerdict::External;
  }
  // The allow lists see the path in its own case: with only "/classroom" allowed, "/Classroom"
  // ends as External.
  if (any_equal(p.allow_exact, path)) return LinkVerdict::InApp;
  for (const auto& prefix : p.allow_prefixes) {
    if (path_under(path, prefix)) return LinkVerdict::InApp;
  }
  return LinkVerdict::External;
}

std::optional<url::Url> app_url(std::string_view path) { return app_url(path, load_policy()); }

std::optional<url::Url> app_url(std::string_view path, const Policy& p) {
  // The path is joined directly to the host, and its leading "/" is what ends the host name;
  // without it, ".example/x" would lengthen the host.
  if (path.empty() || path[0] != '/' || starts_with(path, "//") || path.find('\\') != std::string_view::npos) {
    return std::nullopt;
  }
  std::string text = "https://";
  text += p.app_host;
  text += path;
  auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

// Compares whole segments: "/a/../b" and a closing "/.." count, "/a..b" and "/..." do not.
bool has_dotdot_segment(std::string_view path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find('/', start);
    if (path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == "..") return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

bool is_payment_path(std::string_view path) { return is_payment_path(path, load_policy()); }
bool is_payment_path(std::string_view path, const Policy& p) { return payment_in_lowered(p, lowered(path)); }

bool path_under(std::string_view path, std::string_view prefix) {
  if (!starts_with(path, prefix)) return false;
  if (path.size() == prefix.size()) return true;
  // The next byte must end the segment: for "/class", "/class/7" and "/class?x=1" pass and
  // "/classes" does not. A prefix written as "/class/" would not match "/class/7", since "7"
  // follows it.
  const char next = path[prefix.size()];
  return next == '/' || next == '?';
}

bool any_equal(const std::vector<std::string>& list, std::string_view text) {
  for (const auto& entry : list) {
    if (entry == text) return true;
  }
  return false;
}

bool is_parent_live_class(const url::Url& url) {
  if (url.path_string() != "/parent/live-class") return false;
  for (const auto& [name, value] : url::query_pairs(url)) {
    // An empty or non-numeric child is passed over, so a later pair can still qualify:
    // "?child=&child=12" is accepted.
    if (name != "child" || value.empty()) continue;
    bool digits = true;
    for (char c : value) digits = digits && c >= '0' && c <= '9';
    if (digits) return true;
  }
  return false;
}

bool is_offline_savable(const url::Url& url) { return is_offline_savable(url, load_policy()); }

bool is_offline_savable(const url::Url& url, const Policy& p) {
  if (classify_url(url, p) != LinkVerdict::InApp) return false;
  const std::string path = url.path_string();
  for (const auto& prefix : p.offline_save_prefixes) {
    // A plain prefix test, unlike path_under: an entry "/notes" also covers "/notes-old".
    if (starts_with(path, prefix)) return true;
  }
  return false;
}

}  // namespace ql::policy
