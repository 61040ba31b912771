#pragma once
// URL parsing and serialising by the WHATWG URL Standard, plus the
// application/x-www-form-urlencoded format that query strings use.
#include <bitset>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.h"

namespace ql::url {

// The standard's percent-encode sets, each a superset of the one before it
// except FormUrlencoded, which is the widest.
enum class EncodeSet : std::uint8_t {
  C0Control,
  Fragment,
  Query,
  SpecialQuery,
  Path,
  Userinfo,
  Component,
  FormUrlencoded,
};

// One bit per byte value; a set bit means the byte is written as %XX.
using ByteSet = std::bitset<256>;

const ByteSet& byte_set(EncodeSet set);

// A parsed URL. Every field holds the form the serializer writes: components are
// already percent-encoded, the host is serialized (a domain in ASCII, an IPv4 in
// dotted decimal, an IPv6 in brackets), the port is absent when it is the
// scheme's default.
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;
  std::optional<std::uint16_t> port;
  // Hierarchical URLs keep their path as segments; URLs such as "mailto:x" or
  // "quillora:home" have one opaque path text instead (has_opaque_path).
  std::vector<std::string> path;
  std::string opaque_path;
  bool has_opaque_path = false;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  bool is_special() const;
  std::string href() const;
  std::string origin() const;       // "scheme://host[:port]" or "null"
  std::string protocol() const;     // scheme + ":"
  std::string hostname() const;     // host or ""
  std::string host_port() const;    // host, then ":" + port when there is one
  std::string port_text() const;    // port digits or ""
  std::string path_string() const;  // the serialized path
  std::string search() const;       // "?" + query, "" when absent or empty
  std::string hash() const;         // "#" + fragment, "" when absent or empty

  friend bool operator==(const Url&, const Url&) = default;
};

using Pair = std::pair<std::string, std::string>;
using Pairs = std::vector<Pair>;

// Parses input, relative to base when one is given. Leading and trailing
// C0 controls and spaces are ignored, tabs and newlines anywhere are dropped.
Result<Url> parse(std::string_view input, const Url* base = nullptr);
Result<Url> parse(std::string_view input, std::string_view base);

// The host names this computer itself: 127.0.0.1, localhost or [::1].
bool is_loopback_host(const Url& url);

// Default port of a special scheme ("http" → 80), none for other schemes and file.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// Each byte of text that is in the set becomes "%" and two upper-case hex digits.
std::string percent_encode(std::string_view text, EncodeSet set);
std::string percent_encode(std::string_view text, const ByteSet& set);
// "%XX" with two hex digits becomes that byte; anything else is kept. The result
// is bytes and may not be valid UTF-8.
std::string percent_decode(std::string_view text);

// name=value pairs joined by "&"; "+" means a space, escapes are decoded and
// invalid UTF-8 becomes U+FFFD.
Pairs form_urlencoded_parse(std::string_view text);
std::string form_urlencoded_serialize(const Pairs& pairs);

// The URL's query read as form-urlencoded pairs (empty when there is no query).
Pairs query_pairs(const Url& url);
// Replaces the query with the serialized pairs; no pairs means no query.
void set_query_pairs(Url& url, const Pairs& pairs);
void append_query_pair(Url& url, std::string_view name, std::string_view value);
// A text becomes the fragment, percent-encoded where needed; none removes it.
void set_fragment(Url& url, std::optional<std::string_view> text);

}  // namespace ql::url
