#include "src/shell/bridge/origin.h"

#include "core/policy/policy.h"
#include "core/url/url.h"

namespace ql::shell {

bool is_app_page(std::string_view address) {
  // The webview reports its address as text; the rule itself is the navigation policy's.
  const Result<url::Url> url = url::parse(address);
  return url.ok() && policy::is_app_page(*url);
}

}  // namespace ql::shell
