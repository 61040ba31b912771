#pragma once
// The list of class files kept encrypted for offline use, and its file offline/index.json.
// The encrypted files and the commands that change the list belong to the offline store; this
// is only the list's form on disk.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/record.h"
#include "core/result.h"
#include "core/time/instant.h"
#include "core/time/time_json.h"

namespace ql::state {

class AppState;

namespace offline {

inline constexpr std::string_view kFolderName = "offline";
inline constexpr std::string_view kIndexFileName = "index.json";

// One stored file; the encrypted bytes are <id>.bin next to the index.
struct Entry {
  std::string id;  // 32 lower-case hexadecimal digits
  std::string title;
  std::string file_name;
  std::string mime;
  std::uint64_t size = 0;  // bytes before encryption
  std::optional<time::Instant> saved_at;
  std::string source_path;
  std::string kind;  // "pdf", "image", "audio", "video", "doc" or "other"

  friend bool operator==(const Entry&, const Entry&) = default;
};
inline auto describe(json::Tag<Entry>) {
  using json::field;
  return json::record<Entry>("Entry", field("id", &Entry::id), field("title", &Entry::title),
                             field("fileName", &Entry::file_name), field("mime", &Entry::mime),
                             field("size", &Entry::size), field("savedAt", &Entry::saved_at),
                             field("sourcePath", &Entry::source_path), field("kind", &Entry::kind));
}

// The content of index.json: newest entry first.
struct Index {
  std::vector<Entry> entries;
  friend bool operator==(const Index&, const Index&) = default;
};
inline auto describe(json::Tag<Index>) {
  return json::record<Index>("Index", json::field("entries", &Index::entries));
}

}  // namespace offline

// <data_dir>/offline, created with its missing parents first (a failure is ignored).
std::filesystem::path offline_dir(const std::filesystem::path& data_dir);

Result<offline::Index> index_from_text(std::string_view bytes);
std::string index_to_text(const offline::Index& index);

// The entries of <data_dir>/offline/index.json in file order; empty when the file is missing
// or does not read. Creates no folder.
std::vector<offline::Entry> read_index_entries(const std::filesystem::path& data_dir);
// The same, but nothing when the file is there and does not read (its entries are unknown,
// not absent).
std::optional<std::vector<offline::Entry>> read_index_if_readable(const std::filesystem::path& data_dir);

// Writes the offline_entries member of the state to offline/index.json while holding its lock;
// the reason when the write failed.
Result<void> write_offline_index(AppState& state);
// The same with the failure dropped.
void save_offline_index(AppState& state);

}  // namespace ql::state
