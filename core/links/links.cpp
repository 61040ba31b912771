/*
 * Reads the program's own links and rewrites class and call addresses before they load. The path
 * of an open link or a watch request is made into an address by policy::app_url and is accepted
 * only if policy::classify_url calls it InApp. The query rewrites take the address apart into
 * pairs, drop or add some, and put the list back, while attach_av_prefs works on the fragment.
 * Observer views and parent live-class pages get neither device preferences nor a start-media
 * pair.
 */
#include "core/links/links.h"

#include <nlohmann/json.hpp>

#include "core/json/writer.h"
#include "core/policy/policy.h"
#include "core/text/spaces.h"

namespace ql::links {
namespace {

// True for the empty text as well, so a caller that needs at least one digit tests for that
// itself.
bool all_digits(std::string_view s) {
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Without a value, a pair of that name is enough; with one, name and value must match in the same
// pair, so a later duplicate can still satisfy the test.
bool has_pair(const url::Pairs& pairs, std::string_view name, std::optional<std::string_view> value = std::nullopt) {
  for (const auto& [n, v] : pairs) {
    if (n == name && (!value || v == *value)) return true;
  }
  return false;
}

bool is_observer(const url::Pairs& pairs) { return has_pair(pairs, "mode", "observer"); }

// "/desktop/ring/<digits>/join", with any leading and trailing slashes.
bool is_ring_join_path(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  constexpr std::string_view head = "desktop/ring/";
  constexpr std::string_view tail = "/join";
  // The length test keeps head and tail from sharing a slash and the subtraction below from
  // wrapping: "desktop/ring/join" matches both ends but has 17 characters, under the 18 needed.
  if (path.size() < head.size() + tail.size() || path.substr(0, head.size()) != head ||
      path.substr(path.size() - tail.size()) != tail) {
    return false;
  }
  const std::string_view id = path.substr(head.size(), path.size() - head.size() - tail.size());
  return !id.empty() && all_digits(id);
}

// Everything but ASCII letters and digits is escaped, so the entry survives any fragment parser.
const url::ByteSet& av_escape_set() {
  // Built once on first use. A set bit means "escape", so all bytes start set and the 62 letters
  // and digits are cleared.
  static const url::ByteSet set = [] {
    url::ByteSet s;
    s.set();
    for (int c = '0'; c <= '9'; ++c) s.reset(static_cast<std::size_t>(c));
    for (int c = 'A'; c <= 'Z'; ++c) s.reset(static_cast<std::size_t>(c));
    for (int c = 'a'; c <= 'z'; ++c) s.reset(static_cast<std::size_t>(c));
    return s;
  }();
  return set;
}

}  // namespace

std::optional<std::string> query_value(const url::Url& url, std::string_view name) {
  for (auto& [n, v] : url::query_pairs(url)) {
    if (n == name) return std::move(v);
  }
  return std::nullopt;
}

bool is_link_code(std::string_view text) {
  for (char c : text) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::optional<DeepLink> parse_deep_link(std::string_view text) {
  auto parsed = url::parse(text::trim(text));
  if (!parsed) return std::nullopt;
  const url::Url& link = *parsed;
  // Hosts of a non-special scheme keep their case, so "HOME" is not "home".
  if (link.scheme != kLinkScheme || !link.host) return std::nullopt;
  const std::string& host = *link.host;
  if (host == "home") return DeepLink{DeepLink::Home{}};
  if (host == "open") {
    auto path = query_value(link, "path");
    if (!path) return std::nullopt;
    // app_url ties the path to the application host, then the policy judges the page. A payment or
    // unlisted page is refused here, not passed on to the browser.
    auto target = policy::app_url(*path);
    if (!target || policy::classify_url(*target) != policy::LinkVerdict::InApp) return std::nullopt;
    return DeepLink{DeepLink::Open{std::move(*target)}};
  }
  if (host == "paired") {
    auto code = query_value(link, "code");
    // 16 and 64 are both accepted. The size test also turns away the empty code, which
    // is_link_code alone would let through.
    if (!code || code->size() < 16 || code->size() > 64 || !is_link_code(*code)) return std::nullopt;
    return DeepLink{DeepLink::Paired{std::move(*code)}};
  }
  return std::nullopt;
}

std::optional<url::Url> call_join_url(std::string_view address, std::string_view media) {
  auto parsed = url::parse(address);
  if (!parsed) return std::nullopt;
  url::Url out = std::move(parsed).value();
  url::Pairs kept;
  for (auto& pair : url::query_pairs(out)) {
    // Old copies go before the new pairs are appended, so each name occurs once:
    // "?a=1&media=audio" with video becomes "?a=1&media=video&recording_notice_ack=1".
    if (pair.first != "recording_notice_ack" && pair.first != "media" && pair.first != "ql_av") {
      kept.push_back(std::move(pair));
    }
  }
  // Any text other than exactly "video" counts as audio.
  kept.emplace_back("media", media == "video" ? "video" : "audio");
  kept.emplace_back("recording_notice_ack", "1");
  url::set_query_pairs(out, kept);
  return out;
}

std::optional<url::Url> watch_url(std::string_view path) {
  auto target = policy::app_url(path);
  if (!target) return std::nullopt;
  // Handled first because this page's path is not under /classroom and the test below would refuse
  // it.
  if (policy::is_parent_live_class(*target)) {
    if (policy::classify_url(*target) != policy::LinkVerdict::InApp) return std::nullopt;
    return target;
  }
  const std::string serialized = target->path_string();
  // path_under also accepts the bare prefix, hence the second test: "/classroom/7" passes,
  // "/classroom" and "/classrooms/7" do not.
  if (!policy::path_under(serialized, "/classroom") || serialized == "/classroom") return std::nullopt;
  url::Pairs kept;
  for (auto& pair : url::query_pairs(*target)) {
    if (pair.first != "mode") kept.push_back(std::move(pair));
  }
  kept.emplace_back("mode", "observer");
  url::set_query_pairs(*target, kept);
  // The verdict is taken on the finished address, after the mode pair has been replaced.
  if (policy::classify_url(*target) != policy::LinkVerdict::InApp) return std::nullopt;
  return target;
}

url::Url attach_av_prefs(url::Url url, const AvPrefs& prefs) {
  if (!prefs.is_set()) return url;
  if (is_observer(url::query_pairs(url)) || policy::is_parent_live_class(url)) return url;
  // nlohmann::json keeps its keys sorted, which is the order the page expects: c, m, p, s.
  const nlohmann::json j = {{"c", prefs.camera}, {"m", prefs.mic}, {"p", prefs.low_perf}, {"s", prefs.speaker}};
  // With only low_perf set, the text before escaping is {"c":"","m":"","p":true,"s":""}; empty
  // choices are sent too.
  std::string entry = "qlav=" + url::percent_encode(json::dump_sorted(j, -1), av_escape_set());
  // A fragment that already holds an entry is replaced whole, so repeated calls do not pile
  // entries up. Other non-empty fragments stay in front, joined with "&".
  if (!url.fragment || url.fragment->empty() || url.fragment->find("qlav=") != std::string::npos) {
    url.fragment = std::move(entry);
  } else {
    url.fragment = *url.fragment + "&" + entry;
  }
  return url;
}

std::optional<url::Url> add_media_param(std::string_view address, bool video) {
  auto parsed = url::parse(address);
  if (!parsed) return std::nullopt;
  url::Url out = std::move(parsed).value();
  const url::Pairs pairs = url::query_pairs(out);
  // An existing ql_av pair wins over the video argument, whatever its value.
  if (has_pair(pairs, "ql_av") || is_observer(pairs) || policy::is_parent_live_class(out)) return out;
  const std::string path = out.path_string();
  const bool ring_join = is_ring_join_path(path);
  // 11 is the length of "/classroom/", so the bare "/classroom" gets no pair. A signature pair
  // rules out a class page but not a ring join link.
  const bool plain_class = !has_pair(pairs, "signature") && path.substr(0, 11) == "/classroom/";
  if (ring_join || plain_class) url::append_query_pair(out, "ql_av", video ? "video" : "audio");
  return out;
}

}  // namespace ql::links
