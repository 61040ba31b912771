// The save side of the kill -9 fault run (tests/e2e/faults.sh), on the program's own state code:
//   quillora_save_loop <data folder> <feed file> <cycles> [--die-at <n> <seed>]
//       saves every data file <cycles> times, printing the cycle number after each. With
//       --die-at the program kills itself (SIGKILL) at its n-th write or rename in the data
//       folder: a write first puts a random part of its bytes on the file, a rename happens or
//       not (by the seed) — so every such run dies inside a save, at a known step.
//   quillora_save_loop --check <data folder>
//       every data file must exist and read with the program's strict reader; exit 1 and a
//       line per file that is missing or does not read
// Each cycle changes every file (settings, install record, feed cache with its history merge,
// scheduler memory, offline index), so a kill at any moment lands inside some write.
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/feed/feed.h"
#include "core/history/history.h"
#include "core/json/reader.h"
#include "core/json/record.h"
#include "core/time/clock.h"
#include "core/time/instant.h"
#include "src/state/app_state.h"
#include "src/state/feed_cache_file.h"
#include "src/state/history_files.h"
#include "src/state/install.h"
#include "src/state/offline_index.h"
#include "src/state/settings.h"

// ---- the kill from inside a save
//
// write() and rename() of this program pass through here (the state code calls them through
// the C library), so a run can die at an exact step of a save rather than wherever a timer
// from outside happens to land.
namespace die {
std::string folder;          // the data folder, canonical; empty: never die
long at = 0;                 // the step to die at (1 = the first write or rename in the folder)
long steps = 0;
std::mt19937_64 dice;

bool in_folder(const char* path) { return !folder.empty() && std::string_view(path).starts_with(folder); }

bool fd_in_folder(int fd) {
  if (folder.empty() || fd <= 2) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[PATH_MAX] = {0};
  const ssize_t n = ::readlink(link, path, sizeof path - 1);
  return n > 0 && in_folder(path);
}

[[noreturn]] void now() {
  ::raise(SIGKILL);
  std::abort();
}
}  // namespace die

extern "C" ssize_t write(int fd, const void* data, size_t count) {
  if (die::fd_in_folder(fd) && ++die::steps == die::at) {
    // A random part of the bytes reaches the file, then the power goes.
    const size_t part = count == 0 ? 0 : static_cast<size_t>(die::dice() % count);
    (void)::syscall(SYS_write, fd, data, part);
    die::now();
  }
  return static_cast<ssize_t>(::syscall(SYS_write, fd, data, count));
}

extern "C" int rename(const char* from, const char* to) {
  std::error_code ec;
  const std::string absolute = std::filesystem::weakly_canonical(to, ec).string();
  if (!ec && die::in_folder(absolute.c_str()) && ++die::steps == die::at) {
    if (die::dice() % 2 == 0) die::now();  // before the new name is in place
    (void)::syscall(SYS_rename, from, to);
    die::now();  // after it, before anything else
  }
  return static_cast<int>(::syscall(SYS_rename, from, to));
}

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
  // A file that is missing is as broken as one that does not read: the first cycle wrote all.
  const auto file = [&](const char* name) -> std::optional<std::string> {
    if (!std::filesystem::exists(data / name)) {
      std::printf("%s is missing\n", name);
      ok = false;
      return std::nullopt;
    }
    return read_text(data / name);
  };
  if (auto t = file("settings.json")) ok = reads("settings.json", ql::state::settings_from_text(*t)) && ok;
  if (auto t = file("install.json")) {
    auto install = ql::json::parse<ql::state::Install>(*t);
    ok = reads("install.json", install) && ok;
    if (install.ok() && (!ql::state::is_valid_install_id(install->install_id) || !install->paired)) {
      std::printf("install.json does not hold the record written: id \"%s\", paired %d\n",
                  install->install_id.c_str(), install->paired ? 1 : 0);
      ok = false;
    }
  }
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
  if (argc == 7 && std::string(argv[4]) == "--die-at") {
    std::filesystem::create_directories(argv[1]);
    die::folder = std::filesystem::canonical(argv[1]).string() + "/";
    die::at = std::atol(argv[5]);
    die::dice.seed(std::strtoull(argv[6], nullptr, 10));
  }
  if (argc == 4 || argc == 7) return loop(argv[1], argv[2], std::atol(argv[3]));
  std::fprintf(stderr,
               "usage: quillora_save_loop <data folder> <feed file> <cycles> [--die-at <n> <seed>] | --check <data folder>\n");
  return 2;
}
