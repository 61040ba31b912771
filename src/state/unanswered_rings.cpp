#include "src/state/unanswered_rings.h"

#include <algorithm>
#include <string_view>

#include "src/state/app_state.h"

namespace ql::state {

namespace {

bool stands_for(const UnansweredRing& entry, const ring::RingPayload& p) {
  if (p.example || !p.key) return false;
  const std::optional<UnansweredKey> k = unanswered_key(entry.key);
  return k && k->type == p.type && k->id == *p.key;
}

}  // namespace

std::optional<UnansweredKey> unanswered_key(const std::string& key) {
  const std::size_t colon = key.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string_view family = std::string_view(key).substr(0, colon);
  std::string id = key.substr(colon + 1);
  if (family == "ring" || family == "live") return UnansweredKey{"class", std::move(id)};
  if (family == "alert") return UnansweredKey{"alert", std::move(id)};
  return std::nullopt;
}

void settle_ring(AppState& state, const ring::RingPayload& p) {
  const bool changed = state.scheduler.with([&p](Scheduler& m) {
    return std::erase_if(m.unanswered, [&p](const UnansweredRing& e) { return stands_for(e, p); }) > 0;
  });
  // The scheduler's thread writes the file, flushed, at the tick this wakes.
  if (changed) state.wake_scheduler.signal();
}

void mark_ring_shown(AppState& state, const ring::RingPayload& p) {
  const bool changed = state.scheduler.with([&p](Scheduler& m) {
    bool any = false;
    for (UnansweredRing& e : m.unanswered) {
      if (!e.shown && stands_for(e, p)) any = e.shown = true;
    }
    return any;
  });
  if (changed) state.wake_scheduler.signal();
}

Scheduler without_unanswered(Scheduler memory) {
  for (const UnansweredRing& e : memory.unanswered) {
    memory.fired.erase(e.key);
    if (e.key.starts_with("ring:")) memory.fired.erase("prelive:" + e.key.substr(5));
  }
  memory.unanswered.clear();
  return memory;
}

}  // namespace ql::state
