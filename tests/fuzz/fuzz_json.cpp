// Feeds arbitrary bytes to the tree parser (both repeated-key modes) and to a record parse.
// Nothing may crash, every text that comes out must be valid UTF-8, and a tree written back
// out must read back to the same tree.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/json/writer.h"

namespace fuzz_json {

struct Leaf {
  std::string key;
  std::optional<std::uint64_t> id;
  std::uint32_t n = 0;
};
inline auto describe(ql::json::Tag<Leaf>) {
  using ql::json::field;
  return ql::json::record<Leaf>("Leaf", field("key", &Leaf::key), field("id", &Leaf::id), field("n", &Leaf::n));
}

// The fields cover the shapes a record can hold here: plain numbers, a list, optional parts, a
// free tree, and two fields marked lenient. Because leaves and one are strict while lenient and
// section are not, the same bad Leaf exercises both paths.
struct Doc {
  std::int64_t v = 0;
  std::vector<Leaf> leaves;
  std::optional<Leaf> one;
  Leaf lenient;
  std::optional<std::vector<Leaf>> section;
  ql::json::Value any;
  double d = 0;
  bool flag = false;
};
inline auto describe(ql::json::Tag<Doc>) {
  using ql::json::field;
  return ql::json::record<Doc>("Doc", field("v", &Doc::v), field("leaves", &Doc::leaves), field("one", &Doc::one),
                               field("lenient", &Doc::lenient).lenient(), field("section", &Doc::section).lenient(),
                               field("any", &Doc::any), field("d", &Doc::d), field("flag", &Doc::flag));
}

// Decodes by hand instead of calling the library, so the check does not lean on the code it tests.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before the loop below reads past
    // it.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // The smallest code point each length may carry, indexed by len. The bytes C0 80 give len 2
    // and cp 0, below 0x80, so this overlong form fails; ED A0 80 gives 0xD800, a surrogate, and
    // fails too.
    static constexpr std::uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

void check(bool ok) {
  if (!ok) std::abort();
}

// Walks the whole tree and checks keys as well as string values; numbers, booleans and null carry
// no text.
void check_tree(const ql::json::Value& v) {
  using ql::json::Kind;
  switch (v.kind()) {
    case Kind::String: check(valid_utf8(v.as_string())); break;
    case Kind::Array:
      for (const auto& e : v.as_array()) check_tree(e);
      break;
    case Kind::Object:
      for (const auto& [k, e] : v.as_object()) {
        check(valid_utf8(k));
        check_tree(e);
      }
      break;
    default: break;
  }
}

void check_leaf(const Leaf& l) { check(valid_utf8(l.key)); }

}  // namespace fuzz_json

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace fuzz_json;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  for (auto mode : {ql::json::Duplicates::Error, ql::json::Duplicates::LaterWins}) {
    auto tree = ql::json::parse_value(bytes, mode);
    if (!tree.ok()) {
      check(valid_utf8(tree.error()));
      continue;
    }
    check_tree(*tree);
    const std::string text = ql::json::dump(*tree, 2);
    check(valid_utf8(text));
    // Read back in the default mode whichever mode built the tree, so a tree made with LaterWins
    // must also survive the trip.
    auto back = ql::json::parse_value(text);
    check(back.ok() && *back == *tree);
    // The tree conversion must never crash whatever the tree holds.
    auto converted = ql::json::from_value<Doc>(*tree);
    // A failed conversion is fine, since an arbitrary tree need not fit Doc.
    if (converted.ok()) check(valid_utf8(ql::json::to_json(*converted)));
  }

  auto doc = ql::json::parse<Doc>(bytes);
  if (doc.ok()) {
    for (const auto& l : doc->leaves) check_leaf(l);
    if (doc->one) check_leaf(*doc->one);
    check_leaf(doc->lenient);
    check_tree(doc->any);
    const std::string text = ql::json::to_json(*doc);
    check(valid_utf8(text));
    // Only a successful parse is asked for, because Doc defines no equality to compare with.
    check(ql::json::parse<Doc>(text).ok());
  } else {
    check(valid_utf8(doc.error()));
  }
  return 0;
}
