#pragma once
// The local interface's files, compiled into the program, and the rule that serves them on the
// local origin.
#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "src/platform/types.h"
#include "src/shell/config/app_config.h"

namespace ql::shell {

// One file of the interface as the build embedded it; `path` begins with "/".
struct EmbeddedAsset {
  std::string_view path;
  const unsigned char* data;
  std::size_t size;
};

// The table the build generated from ui/ (defined in the generated source).
std::span<const EmbeddedAsset> embedded_assets();
// One file of that table by its path, or nullopt.
std::optional<std::string_view> embedded_asset(std::string_view path);

class AssetTable {
 public:
  // `global_hashes`: policy sources ("'sha256-…'") of the scripts the framework adds to every
  // local page; kept sorted. `page_hashes`: each page's own inline scripts.
  AssetTable(std::span<const EmbeddedAsset> assets, std::vector<std::string> global_hashes,
             std::map<std::string, std::vector<std::string>, std::less<>> page_hashes);

  std::optional<std::string_view> get(std::string_view path) const;
  std::span<const EmbeddedAsset> entries() const { return assets_; }
  // The global hashes followed by the page's own.
  std::vector<std::string> script_hashes(std::string_view page_path) const;

 private:
  std::span<const EmbeddedAsset> assets_;
  std::unordered_map<std::string_view, std::string_view> index_;
  std::vector<std::string> global_hashes_;
  std::map<std::string, std::vector<std::string>, std::less<>> page_hashes_;
};

// "'sha256-" + base64(SHA-256(script)) + "'".
std::string script_hash_source(std::string_view script);

// The table of this build, with the hashes of the given framework scripts.
AssetTable make_asset_table(const std::vector<std::string>& framework_scripts);

// Content type by the path's extension.
std::string content_type_for(std::string_view path);

// Which stored path answers a request: the path itself, then + ".html", then + "/index.html",
// then "/index.html". Empty when even the main page is missing.
std::optional<std::string> resolve_asset_path(const AssetTable& table, std::string_view request_path);

// The local origin's answer to one request. HTML carries the policy with the page's hashes.
platform::AssetResponse serve_asset(const AssetTable& table, const AppConfig& config, std::string_view request_path);

}  // namespace ql::shell
