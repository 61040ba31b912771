#include "src/platform/top_documents.h"

#include <array>

#include "core/url/url.h"

namespace ql::platform {

bool engine_loads(std::string_view uri) {
  auto parsed = url::parse(uri);
  if (!parsed) return true;  // not an address: the engine's own failure, nothing to act on
  constexpr std::array<std::string_view, 6> kLoaded = {"http", "https", "ql-app", "about", "data", "blob"};
  for (auto scheme : kLoaded) {
    if (parsed->scheme == scheme) return true;
  }
  return false;
}

bool kept_out(std::string_view host, std::string_view uri) {
  auto parsed = url::parse(uri);
  if (!parsed || (parsed->scheme != "http" && parsed->scheme != "https")) return false;
  return parsed->scheme != "https" || !parsed->username.empty() || !parsed->password.empty() ||
         parsed->host_port() != host;
}

std::string top_documents_rule(std::string_view host) {
  // The pattern is a regular expression inside a JSON text: every character of the host but
  // letters, digits, "-" and ":" is escaped for the one, and backslashes for the other.
  std::string pattern = "^https://";
  for (char c : host) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == ':';
    if (!plain) pattern += "\\\\";
    if (c == '"') pattern += "\\";
    pattern += c;
  }
  pattern += "/";
  const std::string top = R"("resource-type":["document"],"load-context":["top-frame"])";
  return R"([{"trigger":{"url-filter":"^https?://",)" + top + R"(},"action":{"type":"block"}},)" +
         R"({"trigger":{"url-filter":")" + pattern + R"(",)" + top + R"(},"action":{"type":"ignore-previous-rules"}}])";
}

}  // namespace ql::platform
