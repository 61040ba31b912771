#pragma once
// The dashboard figures derived from the local class history: streaks and badges for the user
// and each child, this week's classes per child and the classes of the last seven days.
// Recomputed for every snapshot; nothing of it is stored.
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/history/history.h"
#include "core/time/clock.h"
#include "core/time/instant.h"

namespace ql::state {

class AppState;

inline constexpr std::int64_t kWeekSeconds = 604'800;
inline constexpr std::size_t kRecentLimit = 12;

nlohmann::json badges_json(const std::vector<history::Badge>& badges);
nlohmann::json history_stats_json(const history::HistoryStats& stats);
// Up to 12 items started in (now − 7 days, now], newest first from the end of the list;
// items without a title or a start are skipped.
nlohmann::json recent_sessions_json(const std::vector<history::Item>& items, time::Instant now);

// 00:00 local time on the Monday of the local week that holds the clock's UTC time (the
// computer's clock, not the server-corrected one); the earlier instant when that local time
// occurs twice, and the clock's UTC time itself when it does not occur.
time::Instant local_week_start(const time::Clock& clock);

// The insights object from its inputs. `now` is on the server-corrected clock.
nlohmann::json insights_json(const std::vector<history::Item>& items, time::Instant now, time::Instant week_start,
                             std::string_view role);

// Reads the history in force, the server-corrected now and the cached feed's role (each under
// its own lock, one after another) and builds the object.
nlohmann::json build_insights(AppState& state, const time::Clock& clock);

}  // namespace ql::state
