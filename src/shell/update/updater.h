#pragma once
// The updater: asks the download server's manifest for a newer version, downloads the package
// and verifies its minisign signature against the compiled-in key, and installs a verified
// package beside the running version.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "core/update/minisign.h"
#include "src/shell/tray/records.h"
#include "src/shell/update/update_package.h"

namespace ql::shell {

struct UpdaterConfig {
  std::string endpoint;         // the manifest's address (https; http only on the loopback host)
  std::string pubkey;           // base64 of the minisign public key file
  std::string current_version;  // only a strictly newer version is offered
  std::filesystem::path install_root;
  RunningProgram running;  // recorded at install as the version to fall back to
  std::optional<std::string> ca_pem;  // roots to trust instead of the compiled-in ones (tests)
  std::chrono::milliseconds timeout{std::chrono::minutes(5)};
};

inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;
inline constexpr std::size_t kMaxPackageBytes = 256 * 1024 * 1024;

class Updater {
 public:
  virtual ~Updater() = default;
  // The newer version the manifest offers, or nothing (also when that version was installed
  // before and given up because it could not start).
  virtual Result<std::optional<UpdateHandle>> check() = 0;
  // The package, only once its signature holds and names the manifest's version.
  virtual Result<std::vector<std::uint8_t>> download(const UpdateHandle& update) = 0;
  // Verifies the bytes again, then unpacks and switches to them; the new program's path.
  virtual Result<std::filesystem::path> install(const UpdateHandle& update, std::span<const std::uint8_t> bytes) = 0;
};

// The signature (the .minisig text) holds for the bytes under the key, and its trusted comment
// names exactly `version`.
Result<void> verify_package(std::span<const std::uint8_t> bytes, const std::string& signature,
                            const update::MinisignKey& key, const std::string& version);

// Fails when the key or the endpoint is not usable.
Result<std::shared_ptr<Updater>> build_updater(const UpdaterConfig& config);

}  // namespace ql::shell
