#pragma once
// The state snapshot: the whole picture the local interface renders from, built afresh from
// the state members on every call and sent as the "ql://state" event. Every object in it keeps
// its keys in ascending byte order, nested ones included. Also the small readers other code
// shares: the server-corrected clock, the capture-protection rule and the history in force.
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/feed/feed.h"
#include "core/history/history.h"
#include "core/time/calendar.h"
#include "core/time/clock.h"
#include "core/time/instant.h"
#include "src/state/settings.h"

namespace ql::state {

class AppState;
class ShellServices;

// This build's version (the project's version; defined in app_version.cpp, the one file a
// build of another version compiles again) and platform words as the interface shows them.
extern const std::string_view kAppVersion;
inline constexpr std::string_view kPlatformName = "linux";
inline constexpr std::string_view kStateEvent = "ql://state";

// Never fails. Takes the members' locks one after another, copying each and releasing it
// before the copy is turned into JSON; none is held while the crash file is read.
nlohmann::json build_state_snapshot(AppState& state, ShellServices& shell);

// The academy refused this computer and it signed itself out (the person's own sign-out leaves
// the status "ok"): not paired, not in the example, status "signed_out". Read as the interface
// reads it from a snapshot (a snapshot of another shape: false), or from the state members.
bool signed_out_by_academy(const nlohmann::json& snapshot);
bool signed_out_by_academy(AppState& state);

// Builds the snapshot and sends it to the local pages; a failed send is ignored.
void emit_state(AppState& state, ShellServices& shell);

// The clock's UTC time plus the feed cache's offset. The offset comes from a file a user can
// edit, so the sum saturates at the first and last representable instants.
time::Instant server_now(AppState& state, const time::Clock& clock);

// The zone every screen shows times in: the feed's academy zone, Asia/Karachi when the feed
// names none (or there is no feed), the computer's own when the name is unknown here.
inline constexpr const char* kDefaultAcademyZone = "Asia/Karachi";
time::Zone academy_zone(AppState& state, const time::Clock& clock);

// Where the academy zone's short name goes with a time the interface shows (time::shown_zone_names
// for the computer's zone, a year either side of now): [{"from": RFC 3339 or null, "name"}].
nlohmann::json zone_names_json(AppState& state, const time::Clock& clock);

// The setting when it is set; otherwise on, unless a cached feed's user has a role that is
// neither empty, "student" nor "parent" (exact comparison). Settings lock, then feed cache.
bool capture_protection_on(AppState& state);

// A copy of the demo history in demo mode, else of the stored history. Holds the demo
// history's lock while it takes the history's, always in that order.
std::vector<history::Item> history_items(AppState& state);

// The settings as the snapshot carries them: the keys and value forms of settings.json.
nlohmann::json settings_to_json(const Settings& settings);

// A feed with its server keys, every member present, absent optionals as null.
nlohmann::json feed_to_json(const feed::Feed& feed);

}  // namespace ql::state
