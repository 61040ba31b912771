/*
 * Loads, checks and saves the installation's record. Loading repairs an unusable identifier and
 * persists the result, while later changes reach the disk through save_install.
 */
#include "src/state/install.h"

#include <utility>

#include "core/ids/ids.h"
#include "core/json/file.h"
#include "src/state/app_state.h"
#include "src/state/state_files.h"

namespace ql::state {

bool is_valid_install_id(std::string_view id) {
  if (id.size() < kMinInstallIdBytes || id.size() > kMaxInstallIdBytes) return false;
  for (char c : id) {
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// The prefix and random part make 4 + 28 = 32 bytes, inside the 8 to 64 that is_valid_install_id
// accepts.
std::string new_install_id() { return std::string(kInstallIdPrefix) + ids::random_token(kInstallIdRandomChars); }

std::string install_to_text(const Install& install) { return json::to_json(install); }

LoadedInstall load_install(const std::filesystem::path& data_dir) {
  const auto target = data_dir / kInstallFileName;
  LoadedInstall out;
  // A failed read leaves the default record, whose empty identifier fails the check below and so
  // gets a new one.
  if (auto read = read_record_file<Install>(target)) out.install = std::move(read).value();
  if (!is_valid_install_id(out.install.install_id)) {
    out.install.install_id = new_install_id();
    out.renewed_id = true;
    write_install_json(target, out.install);
  }
  return out;
}

void write_install_json(const std::filesystem::path& target, const Install& install) {
  (void)json::write_file_atomic(target, install_to_text(install));
}

void save_install(AppState& state) {
  const auto target = state.data_dir() / kInstallFileName;
  // Held until the write ends, so concurrent saves cannot put an older record over a newer one.
  auto install = state.install.lock();
  write_install_json(target, *install);
}

}  // namespace ql::state
