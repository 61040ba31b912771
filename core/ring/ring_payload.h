#pragma once
// What a ringing window needs, and the one gate every payload passes before a ring or
// emergency window opens: texts short and single-line, enumerated fields reduced to their
// allowed values, and an accept address that stays inside the app.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ql::ring {

struct RingPayload {
  std::string type;  // "class", "alert", "emergency" or "admin_call"
  std::string title;
  std::string subtitle;
  std::string join_url;
  std::optional<std::string> caller_name;
  std::optional<std::string> label;
  std::uint32_t timeout_sec = 0;
  std::optional<std::string> action;
  bool recording_notice = false;
  std::optional<std::uint64_t> call_id;
  std::optional<std::string> key;
  std::optional<std::uint64_t> emergency_id;
  std::optional<std::string> media;
  std::optional<std::string> note;
  bool silent = false;
  std::optional<std::string> ringtone;
  // A test ring's built-in example: answering it shows what the answer would do and opens
  // nothing, so trying a ring never leaves the screen the person was on.
  bool example = false;

  friend bool operator==(const RingPayload&, const RingPayload&) = default;
};

// Character limits (Unicode scalar values, counted after control characters are removed).
inline constexpr std::size_t kTitleChars = 120;
inline constexpr std::size_t kSubtitleChars = 160;
inline constexpr std::size_t kEmergencySubtitleChars = 600;
inline constexpr std::size_t kCallerNameChars = 80;
inline constexpr std::size_t kLabelChars = 40;
inline constexpr std::size_t kNoteChars = 140;
inline constexpr std::size_t kKeyChars = 64;
inline constexpr std::uint32_t kMinTimeoutSec = 5;
inline constexpr std::uint32_t kMaxTimeoutSec = 60;

// A person's or an academy's name as a card shows it: without control characters and without
// White_Space at either end. Empty when nothing is left: a name that shows nothing is no name,
// and the card falls back to the next name it knows, never to blanks.
std::string shown_name(std::string_view name);

// The normalised payload, or why no window may open for it: the URL parser's description of a
// join address that does not parse, "joinUrl not allowed: <address>" for one that does not stay
// in the app, or "watch must open observe mode". Bad enumerated values and long texts are
// corrected, not refused.
Result<RingPayload> normalize_ring_payload(RingPayload payload);

}  // namespace ql::ring
