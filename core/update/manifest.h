#pragma once
// The release manifest the download server publishes:
//   {"version", "notes", "pub_date", "platforms": {"linux-x86_64": {"url", "signature"}}}
// where `signature` is the base64 of the package's .minisig text.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace ql::update {

inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct Manifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;
  std::string url;
  std::string signature;  // the .minisig text, decoded from base64
};

// Strict JSON; the version must be a semantic version, the package address an https address
// (http only on the loopback host, where the test server lives), and this platform present.
Result<Manifest> parse_manifest(std::string_view bytes, std::string_view platform = kPlatformKey);

// https, or http to 127.0.0.1 / localhost / [::1].
bool is_allowed_update_address(std::string_view address);

}  // namespace ql::update
