#include "src/state/scheduler_file_repair.h"

#include <unordered_map>
#include <utility>

#include "src/state/history_files.h"
#include "src/state/unanswered_rings.h"

namespace ql::state {

namespace {

// Dropped entries named one by one in the log; past these, one line counts the rest.
constexpr std::size_t kNamedDrops = 8;

// Takes the entries of one list in file order and says in the notes what it left out.
class EntryKeeper {
 public:
  explicit EntryKeeper(std::vector<std::string>& notes) : notes_(notes) {}

  void take(std::size_t index, UnansweredRing entry) {
    const std::optional<UnansweredKey> ring = unanswered_key(entry.key);
    if (!ring || ring->id.empty()) return drop(index, "its key names no ring");
    if (const auto listed = position_.find(entry.key); listed != position_.end()) {
      // Listed twice: one ring. Shown in either place means the academy has heard of it.
      kept_[listed->second].shown = kept_[listed->second].shown || entry.shown;
      ++repeated_;
      return;
    }
    if (kept_.size() == kMaxUnansweredRings) {
      // Past what the program writes: none of its own.
      ++over_;
      return;
    }
    position_.emplace(entry.key, kept_.size());
    kept_.push_back(std::move(entry));
  }

  void drop(std::size_t index, std::string_view why) {
    if (++dropped_ <= kNamedDrops) {
      notes_.push_back("scheduler.json: unanswered ring entry " + std::to_string(index) + " dropped: " + std::string(why));
    }
  }

  void not_a_list() { notes_.push_back("scheduler.json: the unanswered rings are not a list: none kept"); }

  std::vector<UnansweredRing> finish() {
    if (dropped_ > kNamedDrops) {
      notes_.push_back("scheduler.json: " + std::to_string(dropped_ - kNamedDrops) + " more unanswered ring entries dropped");
    }
    if (repeated_ > 0) {
      notes_.push_back("scheduler.json: " + std::to_string(repeated_) + " unanswered ring entries repeat a ring listed before: kept once");
    }
    if (over_ > 0) {
      notes_.push_back("scheduler.json: " + std::to_string(over_) + " unanswered rings dropped: more than the " +
                       std::to_string(kMaxUnansweredRings) + " a program can have waiting");
    }
    return std::move(kept_);
  }

 private:
  std::vector<std::string>& notes_;
  std::vector<UnansweredRing> kept_;
  std::unordered_map<std::string, std::size_t> position_;
  std::size_t dropped_ = 0;
  std::size_t repeated_ = 0;
  std::size_t over_ = 0;
};

// A value that ends the text may itself have been cut (a number or a word losing its end); one
// closed by its own bracket or quote is whole.
bool closed_by_itself(std::string_view value) {
  return !value.empty() && (value.back() == '}' || value.back() == ']' || value.back() == '"');
}

bool ended_early(const json::Reader& r) { return r.failed() && r.description().starts_with("EOF while parsing"); }

std::string quoted(std::string_view key) {
  // The key came through the strict reader: valid UTF-8, so the dump cannot fail.
  return nlohmann::json(std::string(key)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

namespace scheduler_detail {

std::vector<std::string>& unanswered_notes() {
  thread_local std::vector<std::string> notes;
  return notes;
}

bool read_unanswered(json::Reader& r, std::vector<UnansweredRing>& out) {
  EntryKeeper keeper(unanswered_notes());
  if (r.peek() != '[') {
    if (!r.skip_value()) return false;
    keeper.not_a_list();
    out = keeper.finish();
    return true;
  }
  if (!r.begin_array()) return false;
  for (std::size_t index = 0;; ++index) {
    bool more = false;
    if (!r.next_element(more)) return false;
    if (!more) break;
    // Each entry on its own: its error stays its own instead of sticking to the whole file.
    const std::size_t from = r.offset();
    if (!r.skip_value()) return false;
    Result<UnansweredRing> entry = json::parse<UnansweredRing>(r.input().substr(from, r.offset() - from));
    if (entry.ok()) {
      keeper.take(index, std::move(*entry));
    } else {
      keeper.drop(index, entry.error());
    }
  }
  out = keeper.finish();
  return true;
}

bool convert_unanswered(const json::Value& v, std::vector<UnansweredRing>& out, std::string&) {
  EntryKeeper keeper(unanswered_notes());
  if (!v.is_array()) {
    keeper.not_a_list();
    out = keeper.finish();
    return true;
  }
  const json::Array& entries = v.as_array();
  for (std::size_t index = 0; index < entries.size(); ++index) {
    UnansweredRing entry;
    std::string e;
    if (json::Codec<UnansweredRing>{}.convert(entries[index], entry, e)) {
      keeper.take(index, std::move(entry));
    } else {
      keeper.drop(index, e);
    }
  }
  out = keeper.finish();
  return true;
}

void write_unanswered(const std::vector<UnansweredRing>& v, json::Ordered& j) {
  json::Codec<std::vector<UnansweredRing>>{}.write(v, j);
}

}  // namespace scheduler_detail

std::optional<std::string> scheduler_text_before_cut(std::string_view bytes) {
  json::Reader r(bytes);
  if (!r.begin_object()) return std::nullopt;
  std::string members;
  const auto keep = [&members](std::string_view key, std::string_view value) {
    if (!members.empty()) members += ",\n";
    members += quoted(key);
    members += ": ";
    members += value;
  };
  // A value the text ends right after counts only when it closes itself.
  const auto whole = [&r](std::string_view value) { return r.peek() != 0 || closed_by_itself(value); };
  bool cut = false;  // the text ended inside the object, not some other fault
  for (;;) {
    bool more = false;
    std::string_view key_view;
    if (!r.next_key(more, key_view)) {
      cut = ended_early(r);
      break;
    }
    if (!more) return std::nullopt;  // the object closed: whatever is wrong, the text is not cut
    const std::string key(key_view);
    const std::size_t from = r.offset();
    if (key == "unanswered" && r.peek() == '[') {
      // The entries whole before the cut stay: they are rings nobody has answered yet.
      std::string entries;
      bool closed = false;
      if (!r.begin_array()) {
        cut = ended_early(r);
        break;
      }
      for (;;) {
        bool another = false;
        if (!r.next_element(another)) {
          cut = ended_early(r);
          break;
        }
        if (!another) {
          closed = true;
          break;
        }
        const std::size_t at = r.offset();
        if (!r.skip_value()) {
          cut = ended_early(r);
          break;
        }
        const std::string_view entry = r.input().substr(at, r.offset() - at);
        if (!whole(entry)) {
          cut = true;
          break;
        }
        if (!entries.empty()) entries += ", ";
        entries += entry;
      }
      if (!closed) {
        keep(key, "[" + entries + "]");
        break;
      }
      keep(key, r.input().substr(from, r.offset() - from));
      continue;
    }
    if (!r.skip_value()) {
      cut = ended_early(r);
      break;
    }
    const std::string_view value = r.input().substr(from, r.offset() - from);
    if (!whole(value)) {
      cut = true;
      break;
    }
    keep(key, value);
  }
  if (!cut) return std::nullopt;
  return "{" + members + "}";
}

}  // namespace ql::state
