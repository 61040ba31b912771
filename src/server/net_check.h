#pragma once
// The pre-class connection check: three timed HEAD requests to the academy's application host.
// Needs no pairing and behaves the same in demo mode; failures are part of the result.
#include <cstdint>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time/clock.h"
#include "src/server/http_client.h"

namespace ql::server {

inline constexpr int kNetCheckAttempts = 3;

// "good" under 250 ms, "fair" under 700 ms, "weak" from 700 ms.
std::string_view net_quality(std::uint64_t median_ms);

// {"latencyMs": the sample at index n / 2 of the sorted samples, "quality"}; with no samples
// {"latencyMs": null, "quality": "offline"}.
nlohmann::json net_check_result(std::vector<std::uint64_t> samples_ms);

// Blocking: up to three times the client's request time-out when nothing answers.
nlohmann::json net_check(const HttpClient& client, const time::Clock& clock);

}  // namespace ql::server
