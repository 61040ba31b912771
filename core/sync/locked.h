#pragma once
// A value and the mutex that guards it, so the value cannot be reached without the lock.
// Convention: take one Locked at a time, copy out what you need, release, then do I/O.
//
// Where nesting is allowed, the locks involved carry a rank: a ranked lock may only be taken
// while the thread holds ranked locks of lower rank. Debug builds check this on every
// acquisition and stop the program on a reversed nesting; release builds carry no check.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>

#include "core/sync/fatal.h"

namespace ql {

// 0: not part of any allowed nesting (never checked). Higher ranks are taken later.
struct LockRank {
  std::uint8_t value = 0;
};

namespace detail {

#ifndef NDEBUG
inline constexpr bool kCheckLockRanks = true;
#else
inline constexpr bool kCheckLockRanks = false;
#endif

// The ranked locks this thread holds, in the order taken (nesting is shallow).
struct HeldRanks {
  std::uint8_t ranks[8] = {};
  int count = 0;
};
inline thread_local HeldRanks held_ranks;

inline void enter_rank(LockRank rank) {
  if (!kCheckLockRanks || rank.value == 0) return;
  HeldRanks& held = held_ranks;
  for (int i = 0; i < held.count; ++i) {
    if (held.ranks[i] >= rank.value) {
      fatal("lock order reversed: rank " + std::to_string(rank.value) + " taken while holding rank " +
            std::to_string(held.ranks[i]));
    }
  }
  if (held.count == static_cast<int>(sizeof(held.ranks))) fatal("lock nesting too deep");
  held.ranks[held.count++] = rank.value;
}

inline void leave_rank(LockRank rank) {
  if (!kCheckLockRanks || rank.value == 0) return;
  HeldRanks& held = held_ranks;
  for (int i = held.count - 1; i >= 0; --i) {
    if (held.ranks[i] == rank.value) {
      for (int j = i; j + 1 < held.count; ++j) held.ranks[j] = held.ranks[j + 1];
      --held.count;
      return;
    }
  }
}

// Holds one rank on this thread for its lifetime; a moved-from hold releases nothing.
class RankHold {
 public:
  explicit RankHold(LockRank rank) : rank_(rank) { enter_rank(rank_); }
  RankHold(RankHold&& other) noexcept : rank_(std::exchange(other.rank_, LockRank{})) {}
  RankHold& operator=(RankHold&&) = delete;
  RankHold(const RankHold&) = delete;
  ~RankHold() { leave_rank(rank_); }

 private:
  LockRank rank_;
};

}  // namespace detail

template <class T>
class Locked {
 public:
  // Access for as long as the guard lives.
  template <class U>
  class Guard {
   public:
    U& operator*() const { return *value_; }
    U* operator->() const { return value_; }
    U& get() const { return *value_; }

   private:
    friend class Locked;
    Guard(std::mutex& mu, U& value, LockRank rank) : rank_(rank), lock_(mu), value_(&value) {}
    // Checked before the mutex is taken, released after it is let go.
    detail::RankHold rank_;
    std::unique_lock<std::mutex> lock_;
    U* value_;
  };

  Locked() = default;
  explicit Locked(LockRank rank) : rank_(rank) {}
  explicit Locked(T value) : value_(std::move(value)) {}
  template <class... Args>
  explicit Locked(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  Guard<T> lock() { return Guard<T>(mu_, value_, rank_); }
  Guard<const T> lock() const { return Guard<const T>(mu_, value_, rank_); }

  // Runs fn(value) under the lock and returns its result.
  template <class F>
  decltype(auto) with(F&& fn) {
    detail::RankHold hold(rank_);
    std::lock_guard guard(mu_);
    return std::invoke(std::forward<F>(fn), value_);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    detail::RankHold hold(rank_);
    std::lock_guard guard(mu_);
    return std::invoke(std::forward<F>(fn), std::as_const(value_));
  }

  T copy() const {
    detail::RankHold hold(rank_);
    std::lock_guard guard(mu_);
    return value_;
  }

  void set(T value) {
    detail::RankHold hold(rank_);
    std::lock_guard guard(mu_);
    value_ = std::move(value);
  }

  // Replaces the value and returns the previous one.
  T exchange(T value) {
    detail::RankHold hold(rank_);
    std::lock_guard guard(mu_);
    std::swap(value_, value);
    return value;
  }

 private:
  mutable std::mutex mu_;
  T value_{};
  LockRank rank_{};
};

}  // namespace ql
