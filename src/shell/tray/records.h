#pragma once
// The two records the shell registers before any window exists and fetches by type later:
// the tray's changeable menu items and the update flow's status.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/locked.h"
#include "core/time/instant.h"

namespace ql::shell {

// The tray's two changeable menu items (their ids), each under its own lock; empty until the
// tray is built.
struct TrayItems {
  Locked<std::optional<std::string>> autostart_item;
  Locked<std::optional<std::string>> update_item;
  Locked<std::string> lang{"en"};  // the language the menu is in
};

// What the updater found: enough to install the downloaded bytes later.
struct UpdateHandle {
  std::string version;
  std::optional<std::string> notes;
  std::string url;
  std::string signature;
};

struct UpdateStatus {
  std::optional<UpdateHandle> pending;
  std::optional<std::vector<std::uint8_t>> bytes;
  std::string status;  // empty stands for "idle"
  std::optional<std::string> version;
  std::optional<std::string> notes;
  std::optional<std::chrono::nanoseconds> last_check;  // a reading of Clock::monotonic()
  std::optional<time::Instant> checked_at;
};

// The update flow's record, under one lock.
struct Updates {
  Locked<UpdateStatus> state;
};

}  // namespace ql::shell
