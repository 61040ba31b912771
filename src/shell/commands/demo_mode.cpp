#include "src/shell/commands/demo_mode.h"

#include <array>
#include <utility>

#include "core/feed/feed_rebase.h"
#include "core/history/history.h"
#include "core/json/reader.h"
#include "src/state/feed_cache_file.h"
#include "src/state/feed_records.h"
#include "src/state/log_writer.h"
#include "src/state/settings.h"

namespace ql::shell {

namespace {
constexpr std::array<std::string_view, 5> kDemoRoles = {"hr", "admin", "parent", "teacher", "student"};
}

bool is_demo_role(std::string_view role) {
  for (std::string_view r : kDemoRoles) {
    if (r == role) return true;
  }
  return false;
}

std::optional<std::string_view> example_feed_text(const AssetTable& assets, std::string_view role) {
  if (!is_demo_role(role)) return std::nullopt;
  return assets.get("/fixtures/" + std::string(role) + ".json");
}

Result<void> enter_demo_mode(state::AppState& state, const AssetTable& assets, std::string_view role,
                             const time::Clock& clock) {
  auto text = example_feed_text(assets, role);
  if (!text) return err("no example feed for " + std::string(role));
  auto tree = json::parse_value(*text);
  if (!tree) return std::move(tree).take_error();
  feed::rebase_feed_times(*tree, clock.utc_now());
  auto feed = state::feed_from_value(std::move(tree).value());
  if (!feed) return std::move(feed).take_error();

  // The person's settings go aside before the role is set: from then on the example's
  // choices live only in memory.
  state::keep_settings_outside_demo(state);
  // A new example starts from the person's own "Start at login"; a change of role keeps its switch.
  state.demo_role.with([&](std::optional<std::string>& current) {
    if (!current) state.example_autostart.set(std::nullopt);
    current = std::string(role);
  });
  state.demo_history_items.set(history::demo_history(*feed, clock.utc_now()));
  state.demo_doubts.set({});
  const time::Instant synced = clock.utc_now();
  state.feed_cache.with([&](state::FeedCache& cache) {
    cache.feed = std::move(feed).value();
    cache.last_sync = synced;
    cache.offset_ms = 0;
  });
  state::log_line("info", "app", "demo mode on: " + std::string(role));
  // The scheduler sleeps until its next moment: it learns at once that the feed changed hands.
  state.wake_scheduler.signal();
  return {};
}

bool leave_demo_mode(state::AppState& state) {
  state.demo_history_items.set(std::nullopt);
  state.demo_doubts.set({});
  // The person's own settings come back before the role goes, so no save meets the example's.
  (void)state::restore_settings_after_demo(state);
  // The real account's cache comes back as it was saved; nothing saved it during demo mode.
  // The role goes in the same lock period, so no save can meet the example feed without it.
  bool was_demo = false;
  {
    auto cache = state.feed_cache.lock();
    was_demo = state.demo_role.exchange(std::nullopt).has_value();
    if (was_demo) *cache = state::load_feed_cache(state.data_dir());
  }
  if (was_demo) {
    state::log_line("info", "app", "demo mode off");
    state.wake_scheduler.signal();
  }
  return was_demo;
}

}  // namespace ql::shell
