// Feed parse of a 200-session answer against a plain nlohmann parse of the same bytes. The
// side-by-side case times both in one run and reports their ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/feed/feed.h"

namespace {

// Builds a feed text from the session index alone, with nothing random, and times two parsers on
// it. The text is made once, on first use and ahead of the timed loops, and the benchmarks share
// it, so they all read the same bytes. Two benchmarks time one parser each through the library's
// loop; the third alternates the parsers and reads the clock itself.
std::string session_json(int i) {
  // Twenty sessions fall on a day and the hours repeat after ten, so i = 199 starts on the 19th at
  // 17:00. From i = 420 the day would be 31, which November lacks.
  const int day = 10 + i / 20;
  const int hour = 8 + i % 10;
  char when[64];
  std::snprintf(when, sizeof when, "2026-11-%02dT%02d:00:00Z", day, hour);
  char until[64];
  std::snprintf(until, sizeof until, "2026-11-%02dT%02d:45:00Z", day, hour);
  std::string s = "{\"key\": \"c" + std::to_string(100 + i % 17) + "-" + when + "\", \"class_id\": " +
                  std::to_string(100 + i % 17) + ", \"session_id\": " + std::to_string(90000 + i) +
                  ", \"title\": \"Tajweed and Qur\\u0027an recitation, level " + std::to_string(i % 5) +
                  "\", \"starts_at\": \"" + when + "\", \"ends_at\": \"" + until + "\", \"status\": \"" +
                  (i % 7 == 0 ? "live" : "scheduled") + "\", \"teacher\": \"Ustadha Amina Farooq\", ";
  if (i % 3 == 0) s += "\"child\": {\"id\": " + std::to_string(40 + i % 2) + ", \"first_name\": \"Zara\"}, ";
  s += "\"action\": \"join\", \"ring\": " + std::string(i % 2 ? "true" : "false") +
       ", \"open_path\": \"/student/classes/" + std::to_string(100 + i % 17) +
       "\", \"join_path\": \"/student/live-class?session=" + std::to_string(90000 + i) + "\"}";
  return s;
}

std::string make_feed(int sessions) {
  std::string f = R"({"v": 1, "server_time": "2026-11-10T07:59:58.250Z",
  "academy": {"id": 12, "name": "Nur Academy", "tz": "Asia/Karachi"},
  "user": {"id": 501, "role": "student", "display_name": "Sana Iqbal"},
  "next_poll_seconds": 60, "rotate": false, "min_version": "0.1.0",
  "sessions": [)";
  for (int i = 0; i < sessions; ++i) {
    if (i) f += ",\n";
    f += session_json(i);
  }
  f += R"(],
  "alerts": [{"id": "a-1", "type": "announcement", "severity": "info", "title": "Eid holidays",
              "body": "Classes resume on Monday.", "created_at": "2026-11-09T10:00:00Z", "open_path": "/alerts/1"}],
  "call": null, "fee_status": {"state": "paid", "pay_on_web_path": "/fees"}, "cursor": "eyJ0IjoxNzk0MzEyMDAwfQ",
  "features": {"in_app_calls": true, "doubts": true, "devices_api": true, "emergency": true,
               "attendance_marks": true, "schedule_days_max": 14},
  "doubts": {"open": 2, "answered_unseen": 1, "latest_at": "2026-11-09T08:00:00Z"}})";
  return f;
}

const std::string& feed_200() {
  static const std::string text = make_feed(200);
  return text;
}

void BM_parse_feed(benchmark::State& state) {
  const std::string& text = feed_200();
  for (auto _ : state) {
    auto f = ql::feed::parse_feed(text);
    // A failed parse ends the run with its error, so the time of a failure is not reported.
    if (!f.ok()) state.SkipWithError(f.error().c_str());
    benchmark::DoNotOptimize(f);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_nlohmann_parse(benchmark::State& state) {
  const std::string& text = feed_200();
  for (auto _ : state) {
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Each iteration parses the bytes once each way; the counters give both times per parse and
// parse_feed's time as a multiple of nlohmann's.
void BM_side_by_side(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& text = feed_200();
  Clock::duration ours{}, theirs{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    auto f = ql::feed::parse_feed(text);
    benchmark::DoNotOptimize(f);
    // One reading ends the first span and starts the second. f and j are destroyed after t2, so
    // freeing them is in neither span, whereas the two single-parser benchmarks count it.
    auto t1 = Clock::now();
    auto j = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(j);
    auto t2 = Clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  // The counters are reported as set, so the totals are divided by the iterations here. 300 us
  // against 200 us gives a ratio of 1.5: above 1, parse_feed is the slower.
  const double n = static_cast<double>(state.iterations());
  const double ours_us = std::chrono::duration<double, std::micro>(ours).count() / n;
  const double theirs_us = std::chrono::duration<double, std::micro>(theirs).count() / n;
  state.counters["parse_feed_us"] = ours_us;
  state.counters["nlohmann_us"] = theirs_us;
  state.counters["ratio"] = theirs_us > 0 ? ours_us / theirs_us : 0;
  state.counters["bytes"] = static_cast<double>(text.size());
}

}  // namespace

BENCHMARK(BM_parse_feed)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_nlohmann_parse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_side_by_side)->Unit(benchmark::kMicrosecond);
