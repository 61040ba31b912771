// Percent-encoding, form-urlencoded text and lossy UTF-8 decoding.
#include <array>

#include "core/text/utf8.h"
#include "core/url/url.h"
#include "core/url/url_internal.h"

namespace ql::url {
namespace {

// Builds the table that byte_set indexes by EncodeSet value, so the array size and the enum must
// change together. Most sets start as a copy of an earlier one and add characters to it.
std::array<ByteSet, 8> make_sets() {
  std::array<ByteSet, 8> sets;
  ByteSet s;
  for (int b = 0; b < 0x20; ++b) s.set(b);
  // Every byte from 0x80 up is in all the sets, so a non-ASCII UTF-8 character is escaped byte by
  // byte.
  for (int b = 0x7F; b < 0x100; ++b) s.set(b);
  sets[static_cast<int>(EncodeSet::C0Control)] = s;
  for (char c : std::string_view(" \"<>`")) s.set(static_cast<unsigned char>(c));
  sets[static_cast<int>(EncodeSet::Fragment)] = s;
  // Query starts again from C0Control, not from Fragment, so it leaves the backtick alone; Path
  // adds it back.
  ByteSet q = sets[static_cast<int>(EncodeSet::C0Control)];
  for (char c : std::string_view(" \"#<>")) q.set(static_cast<unsigned char>(c));
  sets[static_cast<int>(EncodeSet::Query)] = q;
  ByteSet sq = q;
  sq.set('\'');
  sets[static_cast<int>(EncodeSet::SpecialQuery)] = sq;
  // Path builds on Query and not on SpecialQuery, so the apostrophe stays unescaped until
  // FormUrlencoded adds it.
  ByteSet p = q;
  for (char c : std::string_view("?^`{}")) p.set(static_cast<unsigned char>(c));
  sets[static_cast<int>(EncodeSet::Path)] = p;
  ByteSet u = p;
  for (char c : std::string_view("/:;=@[\\]|")) u.set(static_cast<unsigned char>(c));
  sets[static_cast<int>(EncodeSet::Userinfo)] = u;
  ByteSet comp = u;
  // "%" first enters here. The narrower sets leave an existing escape as it is, while this one
  // turns "%20" into "%2520".
  for (char c : std::string_view("$%&+,")) comp.set(static_cast<unsigned char>(c));
  sets[static_cast<int>(EncodeSet::Component)] = comp;
  ByteSet f = comp;
  // Besides letters and digits, only "*", "-", "." and "_" remain unescaped in this set.
  for (char c : std::string_view("!'()~")) f.set(static_cast<unsigned char>(c));
  sets[static_cast<int>(EncodeSet::FormUrlencoded)] = f;
  return sets;
}

const std::array<ByteSet, 8>& all_sets() {
  // Built on first use, which C++ makes thread-safe, and kept for the rest of the program, so the
  // references byte_set returns stay valid.
  static const std::array<ByteSet, 8> sets = make_sets();
  return sets;
}

constexpr char kHex[] = "0123456789ABCDEF";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Takes an unsigned char so that the shift gives 0 to 15: 0xE9 splits into 14 and 9 and becomes
// "%E9".
void append_escape(std::string& out, unsigned char b) {
  out += '%';
  out += kHex[b >> 4];
  out += kHex[b & 0xF];
}

}  // namespace

const ByteSet& byte_set(EncodeSet set) { return all_sets()[static_cast<int>(set)]; }

namespace detail {

void append_encoded_byte(std::string& out, char c, EncodeSet set) {
  const auto b = static_cast<unsigned char>(c);
  if (byte_set(set).test(b)) {
    append_escape(out, b);
  } else {
    out += c;
  }
}

void append_encoded(std::string& out, std::string_view text, EncodeSet set) {
  const ByteSet& bits = byte_set(set);
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (bits.test(b)) {
      append_escape(out, b);
    } else {
      out += c;
    }
  }
}

}  // namespace detail

std::string percent_encode(std::string_view text, const ByteSet& set) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (set.test(b)) {
      append_escape(out, b);
    } else {
      out += c;
    }
  }
  return out;
}

std::string percent_encode(std::string_view text, EncodeSet set) {
  return percent_encode(text, byte_set(set));
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // An escape cut short at the end ("%4") is copied as it stands. Decoded bytes are not scanned
    // again, so "%2541" becomes "%41".
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
        hex_value(text[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}


Pairs form_urlencoded_parse(std::string_view text) {
  Pairs pairs;
  std::size_t start = 0;
  // With <=, a text ending in "&" gets one more pass, whose empty sequence is skipped. The last
  // pass sets start to size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view sequence = text.substr(start, end - start);
    if (!sequence.empty()) {
      std::string_view name = sequence;
      std::string_view value;
      // Only the first "=" splits: "a=b=c" is the name "a" with the value "b=c". Without one, the
      // value is empty.
      if (auto eq = sequence.find('='); eq != std::string_view::npos) {
        name = sequence.substr(0, eq);
        value = sequence.substr(eq + 1);
      }
      auto decode = [](std::string_view s) {
        std::string plus(s);
        // Plus signs are replaced before the escapes are decoded; the other order would turn an
        // escaped plus, "%2B", into a space.
        for (char& c : plus) {
          if (c == '+') c = ' ';
        }
        return ql::text::decode_lossy(percent_decode(plus));
      };
      pairs.emplace_back(decode(name), decode(value));
    }
    start = end + 1;
  }
  return pairs;
}

namespace {

void append_form_component(std::string& out, std::string_view text) {
  const std::string valid = ql::text::decode_lossy(text);
  const ByteSet& bits = byte_set(EncodeSet::FormUrlencoded);
  for (char c : valid) {
    // The space is in the set too, so it must be tested first or it would come out as "%20".
    if (c == ' ') {
      out += '+';
    } else if (bits.test(static_cast<unsigned char>(c))) {
      append_escape(out, static_cast<unsigned char>(c));
    } else {
      out += c;
    }
  }
}

}  // namespace

std::string form_urlencoded_serialize(const Pairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Even an empty name and value write "=", so out is empty only before the first pair.
    if (!out.empty()) out += '&';
    append_form_component(out, name);
    out += '=';
    append_form_component(out, value);
  }
  return out;
}

}  // namespace ql::url
