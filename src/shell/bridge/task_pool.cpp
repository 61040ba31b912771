#include "src/shell/bridge/task_pool.h"

#include <utility>

#include "src/platform/thread_name.h"

namespace ql::shell {

TaskPool::TaskPool(std::size_t workers) {
  if (workers == 0) workers = 1;
  workers_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) {
    workers_.emplace_back([this] {
      platform::name_this_thread("ql-tasks");
      work();
    });
  }
}

TaskPool::~TaskPool() { shutdown(); }

bool TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void TaskPool::shutdown() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_ && workers_.empty()) return;
    stopping_ = true;
  }
  wake_.notify_all();
  for (auto& w : workers_) {
    if (w.joinable() && w.get_id() != std::this_thread::get_id()) w.join();
  }
  // A task that shuts the pool down from inside cannot join itself; let it finish detached.
  for (auto& w : workers_) {
    if (w.joinable()) w.detach();
  }
  workers_.clear();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping and drained
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    try {
      task();
    } catch (...) {
      // Exceptions never leave a worker thread.
    }
  }
}

}  // namespace ql::shell
