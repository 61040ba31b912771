#include "src/shell/offline/offline_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <numeric>
#include <system_error>

#include "core/crypto/random.h"
#include "core/sync/fatal.h"
#include "core/ids/ids.h"
#include "core/json/file.h"
#include "core/text/controls.h"
#include "core/text/utf8.h"
#include "core/time/rfc3339.h"
#include "core/url/url.h"
#include "src/platform/private_dir.h"
#include "src/shell/config/app_config.h"
#include "src/shell/offline/file_uri.h"
#include "src/shell/reports/save_folder.h"
#include "src/state/credentials.h"
#include "src/state/log_writer.h"
#include "src/state/offline_index.h"
#include "src/state/snapshot.h"
#include "src/state/ui_texts.h"

namespace ql::shell {

namespace fs = std::filesystem;
using state::PendingOfflineSave;
using state::offline::Entry;

namespace {

std::int64_t age_seconds(state::MonotonicTime now, state::MonotonicTime then) {
  return std::chrono::duration_cast<std::chrono::seconds>(now - then).count();
}

std::string os_error(std::string_view what, const fs::path& path, int code) {
  return std::string(what) + " " + path.string() + ": " + std::strerror(code);
}

// The whole file through a descriptor that refuses a symlink; a file above `limit` bytes is
// refused with "quota" before anything is read.
Result<std::vector<std::uint8_t>> read_whole_file(const fs::path& path, std::uint64_t limit) {
  // Without blocking: a FIFO in the file's place would otherwise wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return err(os_error("cannot open", path, errno));
  struct stat st {};
  errno = 0;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int code = errno ? errno : EINVAL;
    ::close(fd);
    return err(os_error("cannot read", path, code));
  }
  if (static_cast<std::uint64_t>(st.st_size) > limit) {
    ::close(fd);
    return err(std::string(kQuotaError));
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  for (;;) {
    if (done == bytes.size()) bytes.resize(done + 65536);  // the file may have grown
    const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int code = errno;
      ::close(fd);
      return err(os_error("cannot read", path, code));
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
    if (done > limit) {
      ::close(fd);
      return err(std::string(kQuotaError));
    }
  }
  ::close(fd);
  bytes.resize(done);
  return bytes;
}

// A person is told a sentence, never the system's words or a path: those go to the log, and the
// answer is the code the interface explains ("The file could not be saved…").
Error not_written(std::string_view what, std::string_view detail) {
  state::log_line("warn", "offline", std::string(what) + ": " + std::string(detail));
  return err(std::string(kSaveFailed));
}

std::string_view as_text(std::span<const std::uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Lower case after the check: identifiers are stored in lower case, so an id in upper case
// names the same entry and the same file.
Result<std::string> checked_id(std::string_view id) {
  if (!ids::is_vault_id(id)) return err(std::string(kBadId));
  std::string lower(id);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

nlohmann::json entry_json(const Entry& e) {
  nlohmann::json j = nlohmann::json::object();
  j["fileName"] = e.file_name;
  j["id"] = e.id;
  j["kind"] = e.kind;
  j["mime"] = e.mime;
  j["savedAt"] = e.saved_at ? nlohmann::json(time::format_rfc3339(*e.saved_at)) : nlohmann::json(nullptr);
  j["size"] = e.size;
  j["sourcePath"] = e.source_path;
  j["title"] = e.title;
  return j;
}

std::uint64_t total_size(const std::vector<Entry>& entries) {
  return std::accumulate(entries.begin(), entries.end(), std::uint64_t{0},
                         [](std::uint64_t sum, const Entry& e) { return sum + e.size; });
}

bool captures_downloads(std::string_view label) { return label == kMainWindow || label == "side"; }

// While the example runs nothing reaches the person's store: no file, no list change, no key.
bool example_runs(state::AppState& state) {
  return state.demo_role.with([](const std::optional<std::string>& role) { return role.has_value(); });
}

}  // namespace

// ---- pending saves

void append_clean_chars(std::string& target, std::string_view text, std::size_t max) {
  std::size_t taken = 0;
  for (std::size_t pos = 0; pos < text.size() && taken < max;) {
    const auto c = text::decode_at(text, pos);
    pos += c.length;
    if (text::is_control(c.scalar)) continue;
    text::append_utf8(target, c.scalar);
    ++taken;
  }
}

void prune_pending_saves(std::vector<PendingOfflineSave>& list, state::MonotonicTime now) {
  std::erase_if(list, [now](const PendingOfflineSave& p) {
    return age_seconds(now, p.requested_at) >= kPendingSaveLifetimeSeconds;
  });
}

void register_pending_save(state::AppState& state, const time::Clock& clock, std::string url, std::string_view title) {
  std::string clean;
  append_clean_chars(clean, title, kPendingSaveTitleChars);
  const auto now = clock.monotonic();
  auto list = state.pending_offline_saves.lock();
  prune_pending_saves(*list, now);
  list->push_back(PendingOfflineSave{std::move(url), std::move(clean), now});
}

std::optional<PendingOfflineSave> take_pending_save(state::AppState& state, const time::Clock& clock,
                                                    std::string_view url, std::string_view answered_from) {
  const auto now = clock.monotonic();
  auto list = state.pending_offline_saves.lock();
  prune_pending_saves(*list, now);
  auto it = std::find_if(list->begin(), list->end(), [url](const PendingOfflineSave& p) { return p.url == url; });
  if (it == list->end() && !answered_from.empty()) {
    it = std::find_if(list->begin(), list->end(),
                      [answered_from](const PendingOfflineSave& p) { return p.url == answered_from; });
  }
  if (it == list->end()) return std::nullopt;
  PendingOfflineSave taken = std::move(*it);
  list->erase(it);
  return taken;
}

// ---- key

Result<vault::Key> OfflineStore::offline_key() {
  const std::string install_id = state_.install.with([](const state::Install& i) { return i.install_id; });
  // The store may take seconds (an unlock prompt): no state lock is held while it is asked.
  // Reading or making the key takes turns with the sign-out's delete of it under the
  // credential-write lock, so a key is never made twice and never made in the middle of a
  // sign-out's delete.
  auto writes = state_.lock_credential_writes();
  auto entry = state::open_credential_entry(shell_.secrets(), state::offline_key_account(install_id));
  if (!entry) return err(std::string(kKeyUnavailable));
  const platform::SecretLookup found = entry->read();
  if (found.status == platform::SecretLookup::Status::StoreFailed) return err(std::string(kKeyUnavailable));
  if (found.status == platform::SecretLookup::Status::Found) {
    if (auto key = vault::key_from_text(found.secret)) return *key;
  }
  if (example_runs(state_)) return err(std::string(kExampleRefused));
  vault::Key key{};
  if (!crypto::random_bytes(key)) ql::fatal("os rng");
  if (!entry->store(vault::key_to_text(key))) return err(std::string(kKeyUnavailable));
  return key;
}

// ---- storing

Result<fs::path> OfflineStore::temp_folder(std::string_view name) {
  auto runtime = folders_.runtime_dir();
  if (!runtime) return err(runtime.error());
  const fs::path dir = *runtime / name;
  if (auto ok = platform::ensure_private_dir(dir); !ok) return err(ok.error());
  return dir;
}

void OfflineStore::release_reservation(std::uint64_t bytes) {
  auto entries = state_.offline_entries.lock();
  reserved_ -= bytes;
}

Result<void> OfflineStore::store_checked(std::span<const std::uint8_t> plain, std::string_view source,
                                         std::string_view title, std::string_view file_name,
                                         std::uint64_t generation) {
  // Every way a file comes in (a download a page asked to keep, a file picked in the interface)
  // passes here.
  if (example_runs(state_)) return err(std::string(kExampleRefused));
  const std::uint64_t size = plain.size();
  {
    auto entries = state_.offline_entries.lock();
    if (size > kOfflineFileLimit) return err(std::string(kQuotaError));
    if (total_size(*entries) + reserved_ + size > kOfflineQuota) return err(std::string(kQuotaError));
    reserved_ += size;
  }
  struct Reservation {
    OfflineStore* store;
    std::uint64_t bytes;
    ~Reservation() {
      if (store) store->release_reservation(bytes);
    }
  } reservation{this, size};

  auto key = offline_key();
  if (!key) return err(key.error());
  const std::string id = ids::new_vault_id();
  vault::Nonce nonce{};
  if (!crypto::random_bytes(nonce)) return err(std::string(kRngError));
  auto sealed = vault::seal_container(*key, nonce, id, plain);
  if (!sealed) return err(sealed.error());

  const fs::path dir = state::offline_dir(state_.data_dir());
  if (auto ok = platform::ensure_private_dir(dir); !ok) return not_written("offline folder", ok.error());
  const fs::path bin = dir / (id + ".bin");
  if (auto written = json::write_file_atomic(bin, as_text(*sealed)); !written) {
    return not_written("offline file not saved", written.error());
  }

  Entry entry;
  entry.id = id;
  entry.file_name = ids::sanitize_file_name(file_name);
  entry.title = title.empty() ? entry.file_name : std::string(title);
  entry.mime = vault::mime_for_name(entry.file_name);
  entry.kind = vault::kind_for(entry.mime, entry.file_name);
  entry.size = size;
  entry.saved_at = shell_.clock().utc_now();
  if (auto parsed = url::parse(source)) entry.source_path = parsed->path_string();

  bool current = false;
  {
    auto entries = state_.offline_entries.lock();
    // Checked under the lock the entry goes in with, as sign-out empties the list under it; the
    // example may have begun while the file was sealed.
    current = state_.is_current_generation(generation) && !example_runs(state_);
    if (current) {
      entries->insert(entries->begin(), entry);
      reserved_ -= size;
      reservation.store = nullptr;
    }
  }
  if (!current) {
    remove_quietly(bin);
    return err(std::string(example_runs(state_) ? kExampleRefused : kSignedOut));
  }
  if (auto saved = state::write_offline_index(state_); !saved) {
    // Not on the list on disk, the file would stay uncounted and never be cleaned: the save
    // has failed, and nothing of it stays.
    state_.offline_entries.with([&id](std::vector<Entry>& entries) {
      std::erase_if(entries, [&id](const Entry& e) { return e.id == id; });
    });
    remove_quietly(bin);
    state::save_offline_index(state_);  // another save may have written the entry meanwhile
    return not_written("offline list not saved", saved.error());
  }
  return {};
}

void OfflineStore::finish_store(const Result<void>& result, std::string_view shown_title) {
  // No title: it may name a person, and the log leaves the computer with problem reports.
  if (result) {
    state::log_line("info", "offline", "file saved offline");
  } else {
    state::log_line("warn", "offline", "offline save failed: " + result.error());
  }
  if (result) {
    shell_.show_notification(state::ui_text(state_, "n_off_saved"),
                             state::ui_text(state_, "n_off_saved_body", {{"title", std::string(shown_title)}}));
  } else if (result.error() == kQuotaError) {
    shell_.show_notification(state::ui_text(state_, "n_off_full"), state::ui_text(state_, "n_off_full_body"));
  } else if (result.error() == kExampleRefused) {
    shell_.show_notification(state::ui_text(state_, "n_off_failed"), state::ui_text(state_, "off_example_native"));
  } else {
    shell_.show_notification(state::ui_text(state_, "n_off_failed"), state::ui_text(state_, "n_off_failed_body"));
  }
  state::emit_state(state_, shell_);
}

Result<void> OfflineStore::store_offline_bytes(std::span<const std::uint8_t> plain, std::string_view source,
                                               std::string_view title, std::string_view file_name,
                                               std::uint64_t generation) {
  auto result = store_checked(plain, source, title, file_name, generation);
  // The notification names the entry as the list will show it.
  const std::string shown = title.empty() ? ids::sanitize_file_name(file_name) : std::string(title);
  finish_store(result, shown);
  return result;
}

Result<void> OfflineStore::store_offline_file(const fs::path& temp_path, std::string_view source,
                                              std::string_view title, std::string_view file_name,
                                              std::uint64_t generation) {
  auto bytes = read_whole_file(temp_path, kOfflineFileLimit);
  remove_quietly(temp_path);
  if (!bytes) {
    Result<void> failed = bytes.error() == kQuotaError ? Result<void>(err(bytes.error()))
                                                        : Result<void>(not_written("download not read", bytes.error()));
    finish_store(failed, title);
    return failed;
  }
  auto result = store_offline_bytes(*bytes, source, title, file_name, generation);
  std::fill(bytes->begin(), bytes->end(), 0);
  return result;
}

// ---- start-up and end

fs::path open_copy_folder(const fs::path& runtime, std::string_view id) {
  return runtime / kOpenTempFolder / std::string(id);
}

void remove_temp_folders(const fs::path& runtime) {
  for (std::string_view name : {kOpenTempFolder, kDownloadTempFolder}) {
    std::error_code ec;
    fs::remove_all(runtime / name, ec);
  }
}

void remove_unlisted_containers(const fs::path& data_dir, const std::vector<Entry>& listed) {
  std::error_code ec;
  for (const auto& file : fs::directory_iterator(data_dir / state::offline::kFolderName, ec)) {
    const fs::path& p = file.path();
    const std::string stem = p.stem().string();
    // Only what this store names: lower-case identifiers with the container extension.
    if (p.extension() != ".bin" || !ids::is_vault_id(stem) || stem.find_first_of("ABCDEF") != std::string::npos) continue;
    const bool named = std::any_of(listed.begin(), listed.end(), [&stem](const Entry& e) { return e.id == stem; });
    if (!named) remove_quietly(p);
  }
}

// ---- reading

nlohmann::json OfflineStore::offline_list_json() {
  const auto entries = state_.offline_entries.copy();
  nlohmann::json list = nlohmann::json::array();
  for (const auto& e : entries) list.push_back(entry_json(e));
  nlohmann::json out = nlohmann::json::object();
  out["entries"] = std::move(list);
  out["quota"] = kOfflineQuota;
  out["total"] = total_size(entries);
  return out;
}

Result<std::pair<Entry, std::vector<std::uint8_t>>> OfflineStore::read_offline_file(std::string_view raw_id) {
  auto id = checked_id(raw_id);
  if (!id) return err(id.error());
  auto entry = state_.offline_entries.with([&](const std::vector<Entry>& entries) -> std::optional<Entry> {
    for (const auto& e : entries) {
      if (e.id == *id) return e;
    }
    return std::nullopt;
  });
  if (!entry) return err(std::string(kNotFound));
  // A sealed file is the plain limit plus the container's overhead; anything larger is damaged.
  auto sealed = read_whole_file(state::offline_dir(state_.data_dir()) / (*id + ".bin"),
                                kOfflineFileLimit + vault::kOverheadBytes);
  if (!sealed) return err(sealed.error() == kQuotaError ? std::string(vault::kFormatError) : std::string(kMissing));
  auto key = offline_key();
  if (!key) return err(key.error());
  auto plain = vault::open_container(*key, *id, *sealed);
  if (!plain) return err(plain.error());
  return std::make_pair(std::move(*entry), std::move(*plain));
}

Result<nlohmann::json> OfflineStore::offline_delete(std::string_view raw_id) {
  auto id = checked_id(raw_id);
  if (!id) return err(id.error());
  if (example_runs(state_)) return err(std::string(kExampleRefused));
  const auto removed = state_.offline_entries.with([&](std::vector<Entry>& entries) {
    return std::erase_if(entries, [&](const Entry& e) { return e.id == *id; });
  });
  remove_quietly(state::offline_dir(state_.data_dir()) / (*id + ".bin"));
  // The plain copy "Open in another app" made goes with the file.
  if (auto runtime = folders_.runtime_dir()) {
    std::error_code ec;
    fs::remove_all(open_copy_folder(*runtime, *id), ec);
  }
  state::save_offline_index(state_);
  state::log_line("info", "offline", removed ? "offline file deleted" : "offline delete: no such file");
  return offline_list_json();
}

Result<void> OfflineStore::offline_open_external(std::string_view id, platform::Opener& opener) {
  auto read = read_offline_file(id);
  if (!read) return err(read.error());
  auto& [entry, plain] = *read;
  auto dir = temp_folder(kOpenTempFolder);
  if (!dir) return not_written("open folder", dir.error());
  // One folder per stored file, so deleting the file can take its copy and no other.
  const fs::path own = open_copy_folder(dir->parent_path(), entry.id);
  if (auto ok = platform::ensure_private_dir(own); !ok) return not_written("open folder", ok.error());
  const fs::path copy = own / ids::sanitize_file_name(entry.file_name);
  if (auto written = json::write_file_atomic(copy, as_text(plain)); !written) {
    return not_written("copy to open not saved", written.error());
  }
  if (auto opened = opener.open_uri(file_uri(copy)); !opened) {
    state::log_line("warn", "offline", "the file could not be opened: " + opened.error());
    return err(std::string(kOpenFailed));
  }
  return {};
}

// ---- downloads

std::optional<platform::DownloadRedirect> OfflineStore::on_download_starting(const std::string& label,
                                                                              const platform::DownloadRequest& request) {
  if (!captures_downloads(label)) return std::nullopt;
  auto parsed = url::parse(request.url);
  if (!parsed) return std::nullopt;
  parsed->fragment.reset();
  std::string answered_from;
  if (auto answered = url::parse(request.response_url)) {
    answered->fragment.reset();
    answered_from = answered->href();
  }
  auto pending = take_pending_save(state_, shell_.clock(), parsed->href(), answered_from);
  if (!pending) return std::nullopt;

  const std::string file_name = request.suggested_filename.empty()
                                    ? std::string(ids::kFallbackFileName)
                                    : std::string(request.suggested_filename);
  auto dir = temp_folder(kDownloadTempFolder);
  if (!dir) return std::nullopt;
  const fs::path temp = *dir / (ids::new_vault_id() + ".part");
  // Made here, empty and private, so the webview writes into a file that is ours alone.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::nullopt;
  ::close(fd);

  const std::uint64_t generation = state_.account_generation();
  platform::DownloadRedirect redirect;
  redirect.path = temp.string();
  redirect.on_finished = [this, temp, source = request.url, title = std::move(pending->title), file_name,
                          generation](platform::DownloadOutcome outcome) {
    if (outcome == platform::DownloadOutcome::Failed) {
      remove_quietly(temp);
      shell_.show_notification(state::ui_text(state_, "n_off_failed"), state::ui_text(state_, "n_off_interrupted_body"));
      return;
    }
    const bool started = workers_.spawn([this, temp, source, title, file_name, generation] {
      (void)store_offline_file(temp, source, title, file_name, generation);
    });
    if (!started) remove_quietly(temp);
  };
  return redirect;
}

}  // namespace ql::shell
