#pragma once
// Reading and writing the small JSON files of the data folder. Every file has the same
// failure rules: a file that is missing, unreadable or does not read by its record's rules
// gives the record's defaults without a word, and a failed write leaves the old file in place
// and is dropped by the caller.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/file.h"
#include "core/json/record.h"
#include "core/result.h"

namespace ql::state {

// The whole file, or nothing when it cannot be opened or read.
std::optional<std::string> read_small_file(const std::filesystem::path& path);

// The whole file when it holds at most `limit` bytes. A longer one is not read whole: nothing
// and `too_large`.
struct LimitedRead {
  std::optional<std::string> bytes;
  bool too_large = false;
};
LimitedRead read_file_up_to(const std::filesystem::path& path, std::uint64_t limit);

// One JSON document of record T (the value, then only white space), or the reader's error.
template <class T>
Result<T> read_record_file(const std::filesystem::path& path) {
  auto bytes = read_small_file(path);
  if (!bytes) return err("cannot read " + path.string());
  return json::parse<T>(*bytes);
}

// The record's pretty declared-order text through the sibling ".tmp" file; the caller holds
// the member's lock for the whole call, so two saves never interleave.
template <class T>
Result<void> write_record_file(const std::filesystem::path& path, const T& record) {
  return json::write_file_atomic(path, json::to_json(record));
}

}  // namespace ql::state
