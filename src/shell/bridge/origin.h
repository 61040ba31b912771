#pragma once
#include <string_view>

namespace ql::shell {

// True only for an address on the local interface's own origin: scheme "ql-app", host
// "localhost", no user information and no port.
bool is_app_page(std::string_view address);

}  // namespace ql::shell
