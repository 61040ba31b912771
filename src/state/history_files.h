#pragma once
// history.json (the class history) and scheduler.json (what the scheduler already did), the
// two memories that must survive a restart. Read once at start-up, written whole by their
// owners with the member's lock held.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/history.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/result.h"
#include "src/state/scheduler_file_repair.h"
#include "src/state/scheduler_state.h"

namespace ql::state {

class AppState;

inline constexpr std::string_view kHistoryFileName = "history.json";
inline constexpr std::string_view kSchedulerFileName = "scheduler.json";

// ---- history.json

// The items of the file's text in file order (no merge, pruning or sorting), or the reader's
// error: any wrong member fails the whole file.
Result<std::vector<history::Item>> read_history_items(std::string_view bytes);
std::string history_to_text(const std::vector<history::Item>& items);
// Empty when the file is missing, unreadable or does not read.
std::vector<history::Item> load_history(const std::filesystem::path& data_dir);
// Writes the stored history (never the demo history) through history.tmp with the history
// lock held; failures are dropped.
void save_history(AppState& state);

// Changes the stored history with `change` (which gives whether it changed the list) while
// readers carry on: the history lock is held only to copy the list and to put the changed copy
// in place, so a snapshot (and so the main thread) never waits for a long merge. A write that
// lands between the two is kept: the change then runs again on the newer list (after a few
// such turns, once more with the lock held, so it always ends). `wanted`, asked with the lock
// held at both ends, drops the change when it says no (an answer of an earlier account).
// Gives whether the stored history changed; saving it is the caller's.
bool update_history(AppState& state, const std::function<bool(std::vector<history::Item>&)>& change,
                    const std::function<bool()>& wanted = {});

// ---- scheduler.json

namespace scheduler_detail {
// `fired` is the one place where a repeated key is not an error: the later expiry counts.
bool read_fired(json::Reader& r, schedule::FiredMap& out);
bool convert_fired(const json::Value& v, schedule::FiredMap& out, std::string& e);
void write_fired(const schedule::FiredMap& v, json::Ordered& j);
}  // namespace scheduler_detail

inline auto describe(json::Tag<UnansweredRing>) {
  using json::field;
  return json::record<UnansweredRing>("UnansweredRing", field("key", &UnansweredRing::key).required(),
                                      field("shown", &UnansweredRing::shown));
}

inline auto describe(json::Tag<Scheduler>) {
  using json::field;
  namespace d = scheduler_detail;
  return json::record<Scheduler>(
      "Scheduler",
      field("fired", &Scheduler::fired, json::custom<schedule::FiredMap>(d::read_fired, d::convert_fired, d::write_fired))
          .required(),
      field("ringing_call", &Scheduler::ringing_call), field("alerts_primed", &Scheduler::alerts_primed),
      field("account", &Scheduler::account),
      field("unanswered", &Scheduler::unanswered,
            json::custom<std::vector<UnansweredRing>>(d::read_unanswered, d::convert_unanswered, d::write_unanswered)));
}

// The memory of the text, or the reader's error. The `unanswered` list is read entry by entry
// (scheduler_file_repair.h); what it left out is logged.
Result<Scheduler> read_scheduler_state(std::string_view bytes);
std::string scheduler_to_text(const Scheduler& scheduler);
// The empty memory when the file is missing or unreadable; one cut short keeps what was whole
// before the cut (scheduler_text_before_cut), any other that does not read gives the empty
// memory. Either with a log line.
Scheduler load_scheduler_state(const std::filesystem::path& data_dir);
// Writes the scheduler member through scheduler.tmp with its lock held; failures are dropped.
void save_scheduler_state(AppState& state);

}  // namespace ql::state
