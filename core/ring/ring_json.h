#pragma once
// The ring payload as the ring page reads it: one object with the members in a fixed order,
// absent optional members left out (the page tests for undefined, never for null).
#include <string>

#include <nlohmann/json.hpp>

#include "core/ring/ring_payload.h"

namespace ql::ring {

nlohmann::ordered_json ring_payload_to_json(const RingPayload& payload);

// Compact text of ring_payload_to_json. Never throws: invalid UTF-8 in a text becomes U+FFFD.
std::string ring_payload_json_text(const RingPayload& payload);

}  // namespace ql::ring
