#pragma once
// Which window, showing a page of which origin, may call which command. Built once at start-up
// and read without locking afterwards.
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "src/platform/bridge.h"

namespace ql::shell {

// The two event commands of the bridge: subscribing to a named event and unsubscribing.
inline constexpr std::string_view kEventListenCommand = platform::bridge::kEventListenCommand;
inline constexpr std::string_view kEventUnlistenCommand = "event_unlisten";

struct Grant {
  // Only the local origin is ever admitted; kept explicit so the rule reads from the table.
  bool local_origin_only = true;
  std::vector<std::string> windows;   // exact labels, no wildcards
  std::vector<std::string> webviews;  // always empty
};

class AccessTable {
 public:
  AccessTable() = default;
  explicit AccessTable(std::map<std::string, std::vector<Grant>, std::less<>> entries)
      : entries_(std::move(entries)) {}

  // Allowed when the name is in the table and one of its grants names the window.
  // The backend only passes calls from local-origin pages on to this check.
  bool allows(std::string_view window_label, std::string_view command) const;
  // The same with the page's address checked against the grant's origin kind.
  bool allows(std::string_view window_label, std::string_view command, std::string_view page_url) const;

  const std::map<std::string, std::vector<Grant>, std::less<>>& entries() const { return entries_; }

 private:
  std::map<std::string, std::vector<Grant>, std::less<>> entries_;
};

// The program's table: the local-ui capability (window "main": every command but the two ring
// commands, plus the two event commands) and the ring-ui capability (windows "ring" and
// "emergency": ring_action and ring_payload). 45 entries.
AccessTable build_access_table();

}  // namespace ql::shell
