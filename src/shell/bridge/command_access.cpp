/*
 * Decides whether a window may call a command by looking up the command's grants. The table is
 * derived from the command list, so a new row there is open to "main" without a change here. A
 * command that is not in the table is refused.
 */
#include "src/shell/bridge/command_access.h"

#include <algorithm>

#include "src/shell/bridge/command_table.h"
#include "src/shell/bridge/origin.h"

namespace ql::shell {

bool AccessTable::allows(std::string_view window_label, std::string_view command) const {
  auto it = entries_.find(command);
  if (it == entries_.end()) return false;
  return std::any_of(it->second.begin(), it->second.end(), [&](const Grant& g) {
    return std::find(g.windows.begin(), g.windows.end(), window_label) != g.windows.end();
  });
}

bool AccessTable::allows(std::string_view window_label, std::string_view command, std::string_view page_url) const {
  auto it = entries_.find(command);
  if (it == entries_.end()) return false;
  const bool local = is_app_page(page_url);
  return std::any_of(it->second.begin(), it->second.end(), [&](const Grant& g) {
    // Label and origin must both pass within one grant, so "main" showing a foreign page is
    // refused.
    if (g.local_origin_only && !local) return false;
    return std::find(g.windows.begin(), g.windows.end(), window_label) != g.windows.end();
  });
}

AccessTable build_access_table() {
  std::map<std::string, std::vector<Grant>, std::less<>> entries;
  auto grant = [&](std::string_view command, std::vector<std::string> windows) {
    // Assignment replaces any earlier entry, so granting one command twice would keep only the
    // second list of windows.
    entries[std::string(command)] = {Grant{true, std::move(windows), {}}};
  };
  for (const auto& c : command_table()) {
    if (c.name == "ring_action" || c.name == "ring_payload") {
      grant(c.name, {"emergency", "ring"});
    } else {
      grant(c.name, {"main"});
    }
  }
  grant(kEventListenCommand, {"main"});
  grant(kEventUnlistenCommand, {"main"});
  return AccessTable(std::move(entries));
}

}  // namespace ql::shell
