#include "src/shell/app/ending_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <thread>

#include "src/platform/thread_name.h"
#include "src/state/log_writer.h"

namespace ql::shell {
namespace {

constexpr int kEndingSignals[] = {SIGTERM, SIGINT, SIGHUP};

// Written by the handler (write(2) is safe there), read by the logging thread.
int signal_pipe[2] = {-1, -1};

extern "C" void on_ending_signal(int signal) {
  const int saved = errno;
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] const auto written = ::write(signal_pipe[1], &number, 1);
  errno = saved;
}

[[noreturn]] void log_and_end(int signal) {
  state::log_line("info", "app", ending_signal_message(signal));
  // The default action ends the process as if nothing had caught the signal (its exit status
  // names the signal, as before).
  std::signal(signal, SIG_DFL);
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  pthread_sigmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  std::_Exit(128 + signal);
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
    std::thread([] {
      platform::name_this_thread("ql-signals");
      for (;;) {
        unsigned char number = 0;
        const auto got = ::read(signal_pipe[0], &number, 1);
        if (got == 1) log_and_end(number);
        if (got < 0 && errno == EINTR) continue;
        return;
      }
    }).detach();
    struct sigaction action {};
    action.sa_handler = on_ending_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int s : kEndingSignals) ::sigaction(s, &action, nullptr);
  });
}

}  // namespace ql::shell
