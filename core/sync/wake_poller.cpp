#include "core/sync/wake_poller.h"

#include <cerrno>
#include <ctime>

namespace ql {

WakePoller::WakePoller() {
  pthread_condattr_t attr;
  pthread_condattr_init(&attr);
  pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
  pthread_cond_init(&cv_, &attr);
  pthread_condattr_destroy(&attr);
}

WakePoller::~WakePoller() { pthread_cond_destroy(&cv_); }

void WakePoller::signal() {
  std::lock_guard lock(mu_);
  permit_ = true;
  pthread_cond_broadcast(&cv_);
}

bool WakePoller::wait_for(std::chrono::nanoseconds timeout, std::stop_token stop) {
  // Keep the deadline arithmetic far from overflow for "forever"-like timeouts.
  constexpr auto kLongest = std::chrono::hours(24 * 365 * 100);
  if (timeout > kLongest) timeout = kLongest;
  if (timeout < std::chrono::nanoseconds::zero()) timeout = std::chrono::nanoseconds::zero();
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  deadline.tv_sec += static_cast<time_t>(seconds.count());
  deadline.tv_nsec += static_cast<long>((timeout - seconds).count());
  if (deadline.tv_nsec >= 1'000'000'000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1'000'000'000L;
  }

  // Made before the lock is taken: a stop already requested runs it at once, in this thread.
  std::stop_callback on_stop(stop, [this] {
    std::lock_guard lock(mu_);
    pthread_cond_broadcast(&cv_);
  });
  std::unique_lock lock(mu_);  // released before on_stop goes, which waits for a running callback
  while (!permit_ && !stop.stop_requested()) {
    if (pthread_cond_timedwait(&cv_, mu_.native_handle(), &deadline) == ETIMEDOUT) break;
  }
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
