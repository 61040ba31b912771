#include "src/server/ring_cards.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/links/links.h"
#include "core/policy/policy.h"
#include "src/server/action_dispatcher.h"
#include "src/state/ui_texts.h"

namespace ql::server {
namespace {

constexpr std::uint32_t kClassRingTimeout = 30;
constexpr std::int64_t kCallTimeoutDefault = 45;
constexpr std::int64_t kCallTimeoutMin = 5;
constexpr std::int64_t kCallTimeoutMax = 60;
constexpr const char* kSeparator = " · ";

std::optional<url::Url> class_address(const feed::Session& s) {
  if (!s.action || !s.open_path) return std::nullopt;
  if (*s.action == "join" || *s.action == "start") return policy::app_url(*s.open_path);
  if (*s.action == "watch") return links::watch_url(*s.open_path);
  return std::nullopt;
}

}  // namespace

std::optional<ring::RingPayload> class_ring_card(const feed::Session& s, std::string_view lang,
                                                 const std::string& start_time) {
  const auto address = class_address(s);
  if (!address) return std::nullopt;
  const auto say = [lang](std::string_view key, const state::TextVars& vars = {}) {
    return state::ui_text(lang, key, vars);
  };
  const std::string& action = *s.action;
  const bool has_teacher = s.teacher && !s.teacher->empty();

  ring::RingPayload p;
  p.type = "class";
  if (action == "start") {
    p.title = say("rc_time_to_start", {{"title", s.title}});
  } else if (action == "watch" && s.child) {
    p.title = say("rc_child_starting", {{"name", s.child->first_name}});
  } else {
    p.title = say("rc_is_starting", {{"title", s.title}});
  }
  std::vector<std::string> parts;
  if (action == "watch") parts.push_back(s.title);
  if (has_teacher) parts.push_back(*s.teacher);
  // In Urdu the time is a Latin run inside a right-to-left line: isolated, as every inserted value.
  if (!start_time.empty()) parts.push_back(state::isolate_value(lang, start_time));
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) p.subtitle += kSeparator;
    p.subtitle += parts[i];
  }
  p.join_url = address->href();
  // The badge shows whose ring it is: the teacher's letters (a teacher's own, on their own
  // class), else the class's.
  p.caller_name = has_teacher ? *s.teacher : s.title;
  p.timeout_sec = kClassRingTimeout;
  p.action = action;
  p.recording_notice = false;
  p.key = s.key;
  return p;
}

std::optional<ring::RingPayload> academy_call_card(const feed::Call& call, std::string_view academy_name,
                                                   std::string_view lang, time::Instant now) {
  if (!call.accept_path) return std::nullopt;
  const auto address = policy::app_url(*call.accept_path);
  if (!address) return std::nullopt;
  std::int64_t timeout = kCallTimeoutDefault;
  if (call.expires_at) timeout = std::clamp(time::diff_seconds(*call.expires_at, now), kCallTimeoutMin, kCallTimeoutMax);
  const bool video = call.media == "video";

  // The name is cleaned before it is chosen: a caller named only by blanks or line breaks is
  // a call nobody named, which is the academy's own. It is named by the academy's name when
  // this computer knows one, else the card says the academy calls.
  std::string caller = ring::shown_name(call.from);
  if (caller.empty()) caller = ring::shown_name(academy_name);

  ring::RingPayload p;
  p.type = "admin_call";
  p.title = caller.empty() ? state::ui_text(lang, kAcademyCallingTitle) : caller;
  p.subtitle = state::ui_text(lang, video ? "rc_video_call" : "rc_audio_call");
  p.join_url = address->href();
  p.caller_name = caller;
  p.timeout_sec = static_cast<std::uint32_t>(timeout);
  p.recording_notice = true;
  p.call_id = call.id;
  p.media = video ? "video" : "audio";
  p.note = state::ui_text(lang, kCallNote);
  return p;
}

}  // namespace ql::server
