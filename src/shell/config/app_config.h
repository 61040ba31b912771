#pragma once
// The application's identity and fixed settings. The values come from config/app_config.cpp.in,
// filled in at build time with the deployment options (application host, update endpoint and
// key), so nothing is read from a file or the environment when the program runs.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace ql::shell {

// The main window's label and the page it opens on.
inline constexpr std::string_view kMainWindow = "main";
inline constexpr std::string_view kMainPageUrl = "ql-app://localhost/index.html";

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string frontend_dist;                // build input only
  std::vector<std::string> installer_icons;  // build input only
  // Content-security policy: directive name → source list. A map on purpose: the emitted
  // order is the map's and carries no meaning.
  std::map<std::string, std::string> csp;
  std::vector<std::string> capabilities;
  // {"deep-link": {"desktop": {"schemes": [...]}}, "updater": {...}}
  nlohmann::json plugins;
  // Host of the academy web application and API (build option).
  std::string app_host;
};

// Builds the configuration from the compiled-in values.
AppConfig make_app_config();
PackageInfo make_package_info();

// The URL scheme of deep links ("quillora"), and the updater's manifest address and key.
std::vector<std::string> deep_link_schemes(const AppConfig& config);
std::string update_endpoint(const AppConfig& config);
std::string update_pubkey(const AppConfig& config);

// The policy text: "<directive> <sources>" joined by "; " in map order, with `script_hashes`
// appended to script-src.
std::string csp_text(const AppConfig& config, const std::vector<std::string>& script_hashes);

}  // namespace ql::shell
