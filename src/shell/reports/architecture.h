#pragma once
// The processor architecture this build runs on, as the log's start line and reports name it.
#include <string_view>

namespace ql::shell {

#if defined(__x86_64__)
inline constexpr std::string_view kArchitecture = "x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kArchitecture = "aarch64";
#else
inline constexpr std::string_view kArchitecture = "unknown";
#endif

}  // namespace ql::shell
