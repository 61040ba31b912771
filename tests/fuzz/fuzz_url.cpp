// Parses arbitrary bytes as a URL, alone and against a fixed base. Whatever
// parses must serialize to valid UTF-8 and read back to the same href.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/text/utf8.h"
#include "core/url/url.h"

namespace {

bool valid_utf8(std::string_view s) { return ql::text::decode_lossy(s) == s; }

void check(const ql::Result<ql::url::Url>& parsed) {
  if (!parsed) return;
  const std::string href = parsed->href();
  if (!valid_utf8(href)) std::abort();
  auto again = ql::url::parse(href);
  if (!again) std::abort();
  if (again->href() != href) std::abort();
  // The accessors are what callers read; they must hold together with href.
  if (parsed->origin().empty()) std::abort();
  (void)ql::url::query_pairs(*parsed);
}

const ql::url::Url& base_url() {
  static const ql::url::Url base = ql::url::parse("https://user:pw@app.example:8443/a/b/c?q=1#f").value();
  return base;
}

const ql::url::Url& file_base_url() {
  static const ql::url::Url base = ql::url::parse("file:///C:/dir/file").value();
  return base;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  check(ql::url::parse(input));
  check(ql::url::parse(input, &base_url()));
  check(ql::url::parse(input, &file_base_url()));

  // The form-urlencoded round trip: serialize(parse(x)) parses back to the same pairs.
  const auto pairs = ql::url::form_urlencoded_parse(input);
  const std::string text = ql::url::form_urlencoded_serialize(pairs);
  if (ql::url::form_urlencoded_parse(text) != pairs) std::abort();
  if (!valid_utf8(ql::url::percent_decode(text))) std::abort();
  return 0;
}
