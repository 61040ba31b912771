#pragma once
// Demo mode: the built-in example feed of one role stands in for the academy's feed, moved to
// the present, with a made-up history beside it. The example feeds are the interface's own
// files (/fixtures/<role>.json), so the page's preview and the program show the same bytes.
// Nothing of demo mode is ever written to the data folder.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "core/time/clock.h"
#include "src/shell/config/assets.h"
#include "src/state/app_state.h"

namespace ql::shell {

// Exactly "hr", "admin", "parent", "teacher" or "student".
bool is_demo_role(std::string_view role);

// The role's example feed as embedded; none for anything but the five roles.
std::optional<std::string_view> example_feed_text(const AssetTable& assets, std::string_view role);

// Switches to (or between) demo roles: the example feed rebased to now, read as a feed, then the
// person's settings kept aside (on the first entry), the role, the example history and the feed cache's feed, sync time and offset, one member at a
// time. The cache's tags, extended-fetch data and schedule stay. Errors: the JSON or feed
// reader's description (the state is left as it was).
Result<void> enter_demo_mode(state::AppState& state, const AssetTable& assets, std::string_view role,
                             const time::Clock& clock);

// Clears the demo history, puts the person's own settings back, then clears the role; when a role was set, the feed cache is read back from
// feed-cache.json (the empty cache when the file is missing or unreadable). Returns whether
// demo mode was on.
bool leave_demo_mode(state::AppState& state);

}  // namespace ql::shell
