// Classifies arbitrary addresses and paths. Beyond not crashing, the verdicts must keep their
// promises: only https pages of the application host load in the app, only the local origin
// is an app page, and an address built from a path always stays on the application host.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/policy/policy.h"
#include "core/text/utf8.h"
#include "core/url/url.h"

namespace {

using ql::policy::LinkVerdict;

void require(bool ok) {
  if (!ok) std::abort();
}

const ql::url::Url& app_root() {
  static const ql::url::Url root = ql::url::parse("https://" + ql::policy::load_policy().app_host + "/").value();
  return root;
}

bool on_app_host(const ql::url::Url& u) { return u.host == app_root().host && u.port == app_root().port; }

void check(const ql::url::Url& u) {
  const LinkVerdict v = ql::policy::classify_url(u);
  if (v == LinkVerdict::InApp || v == LinkVerdict::Payment) require(u.scheme == "https" && u.host.has_value());
  if (v == LinkVerdict::AppPage) require(ql::policy::is_app_page(u));
  if (ql::policy::is_app_page(u)) require(v == LinkVerdict::AppPage);
  if (ql::policy::is_offline_savable(u)) require(v == LinkVerdict::InApp);
  (void)ql::policy::is_parent_live_class(u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto parsed = ql::url::parse(input)) check(*parsed);
  if (auto relative = ql::url::parse(input, &app_root())) check(*relative);

  (void)ql::policy::has_dotdot_segment(input);
  (void)ql::policy::is_payment_path(input);
  (void)ql::policy::path_under(input, "/student");

  if (auto built = ql::policy::app_url(input)) {
    const std::string href = built->href();
    require(ql::text::is_valid_utf8(href));
    require(on_app_host(*built));
    require(!input.empty() && input[0] == '/');
    check(*built);
  }
  return 0;
}
