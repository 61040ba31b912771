// The state snapshot for a 200-session feed and 600 history items: building it from the state
// members, serialising it, and both, as every poll cycle and state-changing command does. The
// insights alone show how much of the build the history figures take.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time/clock.h"
#include "core/time/rfc3339.h"
#include "src/platform/headless/headless_app.h"
#include "src/state/app_state.h"
#include "src/state/insights.h"
#include "src/state/shell_services.h"
#include "src/state/snapshot.h"
#include "tests/unit/state/fake_shell_services.h"

namespace {

using ql::time::Instant;

Instant at(const std::string& text) { return *ql::time::parse_rfc3339(text); }

// The tests' recording shell, with its clock set to the benchmark's "now".
struct BenchShell : ql::state::testing::FakeShellServices {
  explicit BenchShell(Instant now) { fake_clock.set_utc(now); }
};

std::string when(int day, int hour) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "2026-11-%02dT%02d:00:00Z", day, hour);
  return buf;
}

ql::feed::Feed feed_200() {
  ql::feed::Feed f;
  f.v = 1;
  f.server_time = at("2026-11-10T07:59:58.250Z");
  f.academy = {12, "Nur Academy", "Asia/Karachi"};
  f.user = {501, "parent", "Sana Iqbal"};
  f.next_poll_seconds = 60;
  for (int i = 0; i < 200; ++i) {
    ql::feed::Session s;
    s.key = "c" + std::to_string(100 + i % 17) + "-" + std::to_string(i);
    s.class_id = 100 + i % 17;
    s.session_id = 90000 + i;
    s.title = "Tajweed and Qur'an recitation, level " + std::to_string(i % 5);
    s.starts_at = at(when(10 + i / 20, 8 + i % 10));
    s.ends_at = ql::time::add_seconds(*s.starts_at, 2700);
    s.status = i % 7 == 0 ? "live" : "scheduled";
    s.teacher = "Ustadha Amina Farooq";
    if (i % 3 == 0) s.child = ql::feed::Child{40u + i % 2, "Zara"};
    s.action = "join";
    s.ring = i % 2 != 0;
    s.open_path = "/student/classes/" + std::to_string(100 + i % 17);
    f.sessions.push_back(std::move(s));
  }
  f.features = {true, true, true, true, true, 14};
  f.doubts = ql::feed::DoubtCounts{2, 1, at("2026-11-09T08:00:00Z")};
  return f;
}

std::vector<ql::history::Item> history_600() {
  std::vector<ql::history::Item> items;
  for (int i = 0; i < 600; ++i) {
    ql::history::Item it;
    it.key = "c" + std::to_string(100 + i % 17) + "-h" + std::to_string(i);
    it.class_id = 100 + i % 17;
    it.title = "Class " + std::to_string(i % 23);
    it.teacher = "Ustadh Bilal";
    if (i % 2 == 0) {
      it.child_id = 40 + i % 4;
      it.child_name = "Child " + std::to_string(i % 4);
    }
    // Spread over the 120 days before now, oldest first.
    it.starts_at = ql::time::add_seconds(at("2026-11-10T08:00:00Z"), -static_cast<std::int64_t>(600 - i) * 17'280);
    it.ends_at = ql::time::add_seconds(*it.starts_at, 2700);
    it.status = i % 29 == 0 ? "cancelled" : "ended";
    if (i % 3 != 0) it.joined_at = it.starts_at;
    if (i % 5 == 0) it.server_status = "late";
    items.push_back(std::move(it));
  }
  return items;
}

struct Fixture {
  ql::state::AppState state{"/nonexistent", nullptr};
  BenchShell shell{at("2026-11-10T08:00:00Z")};
  Fixture() {
    state.feed_cache.with([](ql::state::FeedCache& c) {
      c.feed = feed_200();
      c.last_sync = at("2026-11-10T08:00:00Z");
      c.offset_ms = -1250;
    });
    state.history.set(history_600());
    state.install.with([](ql::state::Install& i) {
      i.paired = true;
      i.device_name = "Linux PC (desk)";
    });
    state.device_token.set("qld_token");
  }
};

Fixture& fixture() {
  static Fixture* f = new Fixture();
  return *f;
}

void BM_build_snapshot(benchmark::State& st) {
  Fixture& f = fixture();
  for (auto _ : st) benchmark::DoNotOptimize(ql::state::build_state_snapshot(f.state, f.shell));
}
BENCHMARK(BM_build_snapshot)->Unit(benchmark::kMicrosecond);

void BM_serialise_snapshot(benchmark::State& st) {
  Fixture& f = fixture();
  const nlohmann::json snap = ql::state::build_state_snapshot(f.state, f.shell);
  std::size_t bytes = 0;
  for (auto _ : st) {
    std::string text = snap.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  st.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_serialise_snapshot)->Unit(benchmark::kMicrosecond);

void BM_build_and_serialise_snapshot(benchmark::State& st) {
  Fixture& f = fixture();
  for (auto _ : st) {
    std::string text = ql::state::build_state_snapshot(f.state, f.shell)
                           .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(BM_build_and_serialise_snapshot)->Unit(benchmark::kMicrosecond);

void BM_insights_600(benchmark::State& st) {
  Fixture& f = fixture();
  for (auto _ : st) benchmark::DoNotOptimize(ql::state::build_insights(f.state, f.shell.clock()));
}
BENCHMARK(BM_insights_600)->Unit(benchmark::kMicrosecond);

}  // namespace
