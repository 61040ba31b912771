/*
 * Looks up the embedded interface files by path and builds the local origin's responses from them.
 * A request path is first resolved to a stored path, and the bytes, the content type and the
 * policy's script hashes are then all chosen by that stored path. The table holds views into the
 * embedded data and copies no file until a response is built.
 */
#include "src/shell/config/assets.h"

#include <algorithm>
#include <array>

#include <openssl/evp.h>
#include <openssl/sha.h>

namespace ql::shell {

AssetTable::AssetTable(std::span<const EmbeddedAsset> assets, std::vector<std::string> global_hashes,
                       std::map<std::string, std::vector<std::string>, std::less<>> page_hashes)
    : assets_(assets), global_hashes_(std::move(global_hashes)), page_hashes_(std::move(page_hashes)) {
  // Sorting makes the policy text independent of the order in which the scripts were given.
  std::sort(global_hashes_.begin(), global_hashes_.end());
  index_.reserve(assets_.size());
  for (const auto& a : assets_) {
    // Key and value both point into the embedded data, which must outlive the table. If a path
    // occurs twice, emplace keeps the first.
    index_.emplace(a.path, std::string_view(reinterpret_cast<const char*>(a.data), a.size));
  }
}

std::optional<std::string_view> embedded_asset(std::string_view path) {
  // A linear scan that needs no AssetTable; like the index, it returns the first match.
  for (const EmbeddedAsset& a : embedded_assets()) {
    if (a.path == path) return std::string_view(reinterpret_cast<const char*>(a.data), a.size);
  }
  return std::nullopt;
}

std::optional<std::string_view> AssetTable::get(std::string_view path) const {
  auto it = index_.find(path);
  if (it == index_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> AssetTable::script_hashes(std::string_view page_path) const {
  std::vector<std::string> out = global_hashes_;
  auto it = page_hashes_.find(page_path);
  // A page without an entry gets the global hashes alone.
  if (it != page_hashes_.end()) out.insert(out.end(), it->second.begin(), it->second.end());
  return out;
}

std::string script_hash_source(std::string_view script) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(script.data()), script.size(), digest.data());
  // Base64 turns each started group of 3 bytes into 4 characters: 32 digest bytes give 4 * 11 =
  // 44, plus one for the terminating NUL that EVP_EncodeBlock writes.
  std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> b64{};
  // The returned length, 44, leaves out the NUL, so the string below does not contain it.
  const int n = EVP_EncodeBlock(b64.data(), digest.data(), static_cast<int>(digest.size()));
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64.data()), static_cast<std::size_t>(n)) + "'";
}

AssetTable make_asset_table(const std::vector<std::string>& framework_scripts) {
  std::vector<std::string> hashes;
  hashes.reserve(framework_scripts.size());
  for (const auto& s : framework_scripts) hashes.push_back(script_hash_source(s));
  // Neither page has an inline script of its own.
  std::map<std::string, std::vector<std::string>, std::less<>> pages{{"/index.html", {}}, {"/ring.html", {}}};
  return AssetTable(embedded_assets(), std::move(hashes), std::move(pages));
}

std::string content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".wav", "audio/wav"},
      {".flac", "audio/flac"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".webp", "image/webp"},
      {".jpg", "image/jpeg"},
  }};
  // Only the last path segment is searched for a dot: "/v1.2/readme" has no extension and falls
  // through to the default type.
  const auto slash = path.rfind('/');
  const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext(name.substr(dot));
    // Lowercases ASCII letters only, whatever the locale, so ".PNG" matches ".png".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) {
      return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    });
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return std::string(type);
    }
  }
  return "application/octet-stream";
}

std::optional<std::string> resolve_asset_path(const AssetTable& table, std::string_view request_path) {
  std::string candidates[] = {
      std::string(request_path),
      std::string(request_path) + ".html",
      std::string(request_path) + "/index.html",
      "/index.html",
  };
  // The first hit wins: "/ring" is answered by "/ring.html", while an unknown "/x.png" ends at
  // "/index.html".
  for (auto& c : candidates) {
    if (table.get(c)) return std::move(c);
  }
  return std::nullopt;
}

platform::AssetResponse serve_asset(const AssetTable& table, const AppConfig& config, std::string_view request_path) {
  platform::AssetResponse r;
  auto path = resolve_asset_path(table, request_path);
  if (!path) {
    // Only possible in a build without interface files.
    r.content_type = "text/plain";
    return r;
  }
  r.bytes = std::string(*table.get(*path));
  // Typed by the stored path, not the requested one: when "/x.png" falls back to the main page, it
  // is sent as HTML and with that page's policy.
  r.content_type = content_type_for(*path);
  if (r.content_type == "text/html") r.csp = csp_text(config, table.script_hashes(*path));
  return r;
}

}  // namespace ql::shell
