// The cost of a durable state-file save: write_file_atomic (temporary file flushed, renamed,
// folder flushed) beside the same replacement without the two flushes, for a settings-sized and
// a feed-cache-sized file. The files go to a folder under the current directory (or
// QL_BENCH_DIR): /tmp is often a RAM file system, where a flush costs nothing.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/json/file.h"

namespace {

namespace fs = std::filesystem;

fs::path bench_dir() {
  static const fs::path dir = [] {
    const char* env = std::getenv("QL_BENCH_DIR");
    fs::path d = (env != nullptr && *env != '\0' ? fs::path(env) : fs::current_path()) / "ql-bench-saves";
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

// The replacement without flushes: what a crash survives, a power loss may not.
void replace_unflushed(const fs::path& target, const std::string& bytes) {
  const fs::path tmp = ql::json::tmp_path_for(target);
  const int fd = ::open(tmp.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) std::abort();
  if (::write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) std::abort();
  ::close(fd);
  if (::rename(tmp.c_str(), target.c_str()) != 0) std::abort();
}

void BM_SaveDurable(benchmark::State& state) {
  const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
  const fs::path target = bench_dir() / "durable.json";
  for (auto _ : state) {
    if (!ql::json::write_file_atomic(target, bytes).ok()) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_SaveUnflushed(benchmark::State& state) {
  const std::string bytes(static_cast<std::size_t>(state.range(0)), 'x');
  const fs::path target = bench_dir() / "unflushed.json";
  for (auto _ : state) replace_unflushed(target, bytes);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// settings.json is about 1 KiB; a feed cache with a 200-session day about 150 KiB.
BENCHMARK(BM_SaveDurable)->Arg(1024)->Arg(150 * 1024)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SaveUnflushed)->Arg(1024)->Arg(150 * 1024)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
