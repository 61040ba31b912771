#pragma once
// The rings handed over but not yet answered (Scheduler::unanswered): what settles them, and
// what a sign-out must not keep of them.
#include <optional>
#include <string>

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
// cancelled or moved. Its entries go, and the scheduler writes the memory at its next tick,
// which this brings forward. Rings that were never handed over (test rings, calls): nothing.
void settle_ring(AppState& state, const ring::RingPayload& p);
// The ring's card is on screen: the academy has heard it was shown.
void mark_ring_shown(AppState& state, const ring::RingPayload& p);

// The memory as a sign-out keeps it for the account's return: without the fired keys of the
// rings nobody answered ("ring:" with its "prelive:", "live:"), so a class the person never saw
// rings again, or is told as missed, when the account is back.
Scheduler without_unanswered(Scheduler memory);

}  // namespace ql::state
