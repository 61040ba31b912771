#pragma once
// A fixed set of worker threads for short tasks (command tasks, acknowledgements, pairing).
// Blocking network calls run here so the main loop never waits on them.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace ql::shell {

class TaskPool {
 public:
  explicit TaskPool(std::size_t workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  // Queues a task; it runs on one of the workers. An exception thrown by the task is
  // swallowed there (tasks own their replies and must catch what they care about).
  // Returns false once the pool is stopping; the task is then dropped.
  bool spawn(std::function<void()> task);

  // Finishes the queued tasks, then joins the workers. Later spawns are refused.
  void shutdown();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace ql::shell
