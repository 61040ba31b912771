#pragma once
// FIFO of jobs for the main thread, shared by both backends. Once closed it accepts nothing and
// drops what it holds, which is how a waiting call_sync learns that the loop is gone.
#include <deque>
#include <functional>
#include <mutex>

namespace ql::platform {

class MainQueue {
 public:
  // `wake` is called (outside the lock) whenever a job lands in an empty queue.
  explicit MainQueue(std::function<void()> wake = {});
  ~MainQueue();
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // false when closed; the job is then destroyed without running.
  bool push(std::function<void()> job);
  // Runs queued jobs in order, including jobs they post, until the queue is empty.
  // Returns how many ran. A throwing job is swallowed: exceptions never leave a job.
  std::size_t drain();
  // Refuses further jobs and destroys the pending ones without running them.
  void close();
  bool closed() const;
  std::size_t size() const;

 private:
  mutable std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  bool closed_ = false;
  std::function<void()> wake_;
};

}  // namespace ql::platform
