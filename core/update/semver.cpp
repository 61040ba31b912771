/*
 * Parses version texts into SemVer values and ranks them. parse_semver peels the text from the
 * right, build metadata first, then the pre-release list, then the three numbers, and gives up at
 * the first part that breaks a rule. is_newer_version parses both of its texts and leaves the
 * ranking to compare_semver.
 */
#include "core/update/semver.h"

#include <algorithm>
#include <charconv>

namespace ql::update {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-'; }
bool all_digits(std::string_view s) { return !s.empty() && std::all_of(s.begin(), s.end(), is_digit); }

std::optional<std::uint64_t> parse_number(std::string_view s) {
  // "0" passes but "01" does not. Signs and spaces fail as well, because only digits get through.
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars reports a value above 2^64 - 1 as an error instead of wrapping it.
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  std::size_t pos = 0;
  // Empty parts are kept ("1..2" gives three, an empty text gives one), so the callers can refuse
  // them.
  while (true) {
    const std::size_t dot = s.find('.', pos);
    parts.push_back(s.substr(pos, dot == std::string_view::npos ? std::string_view::npos : dot - pos));
    if (dot == std::string_view::npos) break;
    pos = dot + 1;
  }
  return parts;
}

bool valid_identifiers(const std::vector<std::string_view>& ids, bool numeric_rule) {
  for (std::string_view id : ids) {
    if (id.empty() || !std::all_of(id.begin(), id.end(), is_ident_char)) return false;
    // Pre-release lists set numeric_rule, build metadata does not: "1.0.0+001" is accepted and
    // "1.0.0-001" is refused.
    if (numeric_rule && all_digits(id) && id.size() > 1 && id[0] == '0') return false;
  }
  return true;
}

int compare_identifier(const std::string& a, const std::string& b) {
  const bool na = all_digits(a), nb = all_digits(b);
  if (na && nb) {
    // Comparing length and then text ranks "9" below "10" without converting, so identifiers too
    // long for 64 bits still order correctly.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
  }
  if (na != nb) return na ? -1 : 1;
  const int c = a.compare(b);
  return c < 0 ? -1 : (c == 0 ? 0 : 1);
}

template <class T>
int three_way(T a, T b) {
  return a < b ? -1 : (a == b ? 0 : 1);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  // The "+" must be cut off before looking for "-", since build metadata may itself contain
  // hyphens, as in "1.0.0+a-b".
  if (const std::size_t plus = core.find('+'); plus != std::string_view::npos) {
    const std::string_view build = core.substr(plus + 1);
    if (!valid_identifiers(split_dots(build), false)) return std::nullopt;
    v.build = std::string(build);
    core = core.substr(0, plus);
  }
  // Only the first "-" separates; later ones belong to the identifiers, so "1.0.0-x-y" has the
  // single identifier "x-y".
  if (const std::size_t dash = core.find('-'); dash != std::string_view::npos) {
    const auto ids = split_dots(core.substr(dash + 1));
    if (!valid_identifiers(ids, true)) return std::nullopt;
    for (auto id : ids) v.pre.emplace_back(id);
    core = core.substr(0, dash);
  }
  const auto nums = split_dots(core);
  if (nums.size() != 3) return std::nullopt;
  auto major = parse_number(nums[0]), minor = parse_number(nums[1]), patch = parse_number(nums[2]);
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  return v;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (int c = three_way(a.major, b.major)) return c;
  if (int c = three_way(a.minor, b.minor)) return c;
  if (int c = three_way(a.patch, b.patch)) return c;
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? 1 : -1;
  const std::size_t n = std::min(a.pre.size(), b.pre.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (int c = compare_identifier(a.pre[i], b.pre[i])) return c;
  }
  return three_way(a.pre.size(), b.pre.size());
}

bool is_newer_version(std::string_view candidate, std::string_view current) {
  const auto c = parse_semver(candidate);
  const auto r = parse_semver(current);
  // A text that fails to parse on either side gives false.
  return c && r && compare_semver(*c, *r) > 0;
}

}  // namespace ql::update
