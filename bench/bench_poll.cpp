// One whole poll cycle (request, parse, alert merge, feed cache save, history merge and save,
// state snapshot) for a 200-session feed from the fake academy server on loopback, next to
// the bare request of the same answer and a cycle answered 304.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "src/server/api.h"
#include "src/server/http_client.h"
#include "src/server/poller.h"
#include "src/state/app_state.h"
#include "src/state/log_writer.h"
#include "tests/integration/fake_server/fake_server.h"
#include "tests/unit/state/fake_shell_services.h"

namespace {

std::string session_json(int i) {
  char when[32];
  char until[32];
  std::snprintf(when, sizeof when, "2026-11-%02dT%02d:00:00Z", 10 + i / 20, 8 + i % 10);
  std::snprintf(until, sizeof until, "2026-11-%02dT%02d:45:00Z", 10 + i / 20, 8 + i % 10);
  const std::string cls = std::to_string(100 + i % 17);
  const std::string key = std::string("c") + cls + "-202611" + std::string(when).substr(8, 2) + "T" +
                          std::string(when).substr(11, 2) + "00Z";
  return R"({"key":")" + key + R"(","class_id":)" + cls + R"(,"session_id":)" + std::to_string(90000 + i) +
         R"(,"title":"Tajweed level )" + std::to_string(i % 5) + R"(","starts_at":")" + when +
         R"(","ends_at":")" + until + R"(","status":")" + (i % 7 == 0 ? "live" : "scheduled") +
         R"(","teacher":"Ustadha Amina Farooq","action":"join","ring":true,"open_path":"/student/classes/)" + cls +
         R"("})";
}

std::string feed_200() {
  std::string f = R"({"v":1,"server_time":"2026-11-10T07:59:58.250Z","academy":{"id":12,"name":"Nur Academy"},)"
                  R"("user":{"id":501,"role":"student"},"next_poll_seconds":60,"sessions":[)";
  for (int i = 0; i < 200; ++i) f += (i ? "," : "") + session_json(i);
  f += R"(],"alerts":[{"id":"a-1","type":"announcement","title":"Eid holidays"}],"cursor":"eyJ0Ijox"})";
  return f;
}

struct Rig {
  ql::fake::FakeAcademyServer server;
  std::filesystem::path dir;
  ql::state::testing::FakeShellServices shell;
  ql::report::LogFolderCell no_log;  // never set: the cycle writes no log file
  ql::state::LogWriter log{no_log, shell.fake_clock};
  std::unique_ptr<ql::state::AppState> state;
  std::unique_ptr<ql::server::FeedPoller> poller;

  Rig() {
    char tmpl[] = "/tmp/ql-bench-poll-XXXXXX";
    dir = ::mkdtemp(tmpl) ? tmpl : "/tmp";
    ql::server::HttpClientOptions options;
    options.base_address = server.base_address();
    auto client = ql::server::HttpClient::create(options);
    state = std::make_unique<ql::state::AppState>(dir, *client);
    state->device_token.set(std::string("qld_bench"));
    state->install.with([](ql::state::Install& i) { i.install_id = "lin-bench-poll"; });
    server.add_token("qld_bench");
    server.set_feed(feed_200());
    shell.fake_clock.set_utc(ql::time::Instant::from_unix(1794297600));  // 2026-11-10T08:00:00Z
    poller = std::make_unique<ql::server::FeedPoller>(*state, shell, log,
                                                      [] { return std::optional<std::uint32_t>(0); });
  }
  ~Rig() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

void BM_poll_cycle_new_feed(benchmark::State& st) {
  Rig rig;
  for (auto _ : st) {
    rig.state->feed_cache.with([](ql::state::FeedCache& c) { c.etag.reset(); });  // answer 200, not 304
    benchmark::DoNotOptimize(rig.poller->run_cycle());
    rig.shell.events.clear();
  }
  if (!rig.state->feed_cache.copy().feed) st.SkipWithError("feed not accepted");
}

void BM_poll_cycle_not_modified(benchmark::State& st) {
  Rig rig;
  rig.poller->run_cycle();
  for (auto _ : st) {
    benchmark::DoNotOptimize(rig.poller->run_cycle());
    rig.shell.events.clear();
  }
}

// The reference: the same request and answer bytes, nothing done with them.
void BM_request_only(benchmark::State& st) {
  Rig rig;
  for (auto _ : st) {
    auto sent = rig.state->client()->send(ql::server::api_request(ql::server::Method::Get, "/desktop/v1", "qld_bench"));
    if (sent.response.status != 200) st.SkipWithError("no feed");
    benchmark::DoNotOptimize(sent);
  }
}

}  // namespace

BENCHMARK(BM_request_only)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_poll_cycle_new_feed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_poll_cycle_not_modified)->Unit(benchmark::kMicrosecond);
