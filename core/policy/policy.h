#pragma once
// The navigation policy: one compiled-in allow-list that decides, for every address a page
// tries to open, whether it stays in the app, belongs to the local interface, goes to the
// system browser or is refused. Loaded once, read-only afterwards, safe from any thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/result.h"
#include "core/url/url.h"

namespace ql::policy {

struct Policy {
  std::string app_host;
  std::string start_url;
  std::string web_url;
  std::vector<std::string> media_origins;
  std::vector<std::string> allow_exact;
  std::vector<std::string> allow_prefixes;
  std::vector<std::string> payment_segments;
  std::vector<std::string> payment_path_contains;
  std::vector<std::string> always_block_prefixes;
  std::vector<std::string> live_prefixes;
  std::vector<std::string> offline_save_prefixes;

  friend bool operator==(const Policy&, const Policy&) = default;
};

inline auto describe(json::Tag<Policy>) {
  using json::field;
  return json::record<Policy>(
      "Policy", field("appHost", &Policy::app_host).required(), field("startUrl", &Policy::start_url).required(),
      field("webUrl", &Policy::web_url).required(), field("mediaOrigins", &Policy::media_origins).required(),
      field("allowExact", &Policy::allow_exact).required(),
      field("allowPrefixes", &Policy::allow_prefixes).required(),
      field("paymentSegments", &Policy::payment_segments).required(),
      field("paymentPathContains", &Policy::payment_path_contains).required(),
      field("alwaysBlockPrefixes", &Policy::always_block_prefixes).required(),
      field("livePrefixes", &Policy::live_prefixes), field("offlineSavePrefixes", &Policy::offline_save_prefixes));
}

enum class LinkVerdict : std::uint8_t {
  InApp,    // an allowed https page of the application host: load it in the app
  AppPage,  // the program's own local interface
  Payment,  // a payment page of the application host: system browser only
  External, // hand to the system: other hosts, plain http, mail/phone/messenger, unlisted paths
  Blocked,  // refuse: other schemes, paths that climb with ".."
};

// The local origin: scheme "ql-app", host "localhost".
inline constexpr std::string_view kAppScheme = "ql-app";
inline constexpr std::string_view kAppHost = "localhost";

// The compiled-in document text, whole (the remote-page guard script receives it unchanged).
std::string_view policy_document();

// Puts another document in place of the compiled-in one for the rest of the process: the
// end-to-end build points the whole program at its loopback academy this way. Only before the
// document is first read (policy_document, load_policy); false, and nothing changes, after.
bool replace_policy_document(std::string text);
// The document as the build compiled it in, whether replaced or not (reading it changes nothing).
std::string_view compiled_policy_document();

// Reads a policy document: object or positional form, required members, no repeated member.
Result<Policy> parse_policy(std::string_view text);

// The process-wide policy, parsed from the compiled-in document on first use. A document
// that does not parse stops the program ("policy.json: <reader error>").
const Policy& load_policy();

namespace detail {
// load_policy's reading step on any text: the parsed record, or the program stops.
Policy parse_policy_or_stop(std::string_view text);
// classify_url's host test: the lower-cased host equals app_host; when app_host names a port
// (a loopback test deployment) the address's port, or its scheme's default, must equal it too.
bool on_app_host(const url::Url& url, std::string_view app_host);
}  // namespace detail

LinkVerdict classify_url(const url::Url& url);
// The same rules against another policy record (the forms without one use load_policy()).
LinkVerdict classify_url(const url::Url& url, const Policy& policy);
std::optional<url::Url> app_url(std::string_view path, const Policy& policy);
bool is_payment_path(std::string_view path, const Policy& policy);
bool is_offline_savable(const url::Url& url, const Policy& policy);
// Only the local origin itself: no other host, no port, no user information.
bool is_app_page(const url::Url& url);
// "https://" + appHost + path; none unless the path starts with exactly one "/" and holds no
// backslash, or when the result does not parse. A query or fragment in the text carries over.
std::optional<url::Url> app_url(std::string_view path);

bool has_dotdot_segment(std::string_view path);
bool is_payment_path(std::string_view path);
// Equal to the prefix, or the prefix followed by "/" or "?".
bool path_under(std::string_view path, std::string_view prefix);
bool any_equal(const std::vector<std::string>& list, std::string_view text);
// Exactly "/parent/live-class" with a "child" query pair of ASCII digits.
bool is_parent_live_class(const url::Url& url);
// In-app and the serialized path starts with one of the offline-save prefixes.
bool is_offline_savable(const url::Url& url);

}  // namespace ql::policy
