#pragma once
// Desktop notifications, the user's quiet hours and the short clock texts of notifications
// and ring windows.
#include <optional>
#include <string>
#include <string_view>

#include "core/time/calendar.h"
#include "core/time/clock.h"
#include "core/time/instant.h"
#include "src/state/settings.h"

namespace ql::state {
class AppState;
class ShellServices;
}  // namespace ql::state

namespace ql::server {

// Shows a notification whatever the hour: callers that respect quiet hours or the
// notification switches check them first. A failure to show is ignored.
void show_notification(state::ShellServices& shell, const std::string& title, const std::string& body);

// Tells the person, in the settings' language, that the academy signed this device out.
void notify_signed_out_by_academy(state::AppState& state, state::ShellServices& shell);

// Whether the quiet hours are in force at `now` in `zone` (seconds ignored). A window that
// is switched off, has an unreadable end or starts where it ends is never in force; a start
// after the end crosses midnight.
bool quiet_hours_at(const state::Quiet& quiet, time::Instant now, const time::Zone& zone);

// The same for the state's settings and the clock's local time; holds the settings lock only
// while it copies the quiet-hours member.
bool in_quiet_hours(state::AppState& state, const time::Clock& clock);

// "4:30 PM": hour 1-12 without a leading zero, two-digit minutes, AM or PM, in `zone`. Not
// left to the C library's locale, which may spell AM and PM differently or not at all.
// In Urdu the part of the day a Pakistani reader names instead, from the interface's texts:
// "سہ پہر 4:30 بجے" (clock_day_part). No instant: the empty text.
std::string format_clock_time(std::optional<time::Instant> t, const time::Zone& zone, std::string_view lang = "en");

// The text key of the part of the day of an hour (0-23), as the local interface's clock says
// it: night until 4, morning until noon, midday until 3 PM, afternoon until 5, evening until
// 8, then night.
std::string_view clock_day_part(unsigned hour);

// A class time as every screen shows it: format_clock_time in the academy's zone, followed by
// that zone's short name when the computer's clock shows another time at that instant
// ("9:30 PM PKT"; in Urdu "رات 9:30 بجے (PKT)", the name an isolated Latin run). No instant: the
// empty text.
std::string format_class_time(std::optional<time::Instant> t, const time::Zone& academy, const time::Zone& computer,
                              std::string_view lang = "en");


}  // namespace ql::server
