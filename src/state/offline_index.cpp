#include "src/state/offline_index.h"

#include <system_error>
#include <utility>

#include "core/json/file.h"
#include "src/state/app_state.h"
#include "src/state/state_files.h"

namespace ql::state {

std::filesystem::path offline_dir(const std::filesystem::path& data_dir) {
  auto dir = data_dir / offline::kFolderName;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  return dir;
}

Result<offline::Index> index_from_text(std::string_view bytes) { return json::parse<offline::Index>(bytes); }

std::string index_to_text(const offline::Index& index) { return json::to_json(index); }

std::vector<offline::Entry> read_index_entries(const std::filesystem::path& data_dir) {
  auto index = read_record_file<offline::Index>(data_dir / offline::kFolderName / offline::kIndexFileName);
  if (!index) return {};
  return std::move(index->entries);
}

void save_offline_index(AppState& state) {
  const auto target = offline_dir(state.data_dir()) / offline::kIndexFileName;
  auto entries = state.offline_entries.lock();
  offline::Index index;
  index.entries = *entries;
  (void)json::write_file_atomic(target, index_to_text(index));
}

}  // namespace ql::state
