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
// block on a lock the program's own code takes: use try-locks, and ask
// this_thread_holds_log_lock() (HoldingLogLock below) before taking the log's lock — a
// thread that fails while writing the log still gets its crash record, only not its log line.
#include <functional>
#include <string>
#include <string_view>
#if __has_include(<source_location>)
#include <source_location>
#endif

namespace ql {

// The call site of fatal(). std::source_location needs a compiler builtin that clang 14 (the
// fuzz build's compiler) lacks, so the location is taken with __builtin_FILE/__builtin_LINE,
// which both compilers evaluate at the caller; a std::source_location converts implicitly.
struct SourceLocation {
  const char* file = "";
  unsigned line = 0;

  constexpr SourceLocation() = default;
  constexpr SourceLocation(const char* file_name, unsigned line_number)
      : file(file_name), line(line_number) {}
#if defined(__cpp_lib_source_location)
  constexpr SourceLocation(const std::source_location& where)  // NOLINT(implicit)
      : file(where.file_name()), line(static_cast<unsigned>(where.line())) {}
#endif
  static constexpr SourceLocation current(const char* file_name = __builtin_FILE(),
                                          unsigned line_number = __builtin_LINE()) noexcept {
    return {file_name, line_number};
  }
};

using CrashHook = std::function<void(std::string_view message, std::string_view location)>;

// Sets (or, with an empty function, removes) the crash hook. Exceptions the hook throws are
// swallowed.
void set_crash_hook(CrashHook hook);

// Installs the std::terminate handler that reports through the crash hook: the message is
// the uncaught exception's what() when it has one, else "panic"; the location "unknown".
void install_terminate_handler();

[[noreturn]] void fatal(std::string_view message,
                        SourceLocation where = SourceLocation::current());

// "file:line", the file shortened to its path inside the source tree where recognisable.
std::string location_text(const SourceLocation& where);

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
