// redact_text on a log line of 400 characters holding a home-folder path, an address with a
// query, a token and a long number — the cost every log line pays — next to a plain copy of
// the same bytes and a line with nothing to mask.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/report/redact.h"
#include "core/text/utf8.h"

namespace {

std::string pad_to_400(std::string line) {
  const std::string filler = " the poll finished and the feed was merged into the cache";
  while (ql::text::count_chars(line) < 400) line += filler;
  return std::string(ql::text::take_chars(line, 400));
}

const std::string& busy_line() {
  static const std::string line = pad_to_400(
      "feed: GET https://app.quillora.example/api/desktop/feed?cursor=8812&since=2025-03-01 "
      "failed for /home/maria/.local/state/com.quillora.desktop/logs with token "
      "qld_8f2a9c71d03b4e6a reply 5551234567 from proxy http://user:pw@10.0.0.1:3128/");
  return line;
}

const std::string& quiet_line() {
  static const std::string line = pad_to_400("app: start 0.1.7 linux x86_64");
  return line;
}

void BM_CopyLine(benchmark::State& state) {
  for (auto _ : state) {
    std::string copy = busy_line();
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * busy_line().size()));
}

void BM_RedactBusyLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ql::report::redact_text(busy_line()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * busy_line().size()));
}

void BM_RedactQuietLine(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ql::report::redact_text(quiet_line()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * quiet_line().size()));
}

// The problem report's form: the same line with names of the people the program knows.
void BM_RedactBusyLineWithNames(benchmark::State& state) {
  const std::vector<std::string> names = {"Maria Fernandes", "Omar Siddiqui", "Ayesha Khan"};
  for (auto _ : state) benchmark::DoNotOptimize(ql::report::redact_text(busy_line(), names));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * busy_line().size()));
}

}  // namespace

BENCHMARK(BM_CopyLine);
BENCHMARK(BM_RedactBusyLine);
BENCHMARK(BM_RedactQuietLine);
BENCHMARK(BM_RedactBusyLineWithNames);
