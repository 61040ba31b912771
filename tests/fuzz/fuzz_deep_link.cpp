// App links and join-address rewrites on arbitrary text. Every address they hand back must be
// valid UTF-8 and read back as itself; an opened link must be an in-app page and a pairing
// code must keep its character and length rules.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "core/links/links.h"
#include "core/policy/policy.h"
#include "core/text/utf8.h"
#include "core/url/url.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

void check_url(const ql::url::Url& u) {
  const std::string href = u.href();
  require(ql::text::is_valid_utf8(href));
  auto again = ql::url::parse(href);
  require(again.ok());
  require(again->href() == href);
}

void check_url(const std::optional<ql::url::Url>& u) {
  if (u) check_url(*u);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  if (auto link = ql::links::parse_deep_link(input)) {
    if (auto* open = std::get_if<ql::links::DeepLink::Open>(&link->value)) {
      check_url(open->url);
      require(ql::policy::classify_url(open->url) == ql::policy::LinkVerdict::InApp);
    } else if (auto* paired = std::get_if<ql::links::DeepLink::Paired>(&link->value)) {
      require(paired->code.size() >= 16 && paired->code.size() <= 64);
      require(ql::links::is_link_code(paired->code));
    }
  }

  const bool flag = size > 0 && (data[0] & 1) != 0;
  check_url(ql::links::call_join_url(input, flag ? "video" : input));
  check_url(ql::links::add_media_param(input, flag));
  if (auto watched = ql::links::watch_url(input)) {
    check_url(*watched);
    require(ql::policy::classify_url(*watched) == ql::policy::LinkVerdict::InApp);
  }

  // The same text as an address and as the three device names.
  if (auto parsed = ql::url::parse(input)) {
    const std::size_t third = input.size() / 3;
    const ql::links::AvPrefs prefs{std::string(input.substr(0, third)), std::string(input.substr(third, third)),
                                   std::string(input.substr(2 * third)), flag};
    check_url(ql::links::attach_av_prefs(*parsed, prefs));
    if (auto value = ql::links::query_value(*parsed, "path")) require(ql::text::is_valid_utf8(*value));
  }
  return 0;
}
