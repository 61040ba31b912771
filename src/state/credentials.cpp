#include "src/state/credentials.h"

#include <utility>

#include "core/ids/device_token.h"
#include "src/state/app_state.h"
#include "src/state/install.h"
#include "src/state/log_writer.h"

namespace ql::state {

std::string device_token_account(std::string_view install_id) {
  return std::string(kDeviceTokenAccountPrefix) + std::string(install_id);
}

std::string offline_key_account(std::string_view install_id) {
  return std::string(kOfflineKeyAccountPrefix) + std::string(install_id);
}

Result<CredentialEntry> open_credential_entry(platform::Secrets& store, std::string_view account) {
  if (account.empty()) return err("a credential needs an account name");
  return CredentialEntry(store, std::string(account));
}

std::optional<CredentialEntry> device_token_entry(platform::Secrets& store, std::string_view install_id) {
  auto entry = open_credential_entry(store, device_token_account(install_id));
  if (!entry) return std::nullopt;
  return std::move(entry).value();
}

bool store_device_token(platform::Secrets& store, std::string_view install_id, std::string_view token) {
  auto entry = device_token_entry(store, install_id);
  if (!entry) return false;
  return entry->store(token).ok();
}

bool is_usable_device_token(std::string_view token) {
  return ids::is_device_token(token);
}

StoredToken read_device_token(platform::Secrets& store, std::string_view install_id) {
  StoredToken out;
  auto entry = device_token_entry(store, install_id);
  if (!entry) {
    out.outcome = StoredToken::Outcome::StoreFailed;
    out.error = "the credential entry could not be opened";
    return out;
  }
  auto found = entry->read();
  switch (found.status) {
    case platform::SecretLookup::Status::NoEntry: out.outcome = StoredToken::Outcome::NoEntry; break;
    case platform::SecretLookup::Status::StoreFailed:
      out.outcome = StoredToken::Outcome::StoreFailed;
      out.error = std::move(found.error);
      break;
    case platform::SecretLookup::Status::Found:
      if (is_usable_device_token(found.secret)) {
        out.outcome = StoredToken::Outcome::Token;
        out.token = std::move(found.secret);
      } else {
        out.outcome = StoredToken::Outcome::Malformed;
      }
      break;
  }
  return out;
}

std::optional<StoredToken> load_device_token(AppState& state, platform::Secrets& store, const LogWriter* log) {
  std::string install_id;
  {
    auto install = state.install.lock();
    if (!install->paired) return std::nullopt;
    install_id = install->install_id;
  }
  // The store is asked with no state lock held (it may wait on D-Bus or an unlock prompt); a
  // sign-out or pairing meanwhile starts a new account, and this answer then belongs to the old
  // one: it must neither put the old token back nor unpair the new pairing.
  const std::uint64_t generation = state.account_generation();
  StoredToken read = read_device_token(store, install_id);
  if (read.outcome == StoredToken::Outcome::StoreFailed && log != nullptr) {
    log->log_line("warn", "app", "credential store unavailable, the device stays paired: " + read.error);
  }
  {
    auto held = state.device_token.lock();
    if (!state.is_current_generation(generation)) return read;
    *held = read.token;
  }
  if (read.outcome == StoredToken::Outcome::NoEntry || read.outcome == StoredToken::Outcome::Malformed) {
    bool unpaired = false;
    state.install.with([&](Install& install) {
      // Pairing starts its generation before it marks the record paired, so a current
      // generation here means no pairing has written the record since the read.
      if (!state.is_current_generation(generation) || !install.paired) return;
      install.paired = false;
      unpaired = true;
    });
    if (unpaired) save_install(state);
  }
  return read;
}

void delete_credentials(platform::Secrets& store, std::string_view install_id) {
  if (auto token = device_token_entry(store, install_id)) (void)token->remove();
  if (auto key = open_credential_entry(store, offline_key_account(install_id))) (void)key->remove();
}

}  // namespace ql::state
