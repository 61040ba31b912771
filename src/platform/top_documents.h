#pragma once
// What a window's top frame may load by itself (WindowSpec::top_documents_from), shared by both
// backends so that they report the same navigations to the hook.
#include <optional>
#include <string>
#include <string_view>

namespace ql::platform {

// Addresses a webview loads itself. Any other (the program's own scheme, mail, phone) fails in
// the frame that asked for it.
bool engine_loads(std::string_view uri);

// Whether the rule "top documents only from `host`" (host[:port], over https) keeps `uri` out of
// the top frame: every http(s) address but those of that host over https, user information
// counting as another host.
bool kept_out(std::string_view host, std::string_view uri);

// The same rule as WebKit content rules (JSON), applied by the engine before any request leaves.
std::string top_documents_rule(std::string_view host);

}  // namespace ql::platform
