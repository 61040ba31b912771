#pragma once
// The credential store on the freedesktop Secret Service (gnome-keyring, KWallet) through
// libsecret. Items carry two attributes, `service` and `account`; lookups match on both, so the
// same names always find the same item. A locked or missing keyring, or no session bus, is a
// store failure, never "no entry", and there is no fallback to a file.
#include <string>
#include <string_view>

#include "src/platform/services.h"
#include "src/state/credentials.h"

namespace ql::state {

class SecretServiceStore final : public platform::Secrets {
 public:
  explicit SecretServiceStore(std::string service = std::string(kCredentialService));

  platform::SecretLookup get(std::string_view account) override;
  Result<void> set(std::string_view account, std::string_view secret) override;
  Result<void> remove(std::string_view account) override;

 private:
  std::string service_;
};

}  // namespace ql::state
