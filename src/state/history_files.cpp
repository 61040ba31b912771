/*
 * Loads and saves the class history and the scheduler's memory, and changes the history in place.
 * Loading never fails outwardly: what cannot be read becomes an empty value, or for the scheduler
 * the part that survived. Savers serialise and write under the member's lock, while update_history
 * works on a copy and swaps it in only if the list is still the one it copied.
 */
#include "src/state/history_files.h"

#include <utility>

#include "core/json/file.h"
#include "src/state/app_state.h"
#include "src/state/log_writer.h"
#include "src/state/state_files.h"

namespace ql::state {

// ---- history.json

Result<std::vector<history::Item>> read_history_items(std::string_view bytes) {
  auto h = json::parse<history::History>(bytes);
  if (!h.ok()) return std::move(h).take_error();
  return std::move(h->items);
}

std::string history_to_text(const std::vector<history::Item>& items) {
  // Serialised straight from the items: the record form without copying the list.
  json::Ordered j = json::Ordered::object();
  // The member name is written by hand here, so it has to stay the one the History description
  // reads.
  json::Codec<std::vector<history::Item>>{}.write(items, j["items"]);
  return json::dump_ordered(j, 2);
}

std::vector<history::Item> load_history(const std::filesystem::path& data_dir) {
  auto bytes = read_small_file(data_dir / kHistoryFileName);
  if (!bytes) return {};
  auto items = read_history_items(*bytes);
  if (!items.ok()) return {};
  return std::move(*items);
}

void save_history(AppState& state) {
  const auto path = state.data_dir() / kHistoryFileName;
  // Held until the write is done, so two saves cannot finish in the wrong order and leave the
  // older list on disk.
  auto held = state.history.lock();
  (void)json::write_file_atomic(path, history_to_text(*held));
}

// Since `change` can run up to four times, three on copies and once on the live list, it must work
// only from the list it is given and carry nothing over from an earlier turn. The last run happens
// under the history lock, so `change` must not take that lock.
bool update_history(AppState& state, const std::function<bool(std::vector<history::Item>&)>& change,
                    const std::function<bool()>& wanted) {
  const auto still_wanted = [&] { return !wanted || wanted(); };
  constexpr int kUnlockedTurns = 3;
  for (int turn = 0; turn < kUnlockedTurns; ++turn) {
    std::vector<history::Item> before;
    {
      auto held = state.history.lock();
      if (!still_wanted()) return false;
      before = *held;
    }
    std::vector<history::Item> items = before;
    // A change that changes nothing is as if it had run before any write that came meanwhile.
    if (!change(items)) return false;
    {
      auto held = state.history.lock();
      if (!still_wanted()) return false;
      // Suppose the copy was [A] and `change` made it [A, B], while another writer stored [A, C].
      // The comparison fails, the copy is discarded, and the next turn starts from [A, C], so C is
      // not lost.
      if (*held == before) {
        held->swap(items);
        // `items` now holds the old list; it is freed after the lock is let go.
        return true;
      }
    }
  }
  auto held = state.history.lock();
  if (!still_wanted()) return false;
  return change(*held);
}

// ---- scheduler.json

namespace scheduler_detail {

bool read_fired(json::Reader& r, schedule::FiredMap& out) {
  if (r.peek() != '{') return r.invalid_type("a map");
  // Read as a tree first because the reader has to be told to accept repeated keys; the conversion
  // is then shared with convert_fired.
  json::Value tree;
  if (!r.read_value(tree, json::Duplicates::LaterWins)) return false;
  std::string e;
  if (!convert_fired(tree, out, e)) return r.fail(e);
  return true;
}

bool convert_fired(const json::Value& v, schedule::FiredMap& out, std::string& e) {
  if (!v.is_object()) return json::type_error(v, "a map", e);
  // Entries are added as they convert, so after a failure the map holds those before the bad value
  // and must not be used.
  out.clear();
  for (const auto& [key, value] : v.as_object()) {
    std::int64_t expiry = 0;
    if (!json::Codec<std::int64_t>{}.convert(value, expiry, e)) return false;
    out[key] = expiry;  // a repeated key: the later value counts
  }
  return true;
}

void write_fired(const schedule::FiredMap& v, json::Ordered& j) {
  json::Codec<schedule::FiredMap>{}.write(v, j);
}

}  // namespace scheduler_detail

Result<Scheduler> read_scheduler_state(std::string_view bytes) {
  // The notes gather outside the record while it is parsed. Clearing them first keeps an earlier
  // parse's notes out of this one's log lines, and those of a failed parse are dropped unlogged.
  std::vector<std::string>& notes = scheduler_detail::unanswered_notes();
  notes.clear();
  Result<Scheduler> read = json::parse<Scheduler>(bytes);
  if (read.ok()) {
    for (const std::string& note : notes) log_line("warn", "ring", note);
  }
  notes.clear();
  return read;
}

std::string scheduler_to_text(const Scheduler& scheduler) { return json::to_json(scheduler); }

Scheduler load_scheduler_state(const std::filesystem::path& data_dir) {
  auto bytes = read_small_file(data_dir / kSchedulerFileName);
  if (!bytes) return Scheduler{};
  auto s = read_scheduler_state(*bytes);
  if (s.ok()) return std::move(*s);
  // Cut short (a disk that lost the file's end): the fired keys and rings before the cut still
  // say what was rung and what nobody answered.
  if (const std::optional<std::string> before_cut = scheduler_text_before_cut(*bytes)) {
    // The shortened text passes through the same full read, so a cut that still leaves it invalid
    // falls through to the empty memory. The message below quotes the first read's error, which
    // tells where the file broke off.
    auto kept = read_scheduler_state(*before_cut);
    if (kept.ok()) {
      log_line("warn", "app", std::string(kSchedulerFileName) + " ends early (" + s.error() +
                                  "): what was whole before its end is kept");
      return std::move(*kept);
    }
  }
  log_line("warn", "app", std::string(kSchedulerFileName) + " does not read (" + s.error() +
                              "): the scheduler starts with an empty memory");
  return Scheduler{};
}

void save_scheduler_state(AppState& state) {
  const auto path = state.data_dir() / kSchedulerFileName;
  auto held = state.scheduler.lock();
  (void)json::write_file_atomic(path, scheduler_to_text(*held));
}

}  // namespace ql::state
