/*
 * Gathers the known classes into one list, turns that list into iCalendar text and saves it where
 * the person can find it. The history comes first, the cached feed is merged into it, and the
 * schedule rows are laid over both, so a row's values win. Building the text depends only on its
 * arguments and the text tables, while the export around it reads the shared state, writes the
 * file and asks for it to be opened. Several items may share a key base, and they end up as one
 * event.
 */
#include "src/shell/offline/calendar_export.h"

#include <algorithm>
#include <system_error>

#include "core/ics/ics.h"
#include "core/json/file.h"
#include "core/policy/policy.h"
#include "src/shell/offline/file_uri.h"
#include "src/shell/reports/save_folder.h"
#include "src/state/log_writer.h"
#include "src/state/snapshot.h"
#include "src/state/ui_texts.h"

namespace ql::shell {

namespace {

// Collects the file line by line, folding each before its line end is added. Nothing is escaped
// here, so callers must escape text values first.
struct Lines {
  std::string text;
  void add(std::string_view line) {
    text += ics::fold_ics_line(line);
    text += "\r\n";
  }
  // The name and value are joined before folding, because the name counts towards the length of
  // the line.
  void add(std::string_view name, std::string_view value) {
    std::string line(name);
    line += ':';
    line += value;
    add(line);
  }
};

// Puts the children's names in front of the title, taken from every item with the same key base,
// since only one event is written for them all. Names A, A, B with the title Maths give "A, B:
// Maths" in English; a name is dropped only when it equals the one just before it. Without any
// names the title stands alone.
std::string summary_of(const history::Item& item, const std::vector<history::Item>& all, std::string_view lang) {
  const std::string_view base = history::key_base(item.key);
  std::vector<std::string> names;
  for (const auto& other : all) {
    if (history::key_base(other.key) != base || !other.child_name) continue;
    if (!names.empty() && names.back() == *other.child_name) continue;
    names.push_back(*other.child_name);
  }
  if (names.empty()) return item.title;
  // Each language's own comma ("، " in Urdu).
  const std::string sep = state::ui_text(lang, "list_sep");
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += sep;
    out += names[i];
  }
  return out + ": " + item.title;
}

// A text with the link in it, the link bare: calendar programs take invisible direction marks
// around an address into the address, and a link reads left to right on its own.
std::string text_with_link(std::string_view lang, std::string_view key, std::string_view link) {
  std::string text = state::ui_text(lang, key, {{"page", std::string(link)}});
  const std::string isolated = "\u2068" + std::string(link) + "\u2069";
  // Handles a text that names the link more than once. After a replacement the search resumes
  // behind the bare link, and a text without the marks is left as it is.
  for (std::size_t pos = text.find(isolated); pos != std::string::npos; pos = text.find(isolated, pos + link.size())) {
    text.replace(pos, isolated.size(), link);
  }
  return text;
}

}  // namespace

std::string_view calendar_role_path(std::string_view role) {
  if (role == "student") return "/student/classes";
  if (role == "teacher") return "/teacher/dashboard";
  if (role == "parent") return "/parent/classes";
  return "/";
}

void apply_schedule_rows(std::vector<history::Item>& items, const feed::ScheduleRows& rows) {
  for (const auto& row : rows) {
    // Without a start there is nothing to place in the calendar, and an empty key could not be
    // matched to an item.
    if (!row.starts_at || row.key.empty()) continue;
    bool matched = false;
    for (auto& item : items) {
      if (history::key_base(item.key) != row.key) continue;
      // The loop does not stop at the first match, because items of several children can share the
      // key base and all of them must move together.
      matched = true;
      item.starts_at = row.starts_at;
      if (row.ends_at) item.ends_at = row.ends_at;
      if (!row.title.empty()) item.title = row.title;
      if (!row.status.empty()) item.status = row.status;
    }
    if (!matched) {
      history::Item added;
      added.key = row.key;
      added.class_id = row.class_id;
      added.title = row.title;
      added.status = row.status;
      added.starts_at = row.starts_at;
      added.ends_at = row.ends_at;
      // The new item has no child or teacher, so its event shows the bare title. A later row with
      // the same key finds this item and updates it.
      items.push_back(std::move(added));
    }
  }
}

CalendarText build_calendar(const std::vector<history::Item>& items, std::string_view academy_name,
                            std::string_view role, std::string_view app_host, time::Instant now,
                            std::string_view lang) {
  const std::string web_base = "https://" + std::string(app_host);
  const std::string link = web_base + std::string(calendar_role_path(role));
  const time::Instant cutoff = time::add_seconds(now, -kCalendarLookBackSeconds);

  Lines out;
  out.add("BEGIN:VCALENDAR");
  out.add("VERSION:2.0");
  out.add("PRODID:-//Quillora//Desktop//EN");
  out.add("CALSCALE:GREGORIAN");
  out.add("METHOD:PUBLISH");
  out.add("X-WR-CALNAME", ics::ics_escape("Quillora · " + std::string(academy_name)));

  std::vector<const history::Item*> selected;
  for (const auto& item : items) {
    // The limit is inclusive: a class that began exactly 14 days ago is still written. There is no
    // limit ahead. The pointers refer into `items`, which must stay unchanged while they are used.
    if (item.starts_at && *item.starts_at >= cutoff) selected.push_back(&item);
  }
  std::stable_sort(selected.begin(), selected.end(),
                   [](const history::Item* a, const history::Item* b) { return *a->starts_at < *b->starts_at; });

  CalendarText result;
  std::vector<std::string_view> written;
  for (const history::Item* item : selected) {
    const std::string_view base = history::key_base(item->key);
    // Runs after the sort, so the earliest start in the range represents its key base; on equal
    // starts the stable sort lets the item listed first win.
    if (std::find(written.begin(), written.end(), base) != written.end()) continue;
    written.push_back(base);

    const time::Instant start = *item->starts_at;
    // An item without an end is given one hour, so a start at 10:00 ends at 11:00.
    const time::Instant end = item->ends_at ? *item->ends_at : time::add_seconds(start, 3600);
    const bool cancelled = item->status == "cancelled";
    std::string description;
    if (item->teacher) description = state::ui_text(lang, "cal_teacher", {{"name", *item->teacher}}) + "\n";
    description += text_with_link(lang, "cal_open", link);

    out.add("BEGIN:VEVENT");
    // Made from the key base alone, so it stays the same when the title, the time or the status
    // changes.
    out.add("UID", ics::ics_escape(base) + std::string(kCalendarUidSuffix));
    out.add("DTSTAMP", ics::format_ics_time(now));
    out.add("DTSTART", ics::format_ics_time(start));
    out.add("DTEND", ics::format_ics_time(end));
    out.add("SUMMARY", ics::ics_escape(summary_of(*item, items, lang)));
    out.add("DESCRIPTION", ics::ics_escape(description));
    // An address and not a text value, so it is not escaped as the description is.
    out.add("URL", link);
    // A cancelled class is still written, so a calendar that already holds the event under this
    // UID can learn of the change.
    out.add("STATUS", cancelled ? "CANCELLED" : "CONFIRMED");
    // Classes that have begun or were cancelled get no reminder.
    if (!cancelled && start > now) {
      out.add("BEGIN:VALARM");
      out.add("ACTION:DISPLAY");
      // The alarm goes off five minutes ahead, so its text names those five minutes.
      out.add("DESCRIPTION", ics::ics_escape(state::ui_text(lang, "n_reminder", {{"n", "5"}})));
      out.add("TRIGGER:-PT5M");
      out.add("END:VALARM");
    }
    out.add("END:VEVENT");
    ++result.events;
  }
  out.add("END:VCALENDAR");
  result.text = std::move(out.text);
  return result;
}

Result<nlohmann::json> export_calendar(state::AppState& state, state::ShellServices& shell,
                                       platform::Folders& folders, platform::Opener& opener) {
  const bool demo = state.demo_role.with([](const std::optional<std::string>& r) { return r.has_value(); });
  std::vector<history::Item> items = state::history_items(state);
  // One copy serves the whole export, so the feed and the schedule rows come from the same moment.
  const state::FeedCache cache = state.feed_cache.copy();
  if (cache.feed) history::merge_feed_into_history(items, *cache.feed, state::server_now(state, shell.clock()));
  const std::string academy = cache.feed ? cache.feed->academy.name : std::string();
  // Without a cached feed the role is empty, and the links in the events then lead to the site's
  // root.
  const std::string role = cache.feed ? cache.feed->user.role : std::string();
  const time::Instant now = state::server_now(state, shell.clock());
  // Comes after the merge so that the rows override the feed's values. The demo leaves them out.
  if (!demo) apply_schedule_rows(items, cache.schedule);

  // The labels in the language the settings have at this moment.
  const std::string lang = state.settings.with([](const state::Settings& s) { return s.lang; });
  const CalendarText calendar = build_calendar(items, academy, role, policy::load_policy().app_host, now, lang);

  auto folder = save_folder(folders);
  if (!folder) return std::move(folder).take_error();
  const auto path = folder->path / (demo ? kExampleCalendarFileName : kCalendarFileName);
  // The cause of a failed write goes to the log only; the caller gets the general save error. An
  // error from finding the folder is passed on as it is.
  if (auto written = json::write_file_atomic(path, calendar.text); !written) {
    state::log_line("warn", "app", "calendar not saved: " + written.error());
    return err(std::string(kSaveFailed));
  }

  state::log_line("info", "app", "calendar exported to " + folder->word + ": " + std::to_string(calendar.events) +
                                      " events" + (demo ? " (example)" : ""));
  (void)opener.open_uri(file_uri(path));

  // The file is already written at this point, so the result of opening it is ignored and the
  // export still counts as done.
  nlohmann::json answer = nlohmann::json::object();
  answer["events"] = calendar.events;
  answer["folder"] = folder->word;
  answer["path"] = path.string();
  return answer;
}

}  // namespace ql::shell
