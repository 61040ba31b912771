#pragma once
// The operating system's cryptographic random source.
#include <cstdint>
#include <span>

#include "core/result.h"

namespace ql::crypto {

// Fills `out` from getrandom(2), retrying interrupted calls and short reads. A failure is
// returned, not handled: the callers decide (identifiers stop the program).
Result<void> random_bytes(std::span<std::uint8_t> out);

}  // namespace ql::crypto
