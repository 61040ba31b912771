/*
 * Writes a ring payload as JSON. ordered_json keeps members in the order they are added, so moving
 * a statement here moves the member in the output.
 */
#include "core/ring/ring_json.h"

#include <optional>
#include <string_view>

#include "core/json/writer.h"

namespace ql::ring {
namespace {

template <class T>
void put_if(nlohmann::ordered_json& j, std::string_view key, const std::optional<T>& value) {
  // Tests presence, not the value: an optional holding 0 or an empty text is still written.
  if (value) j[std::string(key)] = *value;
}

}  // namespace

nlohmann::ordered_json ring_payload_to_json(const RingPayload& p) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["type"] = p.type;
  j["title"] = p.title;
  j["subtitle"] = p.subtitle;
  j["joinUrl"] = p.join_url;
  put_if(j, "callerName", p.caller_name);
  put_if(j, "label", p.label);
  j["timeoutSec"] = p.timeout_sec;
  put_if(j, "action", p.action);
  j["recordingNotice"] = p.recording_notice;
  put_if(j, "callId", p.call_id);
  put_if(j, "key", p.key);
  put_if(j, "emergencyId", p.emergency_id);
  put_if(j, "media", p.media);
  put_if(j, "note", p.note);
  j["silent"] = p.silent;
  put_if(j, "ringtone", p.ringtone);
  // Left out when false, unlike silent and recordingNotice, which are written either way.
  if (p.example) j["example"] = true;
  return j;
}

std::string ring_payload_json_text(const RingPayload& payload) {
  return json::dump_ordered(ring_payload_to_json(payload), -1);
}

}  // namespace ql::ring
