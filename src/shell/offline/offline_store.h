#pragma once
// The encrypted offline file store: pending "save offline" requests of remote pages, the
// capture of their downloads, the offline key in the credential store, storing a file as a
// QLV1 container with its index entry, and reading, listing, deleting and opening stored
// files again. Files are whole in memory; the limits below bound that memory.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "core/time/clock.h"
#include "core/vault/vault.h"
#include "src/platform/app.h"
#include "src/platform/services.h"
#include "src/platform/types.h"
#include "src/server/executor.h"
#include "src/state/app_state.h"
#include "src/state/shell_services.h"

namespace ql::shell {

inline constexpr std::uint64_t kOfflineFileLimit = 62'914'560;  // 60 MiB, inclusive
inline constexpr std::uint64_t kOfflineQuota = 786'432'000;     // 750 MiB, inclusive
// A pending save is dropped once its age in whole seconds reaches this.
inline constexpr std::int64_t kPendingSaveLifetimeSeconds = 120;
inline constexpr std::size_t kPendingSaveTitleChars = 120;

// Below the private runtime folder; emptied at every start and end.
inline constexpr std::string_view kOpenTempFolder = "Quillora-open";
inline constexpr std::string_view kDownloadTempFolder = "Quillora-dl";

inline constexpr std::string_view kQuotaError = "quota";
inline constexpr std::string_view kKeyUnavailable = "key_unavailable";
inline constexpr std::string_view kBadData = "bad data";
// Adding or deleting a file, or making the key, while the example (demo mode) is shown:
// nothing of the person's store changes.
inline constexpr std::string_view kExampleRefused = "example";
inline constexpr std::string_view kBadId = "bad id";
inline constexpr std::string_view kNotFound = "not found";
inline constexpr std::string_view kMissing = "missing";
inline constexpr std::string_view kRngError = "rng";
// A store that began before a sign-out or a pairing: its file belongs to an account that is gone.
inline constexpr std::string_view kSignedOut = "signed_out";
// The system would not open the copy (its reason is in the log).
inline constexpr std::string_view kOpenFailed = "open_failed";

// ---- pending saves (one lock: the state's pending_offline_saves)

// Appends at most `max` characters of `text`, skipping U+0000–U+001F and U+007F–U+009F wherever
// they stand (skipped characters do not count). Invalid UTF-8 is read as U+FFFD.
void append_clean_chars(std::string& target, std::string_view text, std::size_t max);

// Removes the records aged 120 s or more, keeping the order of the rest.
void prune_pending_saves(std::vector<state::PendingOfflineSave>& list, state::MonotonicTime now);

// The navigation decision's half of a "save offline" link: records the (already
// fragment-free, serialised) file address and its title after pruning. The title is cleaned of
// control characters and cut to 120 characters here.
void register_pending_save(state::AppState& state, const time::Clock& clock, std::string url, std::string_view title);

// The download's half: prunes, then takes the oldest record whose address equals `url` (where the
// download was asked for) byte for byte, else the oldest equal to `answered_from` (where its
// answer came from after redirects). Only the download the asked-for address started matches:
// any other download, however soon it follows, is not a save. The taken record leaves the list.
std::optional<state::PendingOfflineSave> take_pending_save(state::AppState& state, const time::Clock& clock,
                                                           std::string_view url, std::string_view answered_from = {});

// ---- the store

class OfflineStore {
 public:
  // Every reference outlives the store (they live as long as the process).
  OfflineStore(state::AppState& state, state::ShellServices& shell, platform::Folders& folders,
               server::Executor& workers)
      : state_(state), shell_(shell), folders_(folders), workers_(workers) {}

  // The 32-byte key from the credential store: made and stored when there is none or the stored
  // text is not a key; "key_unavailable" when the store cannot be asked or refuses the new key
  // (an existing key is then never replaced).
  Result<vault::Key> offline_key();

  // Stores the file at `temp_path` (a captured download) and always deletes it. Notifies the
  // user and emits the state whatever the outcome.
  Result<void> store_offline_file(const std::filesystem::path& temp_path, std::string_view source,
                                  std::string_view title, std::string_view file_name, std::uint64_t generation);
  // The same for bytes already in memory (a file the user picked in the local interface).
  Result<void> store_offline_bytes(std::span<const std::uint8_t> plain, std::string_view source,
                                   std::string_view title, std::string_view file_name, std::uint64_t generation);

  // {entries, quota, total} with byte-ordered keys.
  nlohmann::json offline_list_json();
  // The entry and the plain bytes of a stored file.
  Result<std::pair<state::offline::Entry, std::vector<std::uint8_t>>> read_offline_file(std::string_view id);
  // Removes the id's entries, file and opened copy; the list afterwards.
  Result<nlohmann::json> offline_delete(std::string_view id);
  // A plain 0600 copy in the private runtime folder (open_copy_folder) handed to the system's
  // default program.
  Result<void> offline_open_external(std::string_view id, platform::Opener& opener);

  // A download in the main or side window that matches a pending save is written to a fresh
  // private temporary file and stored once it completes; nullopt for any other download.
  std::optional<platform::DownloadRedirect> on_download_starting(const std::string& label,
                                                                 const platform::DownloadRequest& request);

  // <private runtime folder>/<name>, created 0700; refused when it is a symlink or foreign.
  Result<std::filesystem::path> temp_folder(std::string_view name);

 private:
  Result<void> store_checked(std::span<const std::uint8_t> plain, std::string_view source, std::string_view title,
                             std::string_view file_name, std::uint64_t generation);
  void finish_store(const Result<void>& result, std::string_view shown_title);
  void release_reservation(std::uint64_t bytes);

  state::AppState& state_;
  state::ShellServices& shell_;
  platform::Folders& folders_;
  server::Executor& workers_;
  // Bytes of stores between their quota check and their index entry. Read and changed only
  // while the state's offline-entries lock is held, so concurrent stores cannot pass the quota.
  std::uint64_t reserved_ = 0;
};

// <runtime>/Quillora-open/<id>: where the plain copies of one stored file are opened from.
std::filesystem::path open_copy_folder(const std::filesystem::path& runtime, std::string_view id);

// Removes the opened copies and unfinished downloads of the private runtime folder: at start (the
// leftovers of a crash) and at every normal end.
void remove_temp_folders(const std::filesystem::path& runtime);

// Removes the encrypted files of <data_dir>/offline that none of `listed` names (a save whose
// index write failed, a crash between file and index). Other files are left alone. Start-up only.
void remove_unlisted_containers(const std::filesystem::path& data_dir, const std::vector<state::offline::Entry>& listed);

}  // namespace ql::shell
