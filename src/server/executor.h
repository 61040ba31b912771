#pragma once
// Where the server code starts its short background requests (acknowledgements, call
// declines). The shell hands in its task pool; tests hand in whatever runs the task.
#include <functional>

namespace ql::server {

class Executor {
 public:
  virtual ~Executor() = default;
  // Runs the task later on some worker; false when it was dropped (the pool is stopping).
  // The task must not throw.
  virtual bool spawn(std::function<void()> task) = 0;
};

}  // namespace ql::server
