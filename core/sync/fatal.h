#pragma once
// Stopping the program on an unrecoverable error.
//
// fatal() and the std::terminate handler both hand the message and the source location to
// one registered crash hook (which writes the crash record and a log line), then abort.
// Only the first failing thread runs the hook. A failure inside the hook, or on a second
// thread while the first is still in the hook, skips the hook: the second thread gives the
// first a short moment to finish its record, then aborts.
//
// The hook runs on the failing thread, which may hold any lock. It must therefore never
// block on a lock the program's own code takes: use try-locks, or rely on
// HoldingLogLock below — a thread that fails while marked as holding the log lock skips the
// hook instead of deadlocking on that lock.
#include <functional>
#include <source_location>
#include <string>
#include <string_view>

namespace ql {

using CrashHook = std::function<void(std::string_view message, std::string_view location)>;

// Sets (or, with an empty function, removes) the crash hook. Exceptions the hook throws are
// swallowed.
void set_crash_hook(CrashHook hook);

// Installs the std::terminate handler that reports through the crash hook: the message is
// the uncaught exception's what() when it has one, else "panic"; the location "unknown".
void install_terminate_handler();

[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// "file:line", the file shortened to its path inside the source tree where recognisable.
std::string location_text(const std::source_location& where);

// Marks the calling thread as holding the log lock for the guard's lifetime (nestable).
class HoldingLogLock {
 public:
  HoldingLogLock();
  ~HoldingLogLock();
  HoldingLogLock(const HoldingLogLock&) = delete;
  HoldingLogLock& operator=(const HoldingLogLock&) = delete;
};

bool this_thread_holds_log_lock();

}  // namespace ql
