#pragma once
// Times inside JSON records: RFC 3339 text read by the program's one relaxed reader and written
// in UTC. Declared once here so every record with a time member shares the same kind; a second
// specialisation elsewhere would be an ODR violation.
#include <string>
#include <string_view>

#include "core/json/record.h"
#include "core/time/instant.h"

namespace ql::json {

template <>
struct Codec<time::Instant> {
  static constexpr std::string_view expected = "an RFC 3339 formatted date and time string";
  // A string that is not a time fails with the time reader's reason, positioned after it.
  bool read(Reader& r, time::Instant& out) const;
  bool convert(const Value& v, time::Instant& out, std::string& e) const;
  void write(const time::Instant& v, Ordered& j) const;
};

}  // namespace ql::json
