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
  // libsecret's one-call lookup answers "nothing" without an error when the item sits in a
  // locked collection and no unlock prompt can be shown, which would read as "no entry" and
  // unpair the computer. Searching the items ourselves, locked ones included, tells the two apart.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &e);
  if (!service) return {Status::StoreFailed, {}, take_error(e, "credential store unavailable")};
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service_.c_str()));
  g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(acc.c_str()));
  GList* items = secret_service_search_sync(
      service, credential_schema(), attributes,
      static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), nullptr, &e);
  g_hash_table_unref(attributes);
  if (e) {
    g_list_free_full(items, g_object_unref);
    g_object_unref(service);
    return {Status::StoreFailed, {}, take_error(e, "credential store failed")};
  }

  platform::SecretLookup out{Status::NoEntry, {}, {}};
  bool locked = false;
  bool unreadable = false;
  for (GList* it = items; it != nullptr && out.status != Status::Found; it = it->next) {
    SecretItem* item = SECRET_ITEM(it->data);
    if (secret_item_get_locked(item)) {
      locked = true;
      continue;
    }
    SecretValue* value = secret_item_get_secret(item);
    const gchar* text = value ? secret_value_get_text(value) : nullptr;
    if (text) {
      out = {Status::Found, text, {}};
    } else {
      unreadable = true;
    }
    if (value) secret_value_unref(value);
  }
  const bool any = items != nullptr;
  g_list_free_full(items, g_object_unref);

  if (out.status != Status::Found) {
    if (locked) {
      out = {Status::StoreFailed, {}, "the keyring holding the credential is locked"};
    } else if (unreadable) {
      out = {Status::StoreFailed, {}, "the credential store did not hand out the secret"};
    } else if (!any) {
      // Nothing found: only an unlocked keyring can vouch that the entry is really absent.
      SecretCollection* collection =
          secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e);
      if (e) {
        out = {Status::StoreFailed, {}, take_error(e, "credential store failed")};
      } else if (collection && secret_collection_get_locked(collection)) {
        out = {Status::StoreFailed, {}, "the keyring is locked"};
      }
      if (collection) g_object_unref(collection);
    }
  }
  g_object_unref(service);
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
