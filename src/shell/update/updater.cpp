/*
 * Turns a configured manifest address into offers of newer versions, and an offer into an
 * installed one. build_updater rejects unusable settings and hands out the updater; check then
 * yields a handle whose address, signature and version the later download and install calls work
 * from. No result is kept between calls, so the caller carries the handle and the bytes from step
 * to step. Both download and install run verify_package, which ties the bytes to the key and to
 * the version offered.
 */
#include "src/shell/update/updater.h"

#include "core/text/utf8.h"
#include "core/update/manifest.h"
#include "core/update/semver.h"
#include "core/url/url.h"
#include "src/server/http_client.h"
#include "src/shell/update/update_package.h"

namespace ql::shell {

namespace {

// One GET of an absolute address, the body limited.
Result<std::string> fetch(const UpdaterConfig& config, const std::string& address, std::size_t max_bytes) {
  // The address is split in two: the origin sets up the client, while path and query go into the
  // request.
  auto parsed = url::parse(address);
  if (!parsed) return err("not an address: " + address);
  server::HttpClientOptions options;
  options.base_address = parsed->origin();
  options.request_timeout = config.timeout;
  options.ca_pem = config.ca_pem;
  auto client = server::HttpClient::create(std::move(options));
  if (!client) return std::move(client).take_error();
  server::Request request(server::Method::Get, parsed->path_string() + parsed->search());
  request.max_body_bytes = max_bytes;
  // A redirect must not lead where the first address could not: every hop meets the same rule.
  request.redirect_check = [](std::string_view hop) { return update::is_allowed_update_address(hop); };
  const server::HttpResult r = (*client)->send(request);
  if (!r.ok()) return err(r.detail.empty() ? std::string("the request failed") : r.detail);
  // Other success codes are refused too, so a 206 with part of a body is not taken for a whole
  // package.
  if (r.response.status != 200) return err("the server answered " + std::to_string(r.response.status));
  return r.response.body;
}

class HttpUpdater final : public Updater {
 public:
  HttpUpdater(UpdaterConfig config, update::MinisignKey key) : config_(std::move(config)), key_(key) {}

  Result<std::optional<UpdateHandle>> check() override {
    auto body = fetch(config_, config_.endpoint, kMaxManifestBytes);
    if (!body) return std::move(body).take_error();
    auto manifest = update::parse_manifest(*body);
    if (!manifest) return std::move(manifest).take_error();
    // An equal or older version is a success with nothing in it, not an error, so callers must
    // test both the result and the optional.
    if (!update::is_newer_version(manifest->version, config_.current_version)) return std::optional<UpdateHandle>();
    // Without this a version that keeps failing to start would be offered again at each check,
    // since the manifest still names it.
    if (read_start_record(config_.install_root, manifest->version).given_up()) return std::optional<UpdateHandle>();
    UpdateHandle h;
    h.version = manifest->version;
    h.notes = manifest->notes;
    h.url = manifest->url;
    h.signature = manifest->signature;
    return std::optional<UpdateHandle>(std::move(h));
  }

  Result<std::vector<std::uint8_t>> download(const UpdateHandle& update) override {
    auto body = fetch(config_, update.url, kMaxPackageBytes);
    if (!body) return std::move(body).take_error();
    // The body arrives as a string and is copied, so for a moment memory holds the package twice.
    std::vector<std::uint8_t> bytes(body->begin(), body->end());
    if (auto ok = verify_package(bytes, update.signature, key_, update.version); !ok) {
      return err(ok.error());
    }
    return bytes;
  }

  Result<std::filesystem::path> install(const UpdateHandle& update, std::span<const std::uint8_t> bytes) override {
    // The bytes come from the caller and may have changed or been mixed up since download, so the
    // earlier check is not relied on.
    if (auto ok = verify_package(bytes, update.signature, key_, update.version); !ok) {
      return err(ok.error());
    }
    return install_package(bytes, config_.install_root, update.version, config_.running);
  }

 private:
  UpdaterConfig config_;
  update::MinisignKey key_;
};

}  // namespace

Result<void> verify_package(std::span<const std::uint8_t> bytes, const std::string& signature,
                            const update::MinisignKey& key, const std::string& version) {
  // The trusted comment is read only from what a successful signature check returns, so the order
  // matters. With a package signed for 1.2.0 and a manifest that says 1.3.0, the signature holds
  // but the names differ and the package is refused.
  auto trusted = update::verify_minisign(bytes, signature, key);
  if (!trusted) return std::move(trusted).take_error();
  auto named = update::trusted_comment_version(*trusted);
  if (!named) return std::move(named).take_error();
  if (*named != version) return err("the signature was made for version " + text::decode_lossy(*named));
  return {};
}

Result<std::shared_ptr<Updater>> build_updater(const UpdaterConfig& config) {
  auto key = update::parse_minisign_key_file_base64(config.pubkey);
  if (!key) return err("the update key is not usable: " + key.error());
  // Checked once here for the manifest address; redirects from it are checked hop by hop in fetch.
  if (!update::is_allowed_update_address(config.endpoint)) return err("the update address is not secure");
  if (config.install_root.empty()) return err("no folder to install updates into");
  return std::shared_ptr<Updater>(std::make_shared<HttpUpdater>(config, *key));
}

}  // namespace ql::shell
