// The URL state machine, the serializer and the query/fragment helpers.
#include <charconv>

#include "core/text/utf8.h"
#include "core/url/url.h"
#include "core/url/url_internal.h"

namespace ql::url {
namespace {

using detail::ascii_lower;
using detail::is_ascii_alnum;
using detail::is_ascii_alpha;
using detail::is_ascii_digit;

// What run() takes the byte under the pointer to be. A state that meets a byte belonging to the
// next one switches state and steps the pointer back.
enum class State {
  SchemeStart,
  Scheme,
  NoScheme,
  SpecialRelativeOrAuthority,
  PathOrAuthority,
  Relative,
  RelativeSlash,
  SpecialAuthoritySlashes,
  SpecialAuthorityIgnoreSlashes,
  Authority,
  Host,
  Port,
  File,
  FileSlash,
  FileHost,
  PathStart,
  Path,
  OpaquePath,
  Query,
  Fragment,
};

// The end of input is handled like one more character, so a state can finish its buffer there.
// Bytes are widened through unsigned char to 0..255, so a 0xFF byte cannot be mistaken for it.
constexpr int kEof = -1;

// Case-sensitive, which suits parsed URLs because the Scheme state lower-cases letters first. For
// these schemes a backslash counts as a slash, and an empty host fails except with "file".
bool is_special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

// The '|' spelling is accepted on input; the Path state rewrites it to ':' when it stores the
// segment.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// The letter pair must fill a whole segment: "C:/x" and "C|" match, "C:x" does not.
bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char c = s[2];
  return c == '/' || c == '\\' || c == '?' || c == '#';
}

// Lower-cases a but not b, so b has to be passed in lower case already.
bool equals_ignore_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != b[i]) return false;
  }
  return true;
}

bool is_single_dot(std::string_view s) { return s == "." || equals_ignore_case(s, "%2e"); }

// Segments are compared undecoded, so the percent-encoded spellings of the dots have to be listed
// here.
bool is_double_dot(std::string_view s) {
  return s == ".." || equals_ignore_case(s, ".%2e") || equals_ignore_case(s, "%2e.") ||
         equals_ignore_case(s, "%2e%2e");
}

void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 &&
      is_normalized_windows_drive_letter(url.path[0])) {
    return;
  }
  if (!url.path.empty()) url.path.pop_back();
}

// Drops leading/trailing C0 controls and spaces and every tab and newline.
std::string preprocess(std::string_view input) {
  std::size_t begin = 0;
  std::size_t end = input.size();
  while (begin < end && static_cast<unsigned char>(input[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(input[end - 1]) <= 0x20) --end;
  std::string out;
  out.reserve(end - begin);
  for (std::size_t i = begin; i < end; ++i) {
    const char c = input[i];
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  // Input that is not valid UTF-8 is read the way a browser decodes it, so every
  // serialized URL is valid UTF-8.
  return ql::text::decode_lossy(out);
}

// One parse of one input. The base is borrowed, not copied, so it must outlive run(); null means
// there is no base.
class Parser {
 public:
  Parser(std::string input, const Url* base) : input_(std::move(input)), base_(base) {}

  Result<Url> run();

 private:
  // Used for lookahead: past the end it gives kEof, so comparing at(upos + 1) with '/' needs no
  // bounds check.
  int at(std::size_t i) const {
    return i < input_.size() ? static_cast<unsigned char>(input_[i]) : kEof;
  }
  std::string_view from(std::size_t i) const {
    return i < input_.size() ? std::string_view(input_).substr(i) : std::string_view();
  }

  std::string input_;
  const Url* base_;
};

Result<Url> fail(const char* why) { return err(std::string("invalid URL: ") + why); }

Result<Url> Parser::run() {
  Url url;
  State state = State::SchemeStart;
  std::string buffer;
  bool at_sign_seen = false;
  bool inside_brackets = false;
  bool password_token_seen = false;
  // Signed so that "start over" (-1 then the loop's increment) and "go back one"
  // read naturally; it never stays negative.
  std::ptrdiff_t pointer = 0;
  const Url* base = base_;
  const auto size = static_cast<std::ptrdiff_t>(input_.size());
  // Cached: the scheme changes a handful of times per parse, the loop runs per byte.
  bool special = false;
  // The scheme is set through here alone, which keeps the cached flag in step with url.scheme.
  auto set_scheme = [&](std::string scheme) {
    url.scheme = std::move(scheme);
    special = is_special_scheme(url.scheme);
  };

  // The increment runs after every state, so "--pointer" in a state means the next state sees the
  // same byte again. This holds at the end of input too: stepping back from size keeps the loop
  // alive for one more round with kEof.
  for (;; ++pointer) {
    const int c = pointer < size ? static_cast<unsigned char>(input_[static_cast<std::size_t>(pointer)]) : kEof;
    const auto upos = static_cast<std::size_t>(pointer);
    switch (state) {
      case State::SchemeStart:
        if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
          buffer += ascii_lower(static_cast<char>(c));
          state = State::Scheme;
        } else {
          state = State::NoScheme;
          --pointer;
        }
        break;

      case State::Scheme:
        if (c != kEof && (is_ascii_alnum(static_cast<char>(c)) || c == '+' || c == '-' || c == '.')) {
          buffer += ascii_lower(static_cast<char>(c));
        } else if (c == ':') {
          // From here on the special flag steers the choice of state, so the scheme has to be set
          // before the tests below.
          set_scheme(buffer);
          buffer.clear();
          if (url.scheme == "file") {
            state = State::File;
          } else if (special && base != nullptr && base->scheme == url.scheme) {
            state = State::SpecialRelativeOrAuthority;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (at(upos + 1) == '/') {
            // The extra increment skips the first slash, so PathOrAuthority starts on the byte
            // after it.
            state = State::PathOrAuthority;
            ++pointer;
          } else {
            // No slash after the colon, as in "mailto:a": the rest is one string without segments.
            url.has_opaque_path = true;
            url.opaque_path.clear();
            state = State::OpaquePath;
          }
        } else {
          buffer.clear();
          state = State::NoScheme;
          // What looked like a scheme had no colon, as in "a/b", so the input is read again from
          // byte 0 as a reference.
          pointer = -1;
        }
        break;

      case State::NoScheme:
        // A base with an opaque path has no segments to resolve against, so a fragment is the one
        // reference it accepts: "#x" on "mailto:a" gives "mailto:a#x".
        if (base == nullptr || (base->has_opaque_path && c != '#')) {
          return fail("missing scheme");
        } else if (base->has_opaque_path && c == '#') {
          set_scheme(base->scheme);
          url.has_opaque_path = true;
          url.opaque_path = base->opaque_path;
          url.query = base->query;
          url.fragment = "";
          state = State::Fragment;
        } else if (base->scheme != "file") {
          state = State::Relative;
          --pointer;
        } else {
          state = State::File;
          --pointer;
        }
        break;

      case State::SpecialRelativeOrAuthority:
        if (c == '/' && at(upos + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::Relative;
          --pointer;
        }
        break;

      case State::PathOrAuthority:
        if (c == '/') {
          state = State::Authority;
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::Relative:
        // Arriving from NoScheme the scheme is still unset, and the backslash test below depends
        // on the special flag.
        set_scheme(base->scheme);
        if (c == '/') {
          state = State::RelativeSlash;
        } else if (special && c == '\\') {
          state = State::RelativeSlash;
        } else {
          // An empty reference stops after these copies and so equals the base without its
          // fragment.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            shorten_path(url);
            state = State::Path;
            --pointer;
          }
        }
        break;

      case State::RelativeSlash:
        if (special && (c == '/' || c == '\\')) {
          state = State::SpecialAuthorityIgnoreSlashes;
        } else if (c == '/') {
          state = State::Authority;
        } else {
          // A single slash keeps the base's authority, but the path is not copied and starts from
          // the root.
          url.username = base->username;
          url.password = base->password;
          url.host = base->host;
          url.port = base->port;
          state = State::Path;
          --pointer;
        }
        break;

      case State::SpecialAuthoritySlashes:
        if (c == '/' && at(upos + 1) == '/') {
          state = State::SpecialAuthorityIgnoreSlashes;
          ++pointer;
        } else {
          state = State::SpecialAuthorityIgnoreSlashes;
          --pointer;
        }
        break;

      case State::SpecialAuthorityIgnoreSlashes:
        if (c != '/' && c != '\\') {
          state = State::Authority;
          --pointer;
        }
        break;

      case State::Authority:
        if (c == '@') {
          // An earlier '@' turns out to belong to the credentials and is put back in encoded form:
          // in "a@b@h" the second round adds "%40b" after "a", and the host is h.
          if (at_sign_seen) buffer.insert(0, "%40");
          at_sign_seen = true;
          for (char b : buffer) {
            // The first colon splits name from password and is dropped; later colons are part of
            // the password. The flag outlives this loop, so after another '@' the text still goes
            // to the password.
            if (b == ':' && !password_token_seen) {
              password_token_seen = true;
              continue;
            }
            detail::append_encoded_byte(password_token_seen ? url.password : url.username, b,
                                        EncodeSet::Userinfo);
          }
          buffer.clear();
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (at_sign_seen && buffer.empty()) return fail("credentials without a host");
          pointer -= static_cast<std::ptrdiff_t>(buffer.size()) + 1;
          buffer.clear();
          state = State::Host;
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Host:
        // Colons inside brackets belong to an IPv6 address, so in "[::1]:81" the last one alone
        // starts the port.
        if (c == ':' && !inside_brackets) {
          if (buffer.empty()) return fail("missing host");
          auto host = detail::parse_host(buffer, !special);
          if (!host) return fail("invalid host");
          url.host = std::move(*host);
          buffer.clear();
          state = State::Port;
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          // The delimiter is not part of the host; PathStart has to see it to tell a path from a
          // query or fragment.
          --pointer;
          if (special && buffer.empty()) return fail("missing host");
          auto host = detail::parse_host(buffer, !special);
          if (!host) return fail("invalid host");
          url.host = std::move(*host);
          buffer.clear();
          state = State::PathStart;
        } else {
          if (c == '[') inside_brackets = true;
          if (c == ']') inside_brackets = false;
          buffer += static_cast<char>(c);
        }
        break;

      case State::Port:
        if (c != kEof && is_ascii_digit(static_cast<char>(c))) {
          buffer += static_cast<char>(c);
        } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special && c == '\\')) {
          if (!buffer.empty()) {
            std::uint32_t port = 0;
            for (char d : buffer) {
              // Checking after each digit keeps the sum far below the 32-bit limit however long
              // the digits run: at most 65535 * 10 + 9 before a failure.
              port = port * 10 + static_cast<std::uint32_t>(d - '0');
              if (port > 65535) return fail("port out of range");
            }
            if (default_port(url.scheme) == port) {
              url.port.reset();
            } else {
              url.port = static_cast<std::uint16_t>(port);
            }
            buffer.clear();
          }
          state = State::PathStart;
          --pointer;
        } else {
          return fail("invalid port");
        }
        break;

      case State::File:
        set_scheme("file");
        url.host = "";
        if (c == '/' || c == '\\') {
          state = State::FileSlash;
        } else if (base != nullptr && base->scheme == "file") {
          url.host = base->host;
          url.path = base->path;
          url.query = base->query;
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          } else if (c != kEof) {
            url.query.reset();
            // A reference that names its own drive, such as "D|/x", replaces the base path
            // entirely; any other one replaces the last segment.
            if (!starts_with_windows_drive_letter(from(upos))) {
              shorten_path(url);
            } else {
              url.path.clear();
            }
            state = State::Path;
            --pointer;
          }
        } else {
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileSlash:
        if (c == '/' || c == '\\') {
          state = State::FileHost;
        } else {
          if (base != nullptr && base->scheme == "file") {
            url.host = base->host;
            if (!starts_with_windows_drive_letter(from(upos)) && !base->path.empty() &&
                is_normalized_windows_drive_letter(base->path[0])) {
              url.path.push_back(base->path[0]);
            }
          }
          state = State::Path;
          --pointer;
        }
        break;

      case State::FileHost:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer;
          if (is_windows_drive_letter(buffer)) {
            // "file://C:/x": the drive letter is the path's first segment, not a host;
            // the buffer carries over into the path state.
            state = State::Path;
          } else if (buffer.empty()) {
            url.host = "";
            state = State::PathStart;
          } else {
            // "file" is special, so its host is not parsed as opaque.
            auto host = detail::parse_host(buffer, false);
            if (!host) return fail("invalid host");
            if (*host == "localhost") host->clear();
            url.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::PathStart:
        if (special) {
          state = State::Path;
          if (c != '/' && c != '\\') --pointer;
        } else if (c == '?') {
          url.query = "";
          state = State::Query;
        } else if (c == '#') {
          url.fragment = "";
          state = State::Fragment;
        } else if (c != kEof) {
          state = State::Path;
          if (c != '/') --pointer;
        }
        break;

      case State::Path:
        if (c == kEof || c == '/' || (special && c == '\\') || c == '?' || c == '#') {
          const bool slash = c == '/' || (special && c == '\\');
          // A closing ".." or "." must leave a trailing slash, hence the empty segment when no
          // slash follows: "/a/b/.." shortens [a, b] to [a], then [a, ""], which is "/a/".
          if (is_double_dot(buffer)) {
            shorten_path(url);
            if (!slash) url.path.emplace_back();
          } else if (is_single_dot(buffer) && !slash) {
            url.path.emplace_back();
          } else if (!is_single_dot(buffer)) {
            // Stored as "C:" so that shorten_path recognises the drive, which it does in the ':'
            // form alone.
            if (url.scheme == "file" && url.path.empty() && is_windows_drive_letter(buffer)) {
              buffer[1] = ':';
            }
            // An empty buffer is stored as well, which keeps "/a//b" as three segments and the
            // final slash of "/a/".
            url.path.push_back(buffer);
          }
          buffer.clear();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          detail::append_encoded_byte(buffer, static_cast<char>(c), EncodeSet::Path);
        }
        break;

      case State::OpaquePath:
        if (c == '?' || c == '#') {
          // Spaces right before the query or fragment would be lost by a
          // re-parse, so they are not kept.
          while (!url.opaque_path.empty() && url.opaque_path.back() == ' ') url.opaque_path.pop_back();
          if (c == '?') {
            url.query = "";
            state = State::Query;
          } else {
            url.fragment = "";
            state = State::Fragment;
          }
        } else if (c != kEof) {
          detail::append_encoded_byte(url.opaque_path, static_cast<char>(c), EncodeSet::C0Control);
        }
        break;

      case State::Query:
        if (c == '#' || c == kEof) {
          // The query is encoded in one go at its end. Dereferencing is valid because each switch
          // to this state first sets the query to an empty string; the fragment follows the same
          // rule.
          detail::append_encoded(*url.query, buffer,
                                 special ? EncodeSet::SpecialQuery : EncodeSet::Query);
          buffer.clear();
          if (c == '#') {
            url.fragment = "";
            state = State::Fragment;
          }
        } else {
          buffer += static_cast<char>(c);
        }
        break;

      case State::Fragment:
        if (c != kEof) detail::append_encoded_byte(*url.fragment, static_cast<char>(c), EncodeSet::Fragment);
        break;
    }
    // Reached with the pointer at the end when the state did not step back, so that state has
    // already dealt with kEof.
    if (pointer >= size) break;
  }
  return url;
}

}  // namespace

// "file" is special but has no port, so it gets none here, like unknown schemes.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return std::nullopt;
}

bool is_loopback_host(const Url& url) {
  return url.host && (*url.host == "127.0.0.1" || *url.host == "localhost" || *url.host == "[::1]");
}

Result<Url> parse(std::string_view input, const Url* base) {
  Parser parser(preprocess(input), base);
  return parser.run();
}

// The base is parsed first, so a bad one fails the call even if input is an absolute URL. The
// parsed base is a local that outlives the inner call borrowing it.
Result<Url> parse(std::string_view input, std::string_view base) {
  auto parsed_base = parse(base);
  if (!parsed_base) return err("invalid base URL");
  return parse(input, &parsed_base.value());
}

bool Url::is_special() const { return is_special_scheme(scheme); }

// Each segment brings its own leading slash: [a, ""] gives "/a/", and an empty path gives "".
std::string Url::path_string() const {
  if (has_opaque_path) return opaque_path;
  std::string out;
  for (const auto& segment : path) {
    out += '/';
    out += segment;
  }
  return out;
}

std::string Url::href() const {
  std::string out = scheme;
  out += ':';
  // The "/." case below concerns the path ["", b] without a host: "foo:/.//b" is written, and on
  // reading the dot segment vanishes and the same path returns.
  if (host) {
    out += "//";
    // A password without a name still needs the colon and '@', as in ":pw@h".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) {
        out += ':';
        out += password;
      }
      out += '@';
    }
    out += *host;
    if (port) {
      out += ':';
      out += std::to_string(*port);
    }
  } else if (!has_opaque_path && path.size() > 1 && path[0].empty()) {
    // Without "/." a path starting with an empty segment would read back as a host.
    out += "/.";
  }
  out += path_string();
  if (query) {
    out += '?';
    out += *query;
  }
  // Absent and empty differ here: an empty query or fragment still writes its '?' or '#', whereas
  // search() and hash() return "" for both.
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

// Credentials are left out, and a port appears when one is stored, which for parsed URLs means it
// is not the default.
std::string Url::origin() const {
  if (scheme == "blob") {
    auto inner = parse(path_string());
    if (inner && (inner->scheme == "http" || inner->scheme == "https")) return inner->origin();
    return "null";
  }
  if (!is_special() || scheme == "file") return "null";
  std::string out = scheme + "://" + host.value_or("");
  if (port) out += ":" + std::to_string(*port);
  return out;
}

std::string Url::protocol() const { return scheme + ":"; }
std::string Url::hostname() const { return host.value_or(""); }
std::string Url::host_port() const {
  if (!host) return "";
  if (!port) return *host;
  return *host + ":" + std::to_string(*port);
}
std::string Url::port_text() const { return port ? std::to_string(*port) : std::string(); }
std::string Url::search() const { return query && !query->empty() ? "?" + *query : std::string(); }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : std::string(); }

Pairs query_pairs(const Url& url) { return url.query ? form_urlencoded_parse(*url.query) : Pairs{}; }

// When nothing is serialized the query is removed rather than left empty, so href() has no bare
// '?'.
void set_query_pairs(Url& url, const Pairs& pairs) {
  std::string serialized = form_urlencoded_serialize(pairs);
  if (serialized.empty()) {
    url.query.reset();
  } else {
    url.query = std::move(serialized);
  }
}

// The whole query is parsed and written again, so existing pairs may change their spelling while
// the new pair goes last, even if its name is already there.
void append_query_pair(Url& url, std::string_view name, std::string_view value) {
  Pairs pairs = query_pairs(url);
  pairs.emplace_back(std::string(name), std::string(value));
  set_query_pairs(url, pairs);
}

// No text removes the fragment; empty text keeps one, and href() then ends in '#'.
void set_fragment(Url& url, std::optional<std::string_view> text) {
  if (!text) {
    url.fragment.reset();
    return;
  }
  std::string cleaned;
  // Drops the same characters as preprocess does inside a URL, but spaces at the ends are kept.
  for (char c : *text) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  }
  url.fragment = percent_encode(ql::text::decode_lossy(cleaned), EncodeSet::Fragment);
}

}  // namespace ql::url
