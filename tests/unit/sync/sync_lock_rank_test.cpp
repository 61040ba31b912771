// Ranked locks: nesting in rank order passes, a reversed or repeated nesting stops the program
// in debug builds, unranked locks are never checked.
#include <gtest/gtest.h>

#include <cstdio>
#include <string_view>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/sync/locked.h"

namespace ql {
namespace {

struct Ranked {
  Locked<int> a{LockRank{1}};
  Locked<int> b{LockRank{2}};
  Locked<int> c{LockRank{3}};
  Locked<int> plain_1;
  Locked<int> plain_2;
};

TEST(LockRank, NestingInRankOrderPasses) {
  Ranked r;
  {
    auto ga = r.a.lock();
    auto gb = r.b.lock();
    r.c.with([](int& v) { v = 3; });
    *gb = 2;
  }
  // Skipping a rank is fine, and every rank is free again afterwards.
  r.a.with([&](int&) { r.c.set(4); });
  r.c.with([&](int&) {
    auto gp = r.plain_1.lock();
    r.plain_2.set(1);
  });
  EXPECT_EQ(r.c.copy(), 4);
  auto gc = r.c.lock();  // nothing left held from above
  EXPECT_EQ(*gc, 4);
}

TEST(LockRank, AMovedGuardReleasesItsRankOnce) {
  Ranked r;
  {
    std::optional<Locked<int>::Guard<int>> held;
    held.emplace(r.b.lock());
    auto moved = std::move(*held);
    held.reset();  // the moved-from guard gives nothing back
    r.c.set(1);    // rank 2 is still held, 3 after it is allowed
  }
  // Both gone: rank 1 can be taken and then rank 2 inside it.
  r.a.with([&](int&) { r.b.set(2); });
  EXPECT_EQ(r.b.copy(), 2);
}

TEST(LockRank, RanksArePerThread) {
  Ranked r;
  {
    // This thread's rank 3 does not stop another thread taking 1, then 2.
    auto gc = r.c.lock();
    std::thread other([&] { r.a.with([&](int&) { r.b.set(1); }); });
    other.join();
  }
  EXPECT_EQ(r.b.copy(), 1);
}

#ifndef NDEBUG
// Death tests run in a child process: the crash hook prints the message for the matcher.
void print_hook(std::string_view message, std::string_view) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

TEST(LockRankDeathTest, ReversedNestingStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* what;
    void (*run)(Ranked&);
  };
  const Case cases[] = {
      {"higher then lower", [](Ranked& r) { r.c.with([&](int&) { r.a.set(1); }); }},
      {"guard then lower", [](Ranked& r) {
         auto g = r.b.lock();
         (void)r.a.copy();
       }},
      {"same rank twice", [](Ranked& r) { r.b.with([&](int&) { (void)r.b.copy(); }); }},
      {"lower under a higher held by the outer scope", [](Ranked& r) {
         auto g = r.c.lock();
         r.b.with([](int&) {});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(
        {
          set_crash_hook(print_hook);
          Ranked r;
          c.run(r);
        },
        "lock order reversed");
  }
}
#endif

}  // namespace
}  // namespace ql
