/*
 * Matches rings with the scheduler's unanswered entries by turning each entry's prefixed key into
 * a type and id. Settling erases the matches and saves; marking flags them shown and wakes the
 * scheduler. Both change the list inside scheduler.with, and save or signal after it returns, only
 * if something changed.
 */
#include "src/state/unanswered_rings.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

#include "src/state/app_state.h"
#include "src/state/history_files.h"

namespace ql::state {

namespace {

bool stands_for(const UnansweredRing& entry, const ring::RingPayload& p) {
  if (p.example || !p.key) return false;
  const std::optional<UnansweredKey> k = unanswered_key(entry.key);
  return k && k->type == p.type && k->id == *p.key;
}

}  // namespace

std::optional<UnansweredKey> unanswered_key(const std::string& key) {
  // Only the first colon splits, so "alert:a:b" gives the id "a:b".
  const std::size_t colon = key.find(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string_view family = std::string_view(key).substr(0, colon);
  std::string id = key.substr(colon + 1);
  // Both prefixes give one type, so settling class "x" removes "ring:x" and "live:x" together.
  if (family == "ring" || family == "live") return UnansweredKey{"class", std::move(id)};
  if (family == "alert") return UnansweredKey{"alert", std::move(id)};
  return std::nullopt;
}

void settle_ring(AppState& state, const ring::RingPayload& p) { settle_rings(state, {p}); }

void settle_rings(AppState& state, const std::vector<ring::RingPayload>& rings) {
  std::unordered_set<std::string> over;  // "<type>\n<id>"
  for (const ring::RingPayload& p : rings) {
    // The type is part of the entry, so a class and an alert with equal ids stay apart.
    if (!p.example && p.key) over.insert(p.type + '\n' + *p.key);
  }
  if (over.empty()) return;
  const bool changed = state.scheduler.with([&over](Scheduler& m) {
    return std::erase_if(m.unanswered, [&over](const UnansweredRing& e) {
      const std::optional<UnansweredKey> k = unanswered_key(e.key);
      return k && over.contains(k->type + '\n' + k->id);
    }) > 0;
  });
  // Before the answer acts, as the ring was written before it was handed over.
  if (changed) save_scheduler_state(state);
}

void mark_ring_shown(AppState& state, const ring::RingPayload& p) {
  const bool changed = state.scheduler.with([&p](Scheduler& m) {
    bool any = false;
    for (UnansweredRing& e : m.unanswered) {
      // Entries already shown are skipped, so a repeated call wakes nobody.
      if (!e.shown && stands_for(e, p)) any = e.shown = true;
    }
    return any;
  });
  if (changed) state.wake_scheduler.signal();
}

}  // namespace ql::state
