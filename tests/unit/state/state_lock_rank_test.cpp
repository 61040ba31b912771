// The state's member locks that may be nested keep one order: demo history, history, install,
// feed cache. The allowed nestings pass; a reversed one stops a debug build.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include <vector>

#include "src/state/app_state.h"
#include "core/sync/fatal.h"
#include "src/state/snapshot.h"

namespace ql::state {
namespace {

TEST(StateLockOrder, AllowedNestingsPass) {
  AppState st("/nonexistent", nullptr);
  st.history.set({history::Item{}});
  {
    auto demo = st.demo_history_items.lock();
    auto hist = st.history.lock();
    auto inst = st.install.lock();
    auto cache = st.feed_cache.lock();
    cache->offset_ms = 5;
  }
  // history_items takes the demo history, then the history.
  EXPECT_EQ(history_items(st).size(), 1u);
  st.demo_history_items.set(std::vector<history::Item>{});
  EXPECT_TRUE(history_items(st).empty());
  // Unranked members are free to be taken under a ranked one.
  st.feed_cache.with([&](FeedCache&) { (void)st.settings.copy(); });
}

#ifndef NDEBUG
// Death tests run in a child process: the crash hook prints the message for the matcher.
void print_hook(std::string_view message, std::string_view) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

TEST(StateLockOrderDeathTest, ReversedNestingStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        set_crash_hook(print_hook);
        AppState st("/nonexistent", nullptr);
        auto cache = st.feed_cache.lock();
        (void)st.history.copy();
      },
      "lock order reversed");
  EXPECT_DEATH(
      {
        set_crash_hook(print_hook);
        AppState st("/nonexistent", nullptr);
        st.install.with([&](Install&) { (void)st.demo_history_items.copy(); });
      },
      "lock order reversed");
  EXPECT_DEATH(
      {
        set_crash_hook(print_hook);
        AppState st("/nonexistent", nullptr);
        auto hist = st.history.lock();
        (void)history_items(st);
      },
      "lock order reversed");
}
#endif

}  // namespace
}  // namespace ql::state
