#pragma once
// The rings handed over but not yet answered (Scheduler::unanswered): what they stand for and
// what settles them.
#include <optional>
#include <string>
#include <vector>

#include "core/ring/ring_payload.h"
#include "src/state/scheduler_state.h"

namespace ql::state {

class AppState;

// The ring an unanswered key stands for: a class ("ring:" or "live:" + session key) or an
// urgent alert ("alert:" + id); none for any other key.
struct UnansweredKey {
  std::string type;  // "class" or "alert", as the ring's card says
  std::string id;    // the session key or the alert id
};
std::optional<UnansweredKey> unanswered_key(const std::string& key);

// The ring on the card, or told, is over: answered, declined, timed out, told as missed,
// cancelled or moved. Its entries go, and the memory is written (flushed) before this returns:
// a ring answered is never rung again, even when the program ends the moment after the answer
// acts. Rings that were never handed over (test rings, calls): nothing.
void settle_ring(AppState& state, const ring::RingPayload& p);
// The same for several rings at once, with one write.
void settle_rings(AppState& state, const std::vector<ring::RingPayload>& rings);
// The ring's card is on screen: the academy has heard it was shown.
void mark_ring_shown(AppState& state, const ring::RingPayload& p);

}  // namespace ql::state
