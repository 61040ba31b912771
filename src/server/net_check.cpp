#include "src/server/net_check.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace ql::server {

std::string_view net_quality(std::uint64_t median_ms) {
  if (median_ms < 250) return "good";
  if (median_ms < 700) return "fair";
  return "weak";
}

nlohmann::json net_check_result(std::vector<std::uint64_t> samples_ms) {
  if (samples_ms.empty()) return {{"latencyMs", nullptr}, {"quality", "offline"}};
  std::sort(samples_ms.begin(), samples_ms.end());
  const std::uint64_t median = samples_ms[samples_ms.size() / 2];
  return {{"latencyMs", median}, {"quality", std::string(net_quality(median))}};
}

nlohmann::json net_check(const HttpClient& client, const time::Clock& clock) {
  std::vector<std::uint64_t> samples;
  for (int attempt = 0; attempt < kNetCheckAttempts; ++attempt) {
    const auto started = clock.monotonic();
    // Only what the client adds to every request: the check must not depend on pairing. An
    // answer from wherever a redirect leads says nothing of the way to the academy: the same
    // origin rule as every academy call.
    Request head(Method::Head, "/favicon.ico");
    head.redirects = Redirects::SameOrigin;
    const HttpResult result = client.send(head);
    const auto elapsed = clock.monotonic() - started;
    if (!result.ok()) continue;
    const long status = result.response.status;
    if (status < 200 || status > 399) continue;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    samples.push_back(ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
  }
  return net_check_result(std::move(samples));
}

}  // namespace ql::server
