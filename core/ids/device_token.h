#pragma once
// The fixed prefix the academy server puts in front of every device token. Redaction scrubs
// any text carrying it, and the pairing, polling and credential code recognise tokens by it.
#include <string_view>

namespace ql::ids {

inline constexpr std::string_view kDeviceTokenPrefix = "qld_";

}  // namespace ql::ids
