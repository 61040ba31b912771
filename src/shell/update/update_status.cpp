#include "src/shell/update/update_status.h"

#include <utility>
#include <vector>

#include "core/time/instant.h"
#include "core/time/rfc3339.h"
#include "src/shell/ring/ring_windows.h"
#include "src/state/feed_cache.h"
#include "src/state/snapshot.h"

namespace ql::shell {

namespace {

// A class counts from ten minutes before its start; without an end it is taken to last an hour.
constexpr std::int64_t kLeadSeconds = 600;
constexpr std::int64_t kDefaultLengthSeconds = 3600;

bool is_live_call(const std::string& status) {
  return status == "active" || status == "initiated" || status == "ringing";
}

bool is_class_action(const std::optional<std::string>& action) {
  return action && (*action == "start" || *action == "join");
}

bool is_finished(const std::string& status) {
  return status == "ended" || status == "cancelled" || status == "completed";
}

struct Window {
  time::Instant from;
  time::Instant until;  // exclusive
};

// Only what the busy test needs of the cached feed, so the feed itself is not copied.
struct FeedFacts {
  bool live_call = false;
  std::vector<Window> classes;
};

std::optional<FeedFacts> read_feed_facts(state::AppState& state) {
  return state.feed_cache.with([](const state::FeedCache& cache) -> std::optional<FeedFacts> {
    if (!cache.feed) return std::nullopt;
    FeedFacts facts;
    facts.live_call = cache.feed->call && is_live_call(cache.feed->call->status);
    for (const auto& s : cache.feed->sessions) {
      if (is_finished(s.status) || !is_class_action(s.action) || !s.starts_at) continue;
      const time::Instant start = *s.starts_at;
      const time::Instant end = s.ends_at ? *s.ends_at : time::add_seconds(start, kDefaultLengthSeconds);
      facts.classes.push_back({time::add_seconds(start, -kLeadSeconds), end});
    }
    return facts;
  });
}

nlohmann::json text_or_null(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace

std::optional<std::string> update_busy_reason(platform::App& app, state::AppState& state, const time::Clock& clock) {
  if (state.live_page_open.copy()) return std::string(kBusyLivePage);
  if (state.current_ring.with([](const auto& r) { return r.has_value(); })) return std::string(kBusyRingOpen);
  // A held emergency counts only while its window is up: a record that nothing cleared after
  // the window went away must not keep every install waiting for good.
  const bool emergency_held = state.current_emergency.with([](const auto& r) { return r.has_value(); });
  if (emergency_held && app.has_window(kEmergencyWindowLabel)) return std::string(kBusyRingOpen);
  if (app.has_window(kRingWindowLabel)) return std::string(kBusyRingOpen);

  const std::optional<FeedFacts> facts = read_feed_facts(state);
  if (!facts) return std::nullopt;
  if (facts->live_call) return std::string(kBusyRingOpen);
  if (facts->classes.empty()) return std::nullopt;
  // Takes the feed cache's lock again for the offset, so it runs after the facts were read.
  const time::Instant now = state::server_now(state, clock);
  for (const auto& w : facts->classes) {
    if (w.from <= now && now < w.until) return std::string(kBusyClassNow);
  }
  return std::nullopt;
}

nlohmann::json update_status_json(platform::App& app, state::AppState& state, Updates& updates,
                                  const time::Clock& clock) {
  // The busy test is made before the record is locked, not while it is held: off the main
  // thread the window lookup waits for the main thread, and the main thread itself takes this
  // lock (update_state, the tray), so holding it across the lookup could deadlock both.
  const std::optional<std::string> busy = update_busy_reason(app, state, clock);

  struct Fields {
    std::string status;
    std::optional<std::string> version;
    std::optional<std::string> notes;
    std::optional<time::Instant> checked_at;
  };
  // Field by field: the record may also hold the downloaded package, which is not copied.
  const Fields f = updates.state.with([](const UpdateStatus& u) {
    return Fields{u.status, u.version, u.notes, u.checked_at};
  });

  // nlohmann::json keeps object keys sorted, which gives busy, checkedAt, notes, status, version.
  nlohmann::json j = nlohmann::json::object();
  j["busy"] = text_or_null(busy);
  j["checkedAt"] = f.checked_at ? nlohmann::json(time::format_rfc3339(*f.checked_at)) : nlohmann::json(nullptr);
  j["notes"] = text_or_null(f.notes);
  j["status"] = f.status.empty() ? std::string("idle") : f.status;
  j["version"] = text_or_null(f.version);
  return j;
}

}  // namespace ql::shell
