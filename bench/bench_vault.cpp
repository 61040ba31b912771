// Offline file encryption: sealing and opening a 60 MiB file (the largest the store takes), and
// in the same run OpenSSL's own figure for AES-256-GCM (`openssl speed -evp aes-256-gcm` on
// 16 KiB blocks) as the reference. The container adds one key set-up and the tag per file, so
// its throughput should stay close to the reference.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/vault/vault.h"

namespace {

constexpr std::size_t kFileBytes = 62'914'560;
constexpr std::string_view kId = "0123456789abcdef0123456789abcdef";

const std::vector<std::uint8_t>& plain_file() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> v(kFileBytes);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
    return v;
  }();
  return bytes;
}

ql::vault::Key key() {
  ql::vault::Key k{};
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i + 1);
  return k;
}

void BM_Seal60MiB(benchmark::State& state) {
  const auto& plain = plain_file();
  ql::vault::Nonce nonce{};
  for (auto _ : state) {
    nonce[0]++;
    auto sealed = ql::vault::seal_container(key(), nonce, kId, plain);
    if (!sealed) state.SkipWithError("seal failed");
    benchmark::DoNotOptimize(sealed->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain.size()));
}
BENCHMARK(BM_Seal60MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Open60MiB(benchmark::State& state) {
  const auto sealed = ql::vault::seal_container(key(), ql::vault::Nonce{}, kId, plain_file()).value();
  for (auto _ : state) {
    auto plain = ql::vault::open_container(key(), kId, sealed);
    if (!plain) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(plain->data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * plain_file().size()));
}
BENCHMARK(BM_Open60MiB)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The reference: OpenSSL's speed test on this machine, now. Reported as bytes per second in
// the counter "openssl_bytes_per_second" (the "+F" line of its machine-readable output).
void BM_OpensslSpeedReference(benchmark::State& state) {
  double bytes_per_second = 0;
  for (auto _ : state) {
    FILE* pipe = ::popen("openssl speed -mr -evp aes-256-gcm -seconds 2 -bytes 16384 2>/dev/null", "r");
    if (!pipe) {
      state.SkipWithError("openssl is not available");
      return;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
      std::string l(line);
      if (l.rfind("+F:", 0) != 0) continue;
      bytes_per_second = std::strtod(l.substr(l.rfind(':') + 1).c_str(), nullptr);
    }
    ::pclose(pipe);
  }
  if (bytes_per_second <= 0) {
    state.SkipWithError("no figure from openssl speed");
    return;
  }
  state.counters["openssl_bytes_per_second"] = bytes_per_second;
  state.counters["openssl_ms_per_60MiB"] = 1000.0 * static_cast<double>(kFileBytes) / bytes_per_second;
}
BENCHMARK(BM_OpensslSpeedReference)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
