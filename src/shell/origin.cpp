#include "src/shell/origin.h"

namespace ql::shell {

bool is_app_page(std::string_view address) {
  // Addresses come from the webview in serialised form (lower-case scheme and host), so an
  // exact prefix followed by the end or a path/query/fragment delimiter is the whole rule;
  // "ql-app://localhost@x", "ql-app://localhost:1" and "ql-app://localhostx" fall through.
  constexpr std::string_view origin = "ql-app://localhost";
  if (address.substr(0, origin.size()) != origin) return false;
  if (address.size() == origin.size()) return true;
  const char next = address[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

}  // namespace ql::shell
