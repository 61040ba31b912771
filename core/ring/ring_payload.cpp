/*
 * Brings a ring payload into its allowed form or refuses it. normalize_ring_payload first corrects
 * the type, since text and timeout limits depend on it, then the texts and the other fields, and
 * judges the join address last; only that part can fail.
 */
#include "core/ring/ring_payload.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "core/policy/policy.h"
#include "core/text/controls.h"
#include "core/text/spaces.h"
#include "core/text/utf8.h"
#include "core/url/url.h"

namespace ql::ring {
namespace {

bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
  return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

// Line breaks and tabs go too: a ring window shows every text on one line.
void clean(std::string& s, std::size_t max_chars) {
  std::string kept = text::strip_controls(s);
  s = std::string(text::take_chars(kept, max_chars));
}
void clean(std::optional<std::string>& s, std::size_t max_chars) {
  if (s) clean(*s, max_chars);
}
// A value outside the list becomes absent, not a default.
void keep_if(std::optional<std::string>& s, std::initializer_list<std::string_view> allowed) {
  if (s && !one_of(*s, allowed)) s.reset();
}

bool has_observer_mode(const url::Url& u) {
  for (const auto& [name, value] : url::query_pairs(u)) {
    if (name == "mode" && value == "observer") return true;
  }
  return false;
}

}  // namespace

// Control characters go before the trim, because removing one at the end can uncover a space that
// must go too.
std::string shown_name(std::string_view name) {
  const std::string kept = text::strip_controls(name);
  return std::string(text::trim(kept));
}

Result<RingPayload> normalize_ring_payload(RingPayload p) {
  // "class" needs no place in the list, since whatever isn't listed becomes "class".
  if (!one_of(p.type, {"alert", "emergency", "admin_call"})) p.type = "class";
  const bool emergency = p.type == "emergency";

  clean(p.title, kTitleChars);
  clean(p.subtitle, emergency ? kEmergencySubtitleChars : kSubtitleChars);
  clean(p.caller_name, kCallerNameChars);
  clean(p.label, kLabelChars);
  clean(p.note, kNoteChars);
  clean(p.key, kKeyChars);

  // Outside an emergency, 0 becomes 5 and 300 becomes 60.
  p.timeout_sec = emergency ? 0 : std::clamp(p.timeout_sec, kMinTimeoutSec, kMaxTimeoutSec);

  keep_if(p.action, {"join", "start", "watch", "audio", "video", "open"});
  keep_if(p.media, {"audio", "video"});
  keep_if(p.ringtone, {"ringtone", "ring-soft", "ring-calm"});

  // Only ever switches the notice on; other types keep the value they came with.
  if (p.type == "admin_call") p.recording_notice = true;

  Result<url::Url> parsed = url::parse(p.join_url);
  // The parser's error moves from a Result of a Url into one of a payload.
  if (!parsed) return std::move(parsed).take_error();
  if (policy::classify_url(*parsed) != policy::LinkVerdict::InApp) {
    return err("joinUrl not allowed: " + p.join_url);
  }
  // Watching a class silently must not open it as a participant.
  if (p.action == "watch" && !policy::is_parent_live_class(*parsed) && !has_observer_mode(*parsed)) {
    return err("watch must open observe mode");
  }
  return p;
}

}  // namespace ql::ring
