#pragma once
// The calendar export: the class history, the cached feed's sessions and the cached schedule
// rows written as one iCalendar file in the Downloads folder (else Documents), then opened.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/feed/feed.h"
#include "core/history/history.h"
#include "core/result.h"
#include "core/time/instant.h"
#include "src/platform/services.h"
#include "src/state/app_state.h"
#include "src/state/shell_services.h"

namespace ql::shell {

inline constexpr std::string_view kCalendarFileName = "Quillora-schedule.ics";
inline constexpr std::string_view kExampleCalendarFileName = "Quillora-schedule-EXAMPLE.ics";
// Every event's UID ends in this, so re-imports update the same events.
inline constexpr std::string_view kCalendarUidSuffix = "@desktop.quillora";
inline constexpr std::int64_t kCalendarLookBackSeconds = 14 * 86400;

// The academy web app's page for the user's classes, by role ("/" for any other role).
std::string_view calendar_role_path(std::string_view role);

// The schedule rows over the items: a row with a start and a key updates every item of that key
// base (start, end when given, title and status when not empty) or, when none matched, becomes a
// new item.
void apply_schedule_rows(std::vector<history::Item>& items, const feed::ScheduleRows& rows);

struct CalendarText {
  std::string text;        // folded, CR LF line ends
  std::size_t events = 0;  // event blocks written
};

// The calendar of `items` (already merged): one event per key base for the items that start at
// most 14 days before `now`, earliest first; the labels of the descriptions and reminders in
// `lang`.
CalendarText build_calendar(const std::vector<history::Item>& items, std::string_view academy_name,
                            std::string_view role, std::string_view app_host, time::Instant now,
                            std::string_view lang = "en");

// The command body after the origin guard: {events, folder ("Downloads", "Documents" or
// "home"), path}, or the folder's or the file
// system's error text.
Result<nlohmann::json> export_calendar(state::AppState& state, state::ShellServices& shell,
                                       platform::Folders& folders, platform::Opener& opener);

}  // namespace ql::shell
