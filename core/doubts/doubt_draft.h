#pragma once
// Limits of a doubt (a student's question to the teacher of a class session) checked on the PC
// before anything is sent, and the forms of doubt identifiers and signed doubt media links.
// Pure functions: no state, no I/O, any thread.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace ql::doubts {

// A doubt about to be sent; the attachments are already decoded from base64.
struct DoubtDraft {
  std::string session_key;
  std::string text;  // exactly as the caller passed it, not trimmed
  std::optional<std::vector<std::uint8_t>> photo;  // expected: a JPEG file
  std::optional<std::vector<std::uint8_t>> voice;  // expected: a WebM file
  std::optional<std::uint64_t> voice_ms;
  std::string idempotency_key;
};

inline constexpr std::size_t kMaxTextChars = 1000;
inline constexpr std::size_t kMaxPhotoBytes = 512000;
inline constexpr std::size_t kMaxVoiceBytes = 655360;
inline constexpr std::uint64_t kMaxVoiceMs = 120000;
inline constexpr std::size_t kRequestOverheadBytes = 2048;
inline constexpr std::size_t kMaxDoubtBytes = 1228800;
inline constexpr std::size_t kMinIdempotencyBytes = 16;
inline constexpr std::size_t kMaxIdempotencyBytes = 64;

// Success, or the first failing limit as an error code: "invalid:text", "invalid:photo",
// "too_large:512000", "invalid:voice", "too_large:655360", "invalid:voice_ms",
// "too_large:1228800", "invalid:idempotency". The number after "too_large:" is always the
// limit, never the size found: the interface tells the three limits apart by it.
Result<void> check_doubt_draft(const DoubtDraft& draft);

// "invalid:voice_ms".
std::string voice_ms_error();

// Every character an ASCII hexadecimal digit (either case) or "-"; true for "".
bool is_hex_or_dash(std::string_view text);

// "dbt_" and 1 to 18 ASCII digits.
bool is_doubt_id(std::string_view text);

// "[/…]desktop/v1/doubts/<doubt id>/(photo|voice)?…signature=…" without ".." or "//": a signed
// link the program may fetch without the device token.
bool is_doubt_media_path(std::string_view text);

}  // namespace ql::doubts
