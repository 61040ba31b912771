#include "core/sync/wake_poller.h"

namespace ql {

void WakePoller::signal() {
  {
    std::lock_guard lock(mu_);
    permit_ = true;
  }
  cv_.notify_all();
}

bool WakePoller::wait_for(std::chrono::nanoseconds timeout, std::stop_token stop) {
  // Keep the deadline arithmetic far from overflow for "forever"-like timeouts.
  constexpr auto kLongest = std::chrono::hours(24 * 365 * 100);
  if (timeout > kLongest) timeout = kLongest;
  if (timeout < std::chrono::nanoseconds::zero()) timeout = std::chrono::nanoseconds::zero();
  const auto deadline = std::chrono::steady_clock::now() + timeout;

  std::unique_lock lock(mu_);
  cv_.wait_until(lock, stop, deadline, [this] { return permit_; });
  if (!permit_) return false;
  permit_ = false;
  return true;
}

bool WakePoller::clear() {
  std::lock_guard lock(mu_);
  const bool had = permit_;
  permit_ = false;
  return had;
}

}  // namespace ql
