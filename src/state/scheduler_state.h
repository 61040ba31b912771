#pragma once
// The scheduler's memory across restarts (mirrored in scheduler.json). The record only; its
// file form is read and written elsewhere in this folder.
#include <cstdint>
#include <optional>

#include "core/schedule/schedule_timing.h"

namespace ql::state {

struct Scheduler {
  schedule::FiredMap fired;
  std::optional<std::uint64_t> ringing_call;
  bool alerts_primed = false;

  friend bool operator==(const Scheduler&, const Scheduler&) = default;
};

}  // namespace ql::state
