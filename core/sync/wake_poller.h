#pragma once
// A sleep that a wake-up signal can cut short. Signals collapse into one permit: any number
// of signals before or during a wait end exactly one wait, and a signal given while nobody
// waits ends the next wait at once.
#include <pthread.h>

#include <chrono>
#include <mutex>
#include <stop_token>

namespace ql {

class WakePoller {
 public:
  WakePoller();
  ~WakePoller();
  WakePoller(const WakePoller&) = delete;
  WakePoller& operator=(const WakePoller&) = delete;

  void signal();

  // Waits until a signal's permit is available (consumes it and returns true), the time
  // runs out or `stop` is requested (returns false, unless a permit was available too).
  bool wait_for(std::chrono::nanoseconds timeout, std::stop_token stop = {});

  // Drops a pending permit without waiting; returns whether there was one.
  bool clear();

 private:
  std::mutex mu_;
  // A condition on the monotonic clock, waited on with pthread_cond_timedwait: the standard
  // library's steady-clock waits go through pthread_cond_clockwait, which a clock tool that
  // shifts the clocks (faketime) does not translate, and under it a timed wait never ended.
  pthread_cond_t cv_;
  bool permit_ = false;
};

}  // namespace ql
