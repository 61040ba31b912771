/*
 * Gathers the state members, the shell's answers and the crash record into one JSON object and
 * sends it to the pages. emit_state takes a ticket, has build_state_snapshot make the object, then
 * passes both on for sending. The clock and zone helpers both depend on the feed cache, which
 * holds the server offset and the academy's zone name. The test for a sign-out by the academy is
 * one rule on three plain values, reached either from a finished snapshot or from the state
 * members.
 */
#include "src/state/snapshot.h"

#include <optional>
#include <string>
#include <utility>

#include "core/policy/policy.h"
#include "core/time/rfc3339.h"
#include "src/state/app_state.h"
#include "src/state/insights.h"
#include "src/state/install.h"
#include "src/state/log_writer.h"
#include "src/state/shell_services.h"
#include "src/state/sign_out.h"

namespace ql::state {

namespace {

// An absent value becomes an explicit null, so the key stays in the snapshot and a reader need not
// tell missing from empty.
nlohmann::json optional_text(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}
nlohmann::json optional_time(const std::optional<time::Instant>& v) {
  return v ? nlohmann::json(time::format_rfc3339(*v)) : nlohmann::json(nullptr);
}

// The crash record's `at`, whatever its kind; null without a record or a member of that name.
nlohmann::json last_crash_at() {
  const auto record = read_last_crash();
  if (!record || !record->is_object()) return nullptr;
  const auto at = record->find("at");
  if (at == record->end()) return nullptr;
  return *at;
}

}  // namespace

nlohmann::json settings_to_json(const Settings& settings) {
  // nlohmann::json keeps keys in byte order at every level.
  return nlohmann::json(json::to_ordered_json(settings));
}

nlohmann::json feed_to_json(const feed::Feed& feed) { return nlohmann::json(feed::to_ordered_json(feed)); }

time::Instant server_now(AppState& state, const time::Clock& clock) {
  const time::Instant now = clock.utc_now();
  const std::int64_t offset = state.feed_cache.with([](const FeedCache& c) { return c.offset_ms; });
  // With the clock at 12:00:00 and an offset of -1500 ms the result is 11:59:58.5.
  return time::add_ms(now, offset);
}

time::Zone academy_zone(AppState& state, const time::Clock& clock) {
  const std::optional<std::string> named = state.feed_cache.with([](const FeedCache& c) {
    // An empty zone name counts as none, so it leads to the default zone and not to a failed
    // lookup.
    return c.feed && c.feed->academy.tz && !c.feed->academy.tz->empty() ? c.feed->academy.tz : std::nullopt;
  });
  auto zone = time::Zone::locate(named.value_or(kDefaultAcademyZone));
  // The computer's zone is the last resort, reached also when the default name itself cannot be
  // located.
  return zone ? *zone : clock.local_zone();
}

nlohmann::json zone_names_json(AppState& state, const time::Clock& clock) {
  // A year either side covers the classes, questions and files a screen lists; past its ends the
  // first and last names hold on.
  constexpr std::int64_t kYear = 366LL * 86400;
  const time::Instant now = clock.utc_now();
  // 366 days each way, so a span containing a leap day is still covered in full.
  const time::Instant begin = time::Instant::from_unix(now.seconds - kYear);
  const time::Instant end = time::Instant::from_unix(now.seconds + kYear);
  nlohmann::json out = nlohmann::json::array();
  for (const time::ZoneNameFrom& z : time::shown_zone_names(begin, end, academy_zone(state, clock), clock.local_zone())) {
    out.push_back({{"from", optional_time(z.from)}, {"name", z.name}});
  }
  return out;
}

bool capture_protection_on(AppState& state) {
  const std::optional<bool> setting = state.settings.with([](const Settings& s) { return s.capture_protection; });
  // A stored false is a choice too and ends the search here; only an unset option goes on to the
  // role.
  if (setting) return *setting;
  return state.feed_cache.with([](const FeedCache& c) {
    // Without a feed the role is unknown, so protection stays on. With one, "teacher" turns it
    // off, and so does "Student", since case counts.
    if (!c.feed) return true;
    const std::string& role = c.feed->user.role;
    return role.empty() || role == "student" || role == "parent";
  });
}

std::vector<history::Item> history_items(AppState& state) {
  auto demo = state.demo_history_items.lock();
  // An example with an empty history still answers with that empty list, because the test is
  // whether the option is set, not whether it has items. The demo lock is held until the return,
  // so the example cannot begin or end between this test and the copy of the stored history.
  if (*demo) return **demo;
  return state.history.copy();
}

namespace {

bool signed_out_by_academy(bool paired, bool demo, std::string_view status) {
  return !paired && !demo && status == kSignedOutByServer;
}

}  // namespace

bool signed_out_by_academy(const nlohmann::json& snapshot) {
  if (!snapshot.is_object()) return false;
  const auto paired = snapshot.find("paired");
  const auto demo = snapshot.find("demo");
  const auto status = snapshot.find("status");
  // The paired and status members must exist with the right types, since a guess for either could
  // report a sign-out that did not happen. The demo member may be missing.
  if (paired == snapshot.end() || !paired->is_boolean() || status == snapshot.end() || !status->is_string()) return false;
  // A missing or null demo means no example is running; any other value counts as one, even an
  // empty text.
  return signed_out_by_academy(paired->get<bool>(), demo != snapshot.end() && !demo->is_null(),
                               status->get_ref<const std::string&>());
}

bool signed_out_by_academy(AppState& state) {
  const Install install = state.install.copy();
  // Being paired takes both the install record's flag and a device token in memory.
  // build_state_snapshot uses the same test, and the two must change together or the two forms of
  // this question would disagree.
  const bool paired =
      install.paired && state.device_token.with([](const std::optional<std::string>& t) { return t.has_value(); });
  const bool demo = state.demo_role.with([](const std::optional<std::string>& d) { return d.has_value(); });
  // The raw status may be empty where the snapshot shows "ok"; neither equals "signed_out", so
  // both forms give the same answer.
  return signed_out_by_academy(paired, demo, install.status);
}

nlohmann::json build_state_snapshot(AppState& state, ShellServices& shell) {
  // Each member is copied under its own lock, so the snapshot is not one single moment: a change
  // between two copies can show in one part and not in another. Some helpers called below read
  // members again for themselves.
  const Settings settings = state.settings.copy();
  const Install install = state.install.copy();
  const FeedCache cache = state.feed_cache.copy();
  const NetStatus net = state.net.copy();
  const std::optional<std::string> demo = state.demo_role.copy();
  const bool autostart = shell.autostart_enabled();
  const bool paired =
      install.paired && state.device_token.with([](const std::optional<std::string>& t) { return t.has_value(); });

  nlohmann::json j = nlohmann::json::object();
  j["version"] = std::string(kAppVersion);
  j["platform"] = std::string(kPlatformName);
  j["paired"] = paired;
  j["demo"] = optional_text(demo);
  j["status"] = install.status.empty() ? std::string("ok") : install.status;
  j["minVersion"] = optional_text(install.min_version);
  j["device"] = nlohmann::json{{"name", install.device_name},
                               {"id", install.device_id},
                               {"academy", install.academy_name},
                               {"pairedAt", optional_time(install.paired_at)}};
  j["settings"] = settings_to_json(settings);
  j["autostart"] = autostart;
  j["feed"] = cache.feed ? feed_to_json(*cache.feed) : nlohmann::json(nullptr);
  j["lastSync"] = optional_time(cache.last_sync);
  j["offsetMs"] = cache.offset_ms;
  j["net"] = nlohmann::json{{"online", net.online}, {"lastError", optional_text(net.last_error)}, {"syncing", net.syncing}};
  // Only whether a sign-in is pending goes to the pages, none of its contents.
  j["pairing"] = state.pending_sign_in.with([](const std::optional<PendingSignIn>& p) { return p.has_value(); });
  j["lastCrash"] = last_crash_at();
  j["reportEndpoint"] = false;
  j["update"] = shell.update_status_json();
  j["webHost"] = policy::load_policy().app_host;
  j["insights"] = build_insights(state, shell.clock());
  j["offlineCount"] = state.offline_entries.with([](const std::vector<offline::Entry>& e) { return e.size(); });
  // The value in force after the role rule, while captureProtection within the settings is the
  // bare choice and may be null.
  j["captureOn"] = capture_protection_on(state);
  // Without a tray host nothing waits in the tray: the interface says what closing the window does.
  j["tray"] = shell.tray_shown();
  // The interface formats times in the academy zone itself, but its engine names zones only as
  // "GMT+5": the names come from here, where the ring card's come from.
  j["zoneNames"] = zone_names_json(state, shell.clock());
  return j;
}

void emit_state(AppState& state, ShellServices& shell) {
  // The ticket is taken before any member is read, so it dates from the start of the build. Taken
  // afterwards, a slow build holding old values could get a later ticket than a quick one holding
  // newer values.
  const std::uint64_t ticket = state.state_event_ticket();
  nlohmann::json snapshot = build_state_snapshot(state, shell);
  state.send_state_event(ticket, [&] { shell.emit_event(std::string(kStateEvent), snapshot); });
}

}  // namespace ql::state
