/*
 * Reads single settings out of the compiled-in configuration and builds the policy text that goes
 * with local HTML pages.
 */
#include "src/shell/config/app_config.h"

namespace ql::shell {

std::vector<std::string> deep_link_schemes(const AppConfig& config) {
  std::vector<std::string> out;
  // The configuration is const, so operator[] inserts nothing for a missing key: all three keys
  // must exist.
  const auto& schemes = config.plugins["deep-link"]["desktop"]["schemes"];
  for (const auto& s : schemes) out.push_back(s.get<std::string>());
  return out;
}

std::string update_endpoint(const AppConfig& config) {
  return config.plugins["updater"]["endpoints"].at(0).get<std::string>();
}

std::string update_pubkey(const AppConfig& config) { return config.plugins["updater"]["pubkey"].get<std::string>(); }

std::string csp_text(const AppConfig& config, const std::vector<std::string>& script_hashes) {
  std::string out;
  for (const auto& [directive, sources] : config.csp) {
    if (!out.empty()) out += "; ";
    out += directive;
    out += ' ';
    out += sources;
    // Hashes are added only here; a policy without script-src drops them.
    if (directive == "script-src") {
      for (const auto& h : script_hashes) {
        out += ' ';
        out += h;
      }
    }
  }
  return out;
}

}  // namespace ql::shell
