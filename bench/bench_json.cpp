// The strict reader against nlohmann::json::parse on the same ~200 KB feed-like document.
// Each benchmark reports bytes per second; the ratio of the two is the figure of interest
// (BM_StrictTree / BM_NlohmannParse, and BM_StrictRecord for the typed path).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/reader.h"
#include "core/json/record.h"

namespace bench_json {

// Describes a small feed-like document as structs and times three ways of reading one text:
// nlohmann's tree, the strict reader's tree, and the strict reader's typed parse into Doc. Each
// struct has a describe overload that ties JSON names to members; Doc holds Sessions, and a
// Session may hold a Child. The text is built once, outside the timed loops, and shared by all
// three.
struct Child {
  std::uint64_t id = 0;
  std::string first_name;
};
// The tag is unnamed because only its type matters: it picks this overload of describe. The return
// type is deduced, so the body must stand before any use.
inline auto describe(ql::json::Tag<Child>) {
  using ql::json::field;
  return ql::json::record<Child>("Child", field("id", &Child::id), field("first_name", &Child::first_name));
}

// An optional member can stay empty, as for join_path, which is null in every session. The text's
// score has no member here, so the typed parse also meets a name that is not described.
struct Session {
  std::string key;
  std::optional<std::uint64_t> class_id;
  std::optional<std::uint64_t> session_id;
  std::string title;
  std::optional<std::string> starts_at;
  std::optional<std::string> ends_at;
  std::string status;
  std::optional<std::string> teacher;
  std::optional<Child> child;
  std::optional<std::string> action;
  bool ring = false;
  std::optional<std::string> open_path;
  std::optional<std::string> join_path;
};
inline auto describe(ql::json::Tag<Session>) {
  using ql::json::field;
  return ql::json::record<Session>(
      "Session", field("key", &Session::key), field("class_id", &Session::class_id),
      field("session_id", &Session::session_id), field("title", &Session::title), field("starts_at", &Session::starts_at),
      field("ends_at", &Session::ends_at), field("status", &Session::status), field("teacher", &Session::teacher),
      field("child", &Session::child), field("action", &Session::action), field("ring", &Session::ring),
      field("open_path", &Session::open_path), field("join_path", &Session::join_path));
}

struct Doc {
  std::uint32_t v = 0;
  std::vector<Session> sessions;
};
inline auto describe(ql::json::Tag<Doc>) {
  using ql::json::field;
  return ql::json::record<Doc>("Doc", field("v", &Doc::v), field("sessions", &Doc::sessions));
}

const std::string& document() {
  static const std::string doc = [] {
    std::string s = "{\n  \"v\": 1,\n  \"extra\": {\"note\": \"skipped\", \"list\": [1, 2, 3]},\n  \"sessions\": [\n";
    // The size is tested before a session is added, so the text ends a little above 204,800 bytes,
    // and the number of sessions follows from that.
    for (int i = 0; s.size() < 200 * 1024; ++i) {
      if (i) s += ",\n";
      std::string n = std::to_string(i);
      // The title has one accent as a JSON escape and one as raw UTF-8 bytes, so both forms are
      // read. The v after \xA8 also ends the hex escape; a letter from a to f would be taken into
      // it.
      s += "    {\"key\": \"c" + n + "-20240501T0930Z\", \"class_id\": " + n + ", \"session_id\": " + std::to_string(i * 7) +
           ", \"title\": \"Physics \\u00e9l\xC3\xA8ve " + n +
           "\", \"starts_at\": \"2024-05-01T09:30:00Z\", \"ends_at\": \"2024-05-01T10:30:00Z\", \"status\": \"scheduled\", "
           "\"teacher\": \"Ms. Khan\", \"child\": {\"id\": 3, \"first_name\": \"Sara\"}, \"action\": \"join\", \"ring\": true, "
           "\"open_path\": \"/student/classes/" + n + "\", \"join_path\": null, \"score\": 1.5e2}";
    }
    s += "\n  ]\n}";
    return s;
  }();
  return doc;
}

void BM_NlohmannParse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    // This call throws on malformed text, so there is no result to check as in the strict
    // benchmarks.
    auto j = nlohmann::json::parse(doc);
    benchmark::DoNotOptimize(j);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_StrictTree(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = ql::json::parse_value(doc);
    if (!v.ok()) state.SkipWithError(v.error().c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

void BM_StrictRecord(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto d = ql::json::parse<Doc>(doc);
    if (!d.ok()) state.SkipWithError(d.error().c_str());
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * doc.size()));
}

BENCHMARK(BM_NlohmannParse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrictTree)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrictRecord)->Unit(benchmark::kMicrosecond);

}  // namespace bench_json
