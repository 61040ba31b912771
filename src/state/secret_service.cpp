#include "src/state/secret_service.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <utility>

namespace ql::state {

namespace {

// Matched on the attributes alone: the schema name is not part of an item's identity.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "com.quillora.desktop.Credential";
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

std::string take_error(GError* e, const char* fallback) {
  std::string out = (e && e->message) ? e->message : fallback;
  if (e) g_error_free(e);
  return out;
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::string service) : service_(std::move(service)) {}

platform::SecretLookup SecretServiceStore::get(std::string_view account) {
  using Status = platform::SecretLookup::Status;
  const std::string acc(account);
  GError* e = nullptr;
  gchar* secret = secret_password_lookup_sync(credential_schema(), nullptr, &e, "service", service_.c_str(),
                                              "account", acc.c_str(), nullptr);
  if (e) {
    if (secret) secret_password_free(secret);
    return {Status::StoreFailed, {}, take_error(e, "credential store failed")};
  }
  if (!secret) return {Status::NoEntry, {}, {}};
  platform::SecretLookup out{Status::Found, secret, {}};
  secret_password_free(secret);  // clears the library's copy before freeing it
  return out;
}

Result<void> SecretServiceStore::set(std::string_view account, std::string_view secret) {
  const std::string acc(account);
  std::string value(secret);
  const std::string label = service_ + " " + acc;
  GError* e = nullptr;
  gboolean ok = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                           value.c_str(), nullptr, &e, "service", service_.c_str(), "account",
                                           acc.c_str(), nullptr);
  std::fill(value.begin(), value.end(), '\0');
  if (!ok || e) return err(take_error(e, "credential store refused the secret"));
  return {};
}

Result<void> SecretServiceStore::remove(std::string_view account) {
  const std::string acc(account);
  GError* e = nullptr;
  // FALSE without an error means there was nothing to remove, which is success here.
  (void)secret_password_clear_sync(credential_schema(), nullptr, &e, "service", service_.c_str(), "account",
                                   acc.c_str(), nullptr);
  if (e) return err(take_error(e, "credential store failed"));
  return {};
}

}  // namespace ql::state
