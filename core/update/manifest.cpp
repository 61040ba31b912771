/*
 * Reads a release manifest into a record for one platform. `parse_manifest` checks step by step
 * and returns at the first failure, so a caller gets either a record with all required members or
 * one error, never a half-filled record. The package address must pass `is_allowed_update_address`
 * before it is stored.
 */
#include "core/update/manifest.h"

#include "core/crypto/base64.h"
#include "core/json/reader.h"
#include "core/update/semver.h"
#include "core/url/url.h"

namespace ql::update {

namespace {

Result<std::string> text_member(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v || !v->is_string()) return err("the manifest has no text `" + std::string(key) + "`");
  return v->as_string();
}

// A missing member and one of another type both give nothing, so unusable notes do not reject a
// release.
std::optional<std::string> optional_text(const json::Value& object, std::string_view key) {
  const json::Value* v = object.find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

}  // namespace

// An address that does not parse is refused. The compared schemes keep their colon, as
// `protocol()` returns it.
bool is_allowed_update_address(std::string_view address) {
  auto parsed = url::parse(address);
  if (!parsed) return false;
  const std::string scheme = parsed->protocol();
  if (scheme == "https:") return true;
  if (scheme != "http:") return false;
  return url::is_loopback_host(*parsed);
}

Result<Manifest> parse_manifest(std::string_view bytes, std::string_view platform) {
  auto root = json::parse_value(bytes);
  if (!root) return err("the manifest is not valid JSON: " + root.error());
  if (!root->is_object()) return err("the manifest is not an object");
  Manifest m;
  auto version = text_member(*root, "version");
  if (!version) return std::move(version).take_error();
  m.version = *version;
  if (!parse_semver(m.version)) return err("the manifest's version is not a version: " + m.version);
  m.notes = optional_text(*root, "notes");
  // Kept as text and not parsed, so an odd date does not fail the manifest.
  m.pub_date = optional_text(*root, "pub_date");
  const json::Value* platforms = root->find("platforms");
  if (!platforms || !platforms->is_object()) return err("the manifest has no platforms");
  const json::Value* entry = platforms->find(platform);
  // Only the requested platform's entry is examined; errors in the others go unnoticed.
  if (!entry || !entry->is_object()) return err("the manifest has no package for " + std::string(platform));
  auto address = text_member(*entry, "url");
  if (!address) return std::move(address).take_error();
  if (!is_allowed_update_address(*address)) return err("the package address is not secure");
  m.url = *address;
  auto signature = text_member(*entry, "signature");
  if (!signature) return std::move(signature).take_error();
  // The member holds base64 around the signature text; `m.signature` receives the decoded text.
  auto decoded = crypto::base64_decode(*signature);
  if (!decoded) return err("the package signature is not valid base64");
  m.signature.assign(decoded->begin(), decoded->end());
  return m;
}

}  // namespace ql::update
