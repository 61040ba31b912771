/*
 * Keeps the offline list's JSON form on disk: reads entries from the index file and writes the
 * state's list back to it. Both readers share read_index_if_readable, and both writers share
 * write_offline_index.
 */
#include "src/state/offline_index.h"

#include <system_error>
#include <utility>

#include "core/json/file.h"
#include "src/state/app_state.h"
#include "src/state/state_files.h"

namespace ql::state {

// The path is returned even if the folder could not be made.
std::filesystem::path offline_dir(const std::filesystem::path& data_dir) {
  auto dir = data_dir / offline::kFolderName;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

Result<offline::Index> index_from_text(std::string_view bytes) { return json::parse<offline::Index>(bytes); }

std::string index_to_text(const offline::Index& index) { return json::to_json(index); }

std::vector<offline::Entry> read_index_entries(const std::filesystem::path& data_dir) {
  return read_index_if_readable(data_dir).value_or(std::vector<offline::Entry>{});
}

std::optional<std::vector<offline::Entry>> read_index_if_readable(const std::filesystem::path& data_dir) {
  const auto path = data_dir / offline::kFolderName / offline::kIndexFileName;
  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as present and goes on to
  // the read instead of passing for an empty list.
  if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec))) return std::vector<offline::Entry>{};
  auto index = read_record_file<offline::Index>(path);
  if (!index) return std::nullopt;
  return std::move(index->entries);
}

Result<void> write_offline_index(AppState& state) {
  const auto target = offline_dir(state.data_dir()) / offline::kIndexFileName;
  // Held until the write returns, so an older copy of the list cannot land on top of a newer one.
  auto entries = state.offline_entries.lock();
  offline::Index index;
  index.entries = *entries;
  return json::write_file_atomic(target, index_to_text(index));
}

void save_offline_index(AppState& state) { (void)write_offline_index(state); }

}  // namespace ql::state
