// Redacts arbitrary bytes, with and without names. Whatever the input, the result must be
// valid UTF-8 (log lines and the crash record are written as UTF-8 and JSON): invalid input
// sequences are read as U+FFFD first, so redacting the bytes and redacting their lossy
// decoding must give the same text. A cut to 400 characters must stay valid too.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/report/redact.h"
#include "core/text/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<std::string> names;
  const unsigned name_count = in.ConsumeIntegralInRange<unsigned>(0, 3);
  for (unsigned i = 0; i < name_count; ++i) names.push_back(in.ConsumeRandomLengthString(24));
  const std::string text = in.ConsumeRemainingBytesAsString();

  const std::string plain = ql::report::redact_text(text);
  const std::string named = ql::report::redact_text(text, names);
  if (!ql::text::is_valid_utf8(plain) || !ql::text::is_valid_utf8(named)) std::abort();
  if (!ql::text::is_valid_utf8(ql::report::take_chars(named, 400))) std::abort();

  if (!ql::text::is_valid_utf8(text)) {
    const std::string decoded = ql::text::decode_lossy(text);
    if (ql::report::redact_text(decoded, names) != named) std::abort();
  } else if (names.empty() && plain != named) {
    std::abort();
  }
  return 0;
}
