#pragma once
// The credential-store entries of a paired installation: the device token and the offline
// store's key, each under the fixed service and an account made of a prefix and the install
// identifier. "No such entry" and "the store failed" stay distinct all the way to the caller,
// and nothing here ever falls back to keeping a secret in a file.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "src/platform/services.h"

namespace ql::state {

class AppState;
class LogWriter;

inline constexpr std::string_view kCredentialService = "Quillora Desktop";
inline constexpr std::string_view kDeviceTokenAccountPrefix = "device-token:";
inline constexpr std::string_view kOfflineKeyAccountPrefix = "offline-key:";

std::string device_token_account(std::string_view install_id);
std::string offline_key_account(std::string_view install_id);

// One credential, named by its account within a store whose service is kCredentialService.
// The store must outlive the entry.
class CredentialEntry {
 public:
  CredentialEntry(platform::Secrets& store, std::string account) : store_(&store), account_(std::move(account)) {}

  const std::string& account() const { return account_; }
  // Found with the text, NoEntry, or StoreFailed with the store's reason.
  platform::SecretLookup read() const { return store_->get(account_); }
  // Creates or replaces the credential.
  Result<void> store(std::string_view secret) const { return store_->set(account_, secret); }
  // A credential that does not exist is removed successfully.
  Result<void> remove() const { return store_->remove(account_); }

 private:
  platform::Secrets* store_;
  std::string account_;
};

// An entry handle for `account`; an empty account is refused.
Result<CredentialEntry> open_credential_entry(platform::Secrets& store, std::string_view account);
// The device-token entry of an installation, or nothing when it cannot be opened.
std::optional<CredentialEntry> device_token_entry(platform::Secrets& store, std::string_view install_id);

// True when the store accepted the token; the store's reason for a refusal is dropped.
bool store_device_token(platform::Secrets& store, std::string_view install_id, std::string_view token);

// A stored device token is usable only when it has the shape of one (ids::is_device_token).
bool is_usable_device_token(std::string_view token);

struct StoredToken {
  enum class Outcome {
    Token,        // found and usable
    NoEntry,      // the store has no such credential
    Malformed,    // found, but too short or without the device-token prefix
    StoreFailed,  // the store could not be asked (locked or absent keyring, no session bus)
  };
  Outcome outcome = Outcome::NoEntry;
  std::optional<std::string> token;  // Token only
  std::string error;                 // StoreFailed only: the store's reason, for a log line
};

StoredToken read_device_token(platform::Secrets& store, std::string_view install_id);

// Start-up and the poller's retry: when the install record is paired, reads the stored token
// into the state's device token. A missing or unusable token unpairs the record and saves
// install.json; a store that cannot be asked leaves the record paired with no token in memory
// (the poller asks the store again later) and logs a warning through `log` when one is given
// (start-up writes its own line).
// An answer that arrives after a sign-out or pairing started a new account is dropped. Nothing
// when the record is not paired: the store is not consulted.
std::optional<StoredToken> load_device_token(AppState& state, platform::Secrets& store,
                                             const LogWriter* log = nullptr);

// Local sign-out: removes the device-token and offline-key credentials; every error is ignored.
void delete_credentials(platform::Secrets& store, std::string_view install_id);

}  // namespace ql::state
