#include "core/ids/ids.h"
#include "core/text/spaces.h"

namespace ql::ids {

namespace {

// An unsigned decimal with an optional "+"; values past any valid hour or minute are all the
// same to the caller, so the value saturates instead of overflowing.
std::optional<unsigned> parse_unsigned(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    if (value < 100000) value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value;
}

}  // namespace

std::optional<int> parse_clock_time(std::string_view input) {
  const std::size_t colon = input.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto hour = parse_unsigned(text::trim(input.substr(0, colon)));
  const auto minute = parse_unsigned(text::trim(input.substr(colon + 1)));
  if (!hour || !minute || *hour >= 24 || *minute >= 60) return std::nullopt;
  return static_cast<int>(*hour * 60 + *minute);
}

}  // namespace ql::ids
