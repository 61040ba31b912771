#pragma once
// Semantic versions (SemVer 2.0.0): parsing and precedence.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ql::update {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;  // dot-separated pre-release identifiers
  std::string build;             // ignored for precedence
};

// Nothing for a text that is not a version: leading zeros, empty identifiers, other characters,
// a leading "v" and numbers past 64 bits are all refused.
std::optional<SemVer> parse_semver(std::string_view text);

// <0, 0, >0 by precedence: build metadata does not count; a pre-release ranks below its release;
// numeric identifiers compare as numbers and below alphanumeric ones; a longer list of equal
// identifiers ranks higher.
int compare_semver(const SemVer& a, const SemVer& b);

// True only when both are versions and `candidate` ranks strictly above `current`: never a
// downgrade or the same version again.
bool is_newer_version(std::string_view candidate, std::string_view current);

}  // namespace ql::update
