#pragma once
// A value and the mutex that guards it, so the value cannot be reached without the lock.
// Convention: take one Locked at a time, copy out what you need, release, then do I/O.
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>

namespace ql {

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
    Guard(std::mutex& mu, U& value) : lock_(mu), value_(&value) {}
    std::unique_lock<std::mutex> lock_;
    U* value_;
  };

  Locked() = default;
  explicit Locked(T value) : value_(std::move(value)) {}
  template <class... Args>
  explicit Locked(std::in_place_t, Args&&... args) : value_(std::forward<Args>(args)...) {}

  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

  Guard<T> lock() { return Guard<T>(mu_, value_); }
  Guard<const T> lock() const { return Guard<const T>(mu_, value_); }

  // Runs fn(value) under the lock and returns its result.
  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard guard(mu_);
    return std::invoke(std::forward<F>(fn), value_);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard guard(mu_);
    return std::invoke(std::forward<F>(fn), std::as_const(value_));
  }

  T copy() const {
    std::lock_guard guard(mu_);
    return value_;
  }

  void set(T value) {
    std::lock_guard guard(mu_);
    value_ = std::move(value);
  }

  // Replaces the value and returns the previous one.
  T exchange(T value) {
    std::lock_guard guard(mu_);
    std::swap(value_, value);
    return value;
  }

 private:
  mutable std::mutex mu_;
  T value_{};
};

}  // namespace ql
