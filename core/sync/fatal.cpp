#include "core/sync/fatal.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

namespace ql {

namespace {

std::mutex g_hook_mu;
std::shared_ptr<const CrashHook> g_hook;  // guarded by g_hook_mu

enum : int { kIdle = 0, kCrashing = 1, kRecorded = 2 };
std::atomic<int> g_state{kIdle};

thread_local int t_log_lock_depth = 0;
thread_local bool t_crashing = false;

[[noreturn]] void crash(std::string_view message, std::string_view location) noexcept {
  if (t_crashing) std::abort();  // failed again inside the hook
  t_crashing = true;

  int expected = kIdle;
  if (!g_state.compare_exchange_strong(expected, kCrashing)) {
    // Another thread is writing its record: let it finish (bounded, so a hook that hangs
    // cannot keep this process alive), then stop.
    for (int i = 0; i < 200 && g_state.load() != kRecorded; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::abort();
  }

  std::shared_ptr<const CrashHook> hook;
  {
    std::unique_lock lock(g_hook_mu, std::try_to_lock);
    if (lock.owns_lock()) hook = g_hook;
  }
  if (hook && *hook) {
    try {
      (*hook)(message, location);
    } catch (...) {
    }
  }
  g_state.store(kRecorded);
  std::abort();
}

[[noreturn]] void on_terminate() noexcept {
  std::string message = "panic";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      try {
        message = e.what();
      } catch (...) {
      }
    } catch (...) {
    }
  }
  crash(message, "unknown");
}

}  // namespace

void set_crash_hook(CrashHook hook) {
  std::shared_ptr<const CrashHook> next;
  if (hook) next = std::make_shared<const CrashHook>(std::move(hook));
  std::lock_guard lock(g_hook_mu);
  g_hook.swap(next);
  // The previous hook is released here, outside no lock a crashing thread would wait on.
}

void install_terminate_handler() { std::set_terminate(on_terminate); }

std::string location_text(const SourceLocation& where) {
  std::string_view file = where.file ? where.file : "";
  // Absolute build paths say nothing useful and may carry a user name.
  std::size_t cut = std::string_view::npos;
  for (std::string_view top : {"/core/", "/src/", "/tests/", "/bench/"}) {
    const std::size_t at = file.find(top);
    if (at != std::string_view::npos && (cut == std::string_view::npos || at < cut)) cut = at;
  }
  if (cut != std::string_view::npos) file.remove_prefix(cut + 1);
  return std::string(file) + ":" + std::to_string(where.line);
}

void fatal(std::string_view message, SourceLocation where) {
  std::string location;
  try {
    location = location_text(where);
  } catch (...) {
  }
  crash(message, location);
}

HoldingLogLock::HoldingLogLock() { ++t_log_lock_depth; }
HoldingLogLock::~HoldingLogLock() { --t_log_lock_depth; }

bool this_thread_holds_log_lock() { return t_log_lock_depth > 0; }

}  // namespace ql
