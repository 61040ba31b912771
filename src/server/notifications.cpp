/*
 * Passes notifications to the desktop shell, decides whether a moment falls in the user's quiet
 * hours, and writes times in English or Urdu. in_quiet_hours only copies the setting and reads the
 * clock; quiet_hours_at decides from its arguments alone. format_class_time builds on
 * format_clock_time, which takes its Urdu wording through clock_day_part. Nothing is kept between
 * calls.
 */
#include "src/server/notifications.h"

#include "core/ids/ids.h"
#include "src/state/app_state.h"
#include "src/state/shell_services.h"
#include "src/state/ui_texts.h"

namespace ql::server {

void show_notification(state::ShellServices& shell, const std::string& title, const std::string& body) {
  shell.show_notification(title, body);
}

void notify_signed_out_by_academy(state::AppState& state, state::ShellServices& shell) {
  show_notification(shell, state::ui_text(state, "n_signed_out"), state::ui_text(state, "n_signed_out_body"));
}

bool quiet_hours_at(const state::Quiet& quiet, time::Instant now, const time::Zone& zone) {
  if (!quiet.enabled) return false;
  const std::optional<int> start = ids::parse_clock_time(quiet.start);
  const std::optional<int> end = ids::parse_clock_time(quiet.end);
  if (!start || !end || *start == *end) return false;
  const time::LocalDateTime local = time::to_local(now, zone);
  // Minutes since midnight, the unit of the two parsed ends: 23:30 is 1410.
  const int m = static_cast<int>(local.hour) * 60 + static_cast<int>(local.minute);
  if (*start < *end) return *start <= m && m < *end;
  // The start belongs to the window and the end does not. From 22:00 (1320) to 07:00 (420), 23:30
  // (1410) passes the first test and 06:59 (419) the second, while 07:00 (420) passes neither.
  return m >= *start || m < *end;
}

bool in_quiet_hours(state::AppState& state, const time::Clock& clock) {
  const state::Quiet quiet = state.settings.with([](const state::Settings& s) { return s.quiet; });
  return quiet_hours_at(quiet, clock.utc_now(), clock.local_zone());
}

std::string_view clock_day_part(unsigned hour) {
  if (hour < 4) return "clk_early";
  if (hour < 12) return "clk_morning";
  if (hour < 15) return "clk_noon";
  if (hour < 17) return "clk_afternoon";
  if (hour < 20) return "clk_evening";
  return "clk_night";
}

std::string format_clock_time(std::optional<time::Instant> t, const time::Zone& zone, std::string_view lang) {
  if (!t) return {};
  const time::LocalDateTime local = time::to_local(*t, zone);
  // Hours 0 and 12 both leave no remainder and must read as 12: 00:05 gives 12:05 AM, 13:05 gives
  // 1:05 PM.
  const unsigned hour12 = local.hour % 12 == 0 ? 12 : local.hour % 12;
  std::string text = std::to_string(hour12);
  text += ':';
  if (local.minute < 10) text += '0';
  text += std::to_string(local.minute);
  if (lang == "ur") return state::ui_text(lang, clock_day_part(local.hour), {{"t", text}});
  text += local.hour < 12 ? " AM" : " PM";
  return text;
}

std::string format_class_time(std::optional<time::Instant> t, const time::Zone& academy, const time::Zone& computer,
                              std::string_view lang) {
  std::string text = format_clock_time(t, academy, lang);
  if (!t) return text;
  const std::string name = time::shown_zone_name(*t, academy, computer);
  if (name.empty()) return text;
  // Under Urdu the name follows بجے in brackets, as every screen of the interface writes it.
  if (lang == "ur") return text + " (" + state::isolate_value(lang, name) + ")";
  return text + " " + name;
}

}  // namespace ql::server
