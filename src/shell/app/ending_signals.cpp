#include "src/shell/app/ending_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <utility>

#include "src/platform/thread_name.h"
#include "src/shell/offline/offline_store.h"
#include "src/state/log_writer.h"

namespace ql::shell {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};
// How long a loop asked to end is waited for before the signal thread ends the process itself
// (a main thread stuck in a call would otherwise keep a log-out waiting for the hard kill).
constexpr int kLoopEndMs = 10'000;

// Written by the handler (write(2) is safe there), read by the signal thread.
int signal_pipe[2] = {-1, -1};

std::mutex quit_mutex;
std::function<void(int)> quit_loop;  // under quit_mutex
std::atomic<int> quitting_signal{0};
std::mutex copies_mutex;
std::optional<std::filesystem::path> copies_runtime;  // under copies_mutex

extern "C" void on_ending_signal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const auto written = ::write(signal_pipe[1], &number, 1);
  errno = saved;
}

[[noreturn]] void clean_up_and_end(int signal) {
  remove_copies_now();
  end_as_signal(signal);
}

// One byte from the pipe: a signal's number, or 0 when the pipe is gone or nothing came within
// `timeout_ms` (-1: no limit).
int next_signal(int timeout_ms) {
  for (;;) {
    pollfd p{signal_pipe[0], POLLIN, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return 0;
    unsigned char number = 0;
    const auto got = ::read(signal_pipe[0], &number, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 1 ? number : 0;
  }
}

void read_signals() {
  platform::name_this_thread("ql-signals");
  const int signal = next_signal(-1);
  if (signal == 0) return;
  state::log_line("info", "app", ending_signal_message(signal));
  bool asked = false;
  {
    std::lock_guard lock(quit_mutex);
    if (quit_loop) {
      quitting_signal.store(signal);
      quit_loop(signal);
      asked = true;
    }
  }
  // No loop to end (not yet running, or over): the ending happens here.
  if (!asked) clean_up_and_end(signal);
  // The loop ends and the program ends with it. A second signal, or a loop that does not end,
  // ends the process from here.
  (void)next_signal(kLoopEndMs);
  clean_up_and_end(signal);
}

}  // namespace

std::string ending_signal_message(int signal) {
  const char* name = signal == SIGTERM ? "SIGTERM" : signal == SIGINT ? "SIGINT" : signal == SIGHUP ? "SIGHUP" : nullptr;
  return "ending on signal " + (name ? std::string(name) : std::to_string(signal));
}

void log_ending_signals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe2(signal_pipe, O_CLOEXEC) != 0) return;
    std::thread(read_signals).detach();
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kEndingSignals) ::sigaction(s, &action, nullptr);
  });
}

void quit_loop_on_ending_signals(std::function<void(int)> quit) {
  std::lock_guard lock(quit_mutex);
  quit_loop = std::move(quit);
}

void stop_quitting_loop() {
  std::lock_guard lock(quit_mutex);
  quit_loop = nullptr;
}

void remove_copies_at_any_ending(std::filesystem::path runtime) {
  std::lock_guard lock(copies_mutex);
  copies_runtime = std::move(runtime);
}

void remove_copies_now() {
  std::optional<std::filesystem::path> runtime;
  {
    // Never waited for: a fatal error raised while this very thread held the lock must not hang.
    std::unique_lock lock(copies_mutex, std::try_to_lock);
    if (!lock.owns_lock()) return;
    runtime = copies_runtime;
  }
  if (runtime) remove_temp_folders(*runtime);
}

std::optional<int> ending_signal() {
  const int signal = quitting_signal.load();
  if (signal == 0) return std::nullopt;
  return signal;
}

void end_as_signal(int signal) {
  // The default action ends the process as if nothing had caught the signal.
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace ql::shell
