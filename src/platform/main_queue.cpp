#include "src/platform/main_queue.h"

#include <utility>

namespace ql::platform {

MainQueue::MainQueue(std::function<void()> wake) : wake_(std::move(wake)) {}

MainQueue::~MainQueue() { close(); }

bool MainQueue::push(std::function<void()> job) {
  bool was_empty = false;
  bool accepted = false;
  {
    std::lock_guard lock(mu_);
    if (!closed_) {
      was_empty = jobs_.empty();
      jobs_.push_back(std::move(job));
      accepted = true;
    }
  }
  if (!accepted) {
    job = nullptr;  // a refused job dies here, outside the lock
    return false;
  }
  if (was_empty && wake_) wake_();
  return true;
}

std::size_t MainQueue::drain() {
  std::size_t ran = 0;
  for (;;) {
    std::function<void()> job;
    {
      std::lock_guard lock(mu_);
      if (jobs_.empty()) return ran;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    try {
      job();
    } catch (...) {
      // A job's failure is its own; the loop goes on.
    }
    job = nullptr;  // destroy the job (and what it holds) before taking the next
    ++ran;
  }
}

void MainQueue::close() {
  std::deque<std::function<void()>> dropped;
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    dropped.swap(jobs_);
  }
  // Destroying the jobs wakes anyone waiting on them; done without the lock held.
  dropped.clear();
}

bool MainQueue::closed() const {
  std::lock_guard lock(mu_);
  return closed_;
}

std::size_t MainQueue::size() const {
  std::lock_guard lock(mu_);
  return jobs_.size();
}

}  // namespace ql::platform
