/*
 * Checks a doubt before it is sent and recognises doubt identifiers and signed media links. The
 * draft check runs in a fixed order (text, photo, voice, total size, idempotency key) and returns
 * at the first failure, so a draft with several faults reports only the earliest. The link check
 * splits the path into segments and leaves the identifier segment to is_doubt_id.
 */
#include "core/doubts/doubt_draft.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include "core/text/spaces.h"
#include "core/text/utf8.h"

namespace ql::doubts {
namespace {

bool starts_with_bytes(const std::vector<std::uint8_t>& data, std::initializer_list<std::uint8_t> magic) {
  // The size test comes first because std::equal reads as many bytes from data as magic holds.
  return data.size() >= magic.size() && std::equal(magic.begin(), magic.end(), data.begin());
}

Result<void> too_large(std::size_t limit) { return err("too_large:" + std::to_string(limit)); }

}  // namespace

std::string voice_ms_error() { return "invalid:voice_ms"; }

Result<void> check_doubt_draft(const DoubtDraft& d) {
  if (text::count_chars(d.text) > kMaxTextChars) return err("invalid:text");
  // A blank question is fine when a photo or a voice note carries it.
  if (text::is_blank(d.text) && !d.photo && !d.voice) return err("invalid:text");

  if (d.photo) {
    // The leading bytes are tested before the size, so an oversized file of another type reports
    // "invalid:photo", not "too_large".
    if (!starts_with_bytes(*d.photo, {0xFF, 0xD8, 0xFF})) return err("invalid:photo");
    if (d.photo->size() > kMaxPhotoBytes) return too_large(kMaxPhotoBytes);
  }
  if (d.voice) {
    if (!starts_with_bytes(*d.voice, {0x1A, 0x45, 0xDF, 0xA3})) return err("invalid:voice");
    if (d.voice->size() > kMaxVoiceBytes) return too_large(kMaxVoiceBytes);
    // A duration is required with a voice note and must be 1 to kMaxVoiceMs; without a note it is
    // ignored.
    if (!d.voice_ms || *d.voice_ms == 0 || *d.voice_ms > kMaxVoiceMs) return err(voice_ms_error());
  }

  // With both attachments at their limits, 512000 + 655360 + 2048 = 1169408, which leaves 59392
  // bytes for the session key and text together.
  const std::size_t total = d.session_key.size() + d.text.size() + (d.photo ? d.photo->size() : 0) +
                            (d.voice ? d.voice->size() : 0) + kRequestOverheadBytes;
  if (total > kMaxDoubtBytes) return too_large(kMaxDoubtBytes);

  const std::size_t n = d.idempotency_key.size();
  if (n < kMinIdempotencyBytes || n > kMaxIdempotencyBytes || !is_hex_or_dash(d.idempotency_key)) {
    return err("invalid:idempotency");
  }
  return {};
}

bool is_hex_or_dash(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

bool is_doubt_id(std::string_view text) {
  // The prefix takes 4 characters, so 5 to 22 means 1 to 18 digits; it also keeps begin() + 4
  // inside the text.
  if (text.size() < 5 || text.size() > 22) return false;
  if (text.substr(0, 4) != "dbt_") return false;
  return std::all_of(text.begin() + 4, text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_doubt_media_path(std::string_view text) {
  // Checked on the whole text first: ".." or "//" in the query is refused as well.
  if (text.find("..") != std::string_view::npos || text.find("//") != std::string_view::npos) return false;

  const std::size_t q = text.find('?');
  // Without a '?' q is npos: the path is the whole text, the query is empty and the signature test
  // refuses it.
  std::string_view path = text.substr(0, q);
  const std::string_view query = q == std::string_view::npos ? std::string_view{} : text.substr(q + 1);
  if (query.find("signature=") == std::string_view::npos) return false;

  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  std::array<std::string_view, 5> seg;
  std::size_t count = 0;
  for (;;) {
    const std::size_t slash = path.find('/');
    // Tested before storing, so a sixth segment is refused instead of written past the array; a
    // trailing slash counts as an empty one.
    if (count == seg.size()) return false;
    seg[count++] = path.substr(0, slash);
    if (slash == std::string_view::npos) break;
    path.remove_prefix(slash + 1);
  }
  return count == 5 && seg[0] == "desktop" && seg[1] == "v1" && seg[2] == "doubts" && is_doubt_id(seg[3]) &&
         (seg[4] == "photo" || seg[4] == "voice");
}

}  // namespace ql::doubts
