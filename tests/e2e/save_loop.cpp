// The save side of the kill -9 fault run (tests/e2e/faults.sh), on the program's own state code:
//   quillora_save_loop <data folder> <feed file> <cycles>   saves every data file <cycles> times,
//                                                           printing the cycle number after each
//   quillora_save_loop --check <data folder>                reads every data file back with the
//                                                           program's strict readers; exit 1 and
//                                                           a line per file that does not read
// Each cycle changes every file (settings, install record, feed cache with its history merge,
// scheduler memory, offline index), so a kill at any moment lands inside some write.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/feed/feed.h"
#include "core/history/history.h"
#include "core/json/reader.h"
#include "core/time/clock.h"
#include "core/time/instant.h"
#include "src/state/app_state.h"
#include "src/state/feed_cache_file.h"
#include "src/state/history_files.h"
#include "src/state/install.h"
#include "src/state/offline_index.h"
#include "src/state/settings.h"

namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

template <class R>
bool reads(const char* name, const R& result) {
  if (result.ok()) return true;
  std::printf("%s does not read: %s\n", name, result.error().c_str());
  return false;
}

int check(const std::filesystem::path& data) {
  bool ok = true;
  const auto file = [&](const char* name) -> std::optional<std::string> {
    if (!std::filesystem::exists(data / name)) return std::nullopt;
    return read_text(data / name);
  };
  if (auto t = file("settings.json")) ok = reads("settings.json", ql::state::settings_from_text(*t)) && ok;
  if (auto t = file("install.json")) ok = reads("install.json", ql::json::parse_value(*t)) && ok;
  if (auto t = file("feed-cache.json")) ok = reads("feed-cache.json", ql::state::read_feed_cache(*t)) && ok;
  if (auto t = file("history.json")) ok = reads("history.json", ql::state::read_history_items(*t)) && ok;
  if (auto t = file("scheduler.json")) ok = reads("scheduler.json", ql::state::read_scheduler_state(*t)) && ok;
  if (auto t = file("offline/index.json")) ok = reads("offline/index.json", ql::state::index_from_text(*t)) && ok;
  return ok ? 0 : 1;
}

int loop(const std::filesystem::path& data, const std::filesystem::path& feed_file, long cycles) {
  auto parsed = ql::feed::parse_feed(read_text(feed_file));
  if (!parsed.ok()) {
    std::fprintf(stderr, "feed: %s\n", parsed.error().c_str());
    return 2;
  }
  std::filesystem::create_directories(data / "offline");
  ql::state::AppState state(data, nullptr);
  state.install.exchange(ql::state::load_install(data).install);
  const ql::time::SystemClock clock;
  for (long cycle = 1; cycle <= cycles; ++cycle) {
    ql::feed::Feed feed = *parsed;
    // Every cycle a different day, so every file's bytes change.
    for (auto& s : feed.sessions) {
      s.title = "Class " + std::to_string(cycle) + " " + s.title;
      if (s.starts_at) s.starts_at = ql::time::add_seconds(*s.starts_at, cycle * 86400);
      if (s.ends_at) s.ends_at = ql::time::add_seconds(*s.ends_at, cycle * 86400);
    }
    state.settings.with([&](ql::state::Settings& s) {
      s.ring_volume = static_cast<std::uint8_t>(cycle % 101);
      s.theme = cycle % 2 ? "dark" : "light";
    });
    ql::state::save_settings_file(state);
    state.install.with([&](ql::state::Install& i) {
      i.paired = true;
      i.academy_name = "Academy " + std::to_string(cycle);
    });
    ql::state::save_install(state);
    state.feed_cache.with([&](ql::state::FeedCache& c) {
      c.feed = feed;
      c.last_sync = clock.utc_now();
      c.offset_ms = cycle;
    });
    ql::state::save_feed_cache(state);
    state.history.with([&](std::vector<ql::history::Item>& items) {
      (void)ql::history::merge_feed_into_history(items, feed, clock.utc_now());
    });
    ql::state::save_history(state);
    state.scheduler.with([&](ql::state::Scheduler& s) {
      s.fired["cycle-" + std::to_string(cycle)] = cycle;
      s.alerts_primed = true;
    });
    ql::state::save_scheduler_state(state);
    state.offline_entries.with([&](std::vector<ql::state::offline::Entry>& entries) {
      char id[33];
      std::snprintf(id, sizeof id, "%032lx", cycle);
      entries.insert(entries.begin(), ql::state::offline::Entry{id, "Notes " + std::to_string(cycle), "notes.pdf",
                                                         "application/pdf", 1000, clock.utc_now(), "/class-notes/1", "pdf"});
      if (entries.size() > 50) entries.resize(50);
    });
    ql::state::save_offline_index(state);
    std::printf("%ld\n", cycle);
    std::fflush(stdout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--check") return check(argv[2]);
  if (argc == 4) return loop(argv[1], argv[2], std::atol(argv[3]));
  std::fprintf(stderr, "usage: quillora_save_loop <data folder> <feed file> <cycles> | --check <data folder>\n");
  return 2;
}
