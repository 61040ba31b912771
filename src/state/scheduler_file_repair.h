#pragma once
// What is kept of a damaged scheduler.json. The file's `unanswered` list is the memory of rings
// nobody answered yet; one bad entry in it (edited by hand, a disk that lost bytes) must not
// throw away the fired keys beside it, or every class declined earlier would ring again. So the
// list is read entry by entry: an entry that does not read (a wrong type, a repeated member, a
// key that names no ring) goes on its own with a log line, a key listed twice is kept once, and
// no more entries are kept than a program can have waiting. A file cut short keeps the members
// that were whole before the cut.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/reader.h"
#include "core/json/record.h"
#include "src/state/scheduler_state.h"

namespace ql::state {

// More rings than a program can have waiting at once: every class of a family's children
// ringing in the same hours, each at its start and again when it goes live, and the urgent
// alerts the feed cache keeps. The scheduler never writes more; of a file with more, the first
// are kept and the rest dropped (with one log line).
inline constexpr std::size_t kMaxUnansweredRings = 64;

namespace scheduler_detail {
// The `unanswered` member: never fails on a well-formed value (a value that is not a list is
// an empty list); fails only when the text itself is broken. In linear time.
bool read_unanswered(json::Reader& r, std::vector<UnansweredRing>& out);
bool convert_unanswered(const json::Value& v, std::vector<UnansweredRing>& out, std::string& e);
void write_unanswered(const std::vector<UnansweredRing>& v, json::Ordered& j);
// What the reads of `unanswered` lists on this thread left out, one line each, for the reader
// of the whole file to log once the file has read (a read that fails says nothing of it).
std::vector<std::string>& unanswered_notes();
}  // namespace scheduler_detail

// A scheduler.json whose text ends too early (a value, list or object left open): the text of
// the object made of the members that were whole before the end, and of the `unanswered`
// entries that were whole when the cut falls inside that list. None when the text is not cut
// (another fault) or not even the object's opening survived.
std::optional<std::string> scheduler_text_before_cut(std::string_view bytes);

}  // namespace ql::state
