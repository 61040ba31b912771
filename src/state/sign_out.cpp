#include "src/state/sign_out.h"

#include <string>
#include <system_error>

#include "src/state/app_state.h"
#include "src/state/credentials.h"
#include "src/state/feed_cache_file.h"
#include "src/state/history_files.h"
#include "src/state/install.h"
#include "src/state/kept_moments.h"
#include "src/state/log_writer.h"
#include "src/state/shell_services.h"
#include "src/state/snapshot.h"

namespace ql::state {

namespace {

void delete_credential(platform::Secrets& store, const std::string& account) {
  if (auto entry = open_credential_entry(store, account); entry.ok()) (void)entry->remove();
}

}  // namespace

void local_sign_out(AppState& state, ShellServices& shell, std::string_view status) {
  log_line("info", "app", "signed out: " + std::string(status));
  const std::string install_id = state.install.with([](const Install& i) { return i.install_id; });
  // Before the feed goes with its server offset: the kept moments expire in server time.
  const time::Instant now = server_now(state, shell.clock());

  // The new account generation comes first: a token rotation still in flight checks it under the
  // credential-write lock before writing the store, and the delete waits for that lock, so the
  // old account's token cannot be put back after the entry is deleted.
  start_new_account(state, std::nullopt);
  {
    auto writes = state.lock_credential_writes();
    delete_credential(shell.secrets(), device_token_account(install_id));
  }

  state.feed_cache.set(FeedCache{});
  state.devices_cache.set(std::nullopt);
  state.doubts_cache.set(std::nullopt);
  state.doubt_media_cache.set({});
  state.seen_doubts.set({});

  state.history.set({});
  save_history(state);

  state.offline_entries.set({});
  {
    std::error_code ec;
    std::filesystem::remove_all(state.data_dir() / offline::kFolderName, ec);
  }

  {
    // The offline store reads or makes its key under the same lock, never in between; no state
    // lock waits on the store meanwhile.
    auto writes = state.lock_credential_writes();
    delete_credential(shell.secrets(), offline_key_account(install_id));
  }

  // The same account signing in again must not be rung or told again for what it already
  // answered or was told; only hashes of its moments stay, and no longer than they would have
  // stayed in the memory. A ring the person never answered is kept as such: it is judged again
  // when the account is back (it rings, or is told as missed), the academy hearing "shown" of
  // it no more than once.
  keep_account_moments(state, shell.secrets(), state.scheduler.copy(), now);
  state.scheduler.set(Scheduler{});
  // The account's rings waiting for the card go with the account.
  state.waiting_rings.set({});

  state.install.with([](Install& i) {
    i.paired = false;
    i.device_name.clear();
    i.device_id.clear();
    i.academy_name.clear();
    i.paired_at.reset();
  });

  save_empty_feed_cache(state);
  save_scheduler_state(state);
  save_install(state);

  state.install.with([&](Install& i) { i.status = std::string(status); });
  save_install(state);

  ShellServices* services = &shell;
  (void)shell.post_main([services] {
    services->close_ring_window();
    // Nor is a card of the account's kept ready.
    services->prepare_ring_card(std::nullopt);
  });

  emit_state(state, shell);
}

}  // namespace ql::state
