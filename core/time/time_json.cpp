/*
 * Carries instants in and out of JSON as strings, from a Reader or an already parsed Value,
 * leaving the text format to `parse_rfc3339` and `format_rfc3339`.
 */
#include "core/time/time_json.h"

#include "core/time/rfc3339.h"

namespace ql::json {

bool Codec<time::Instant>::read(Reader& r, time::Instant& out) const {
  std::string text;
  if (!r.read_string(text, expected)) return false;
  auto t = time::parse_rfc3339(text);
  if (!t.ok()) return r.fail(t.error());
  // Reached only after a successful parse; a failure leaves `out` untouched.
  out = *t;
  return true;
}

bool Codec<time::Instant>::convert(const Value& v, time::Instant& out, std::string& e) const {
  if (!v.is_string()) return type_error(v, expected, e);
  auto t = time::parse_rfc3339(v.as_string());
  if (!t.ok()) {
    e = t.error();
    return false;
  }
  out = *t;
  return true;
}

void Codec<time::Instant>::write(const time::Instant& v, Ordered& j) const { j = time::format_rfc3339(v); }

}  // namespace ql::json
