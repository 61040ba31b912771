#include "src/shell/update/launcher.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "src/shell/update/version_root.h"

extern char** environ;

namespace ql::shell {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

std::atomic<pid_t> g_child{0};
std::atomic<bool> g_stopping{false};
// The child writes this, then errno, when the program cannot be run at all.
constexpr char kExecFailed = 'x';

sigset_t termination_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, sig);
  return set;
}

void on_termination(int sig) {
  g_stopping.store(true);
  const pid_t child = g_child.load();
  if (child > 0) {
    ::kill(child, sig);
    return;
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

struct Started {
  enum class Kind { Shown, HandedOver, Failed } kind = Kind::Failed;
  int exit_code = 1;
  std::string why;         // of a failed start
  Clock::time_point at{};  // when it was started
};

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 1;
}

std::string why_of(int status) {
  if (WIFSIGNALED(status)) return std::string("ended by signal ") + std::to_string(WTERMSIG(status));
  return "ended with status " + std::to_string(exit_code_of(status)) + " before showing its window";
}

int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return status;
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 60 * 60 * 1000));
}

// The status of `pid` once it ends before `deadline` (-1 when it is lost); none while it still
// runs then.
std::optional<int> wait_until(pid_t pid, Clock::time_point deadline) {
  // Readable once the process ends; without it (an old kernel), a short nap each round.
  Fd ends(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  while (true) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return status;
    if (r < 0 && errno != EINTR) return -1;
    const int left = milliseconds_until(deadline);
    if (left == 0) return std::nullopt;
    if (ends) {
      pollfd p{ends.get(), POLLIN, 0};
      (void)::poll(&p, 1, left);
    } else {
      const timespec nap{0, static_cast<long>(std::min(left, 50)) * 1000000L};
      ::nanosleep(&nap, nullptr);
    }
  }
}

// Asks `pid` to end, then makes it: its status.
int end_process(pid_t pid, milliseconds grace) {
  ::kill(pid, SIGTERM);
  if (auto status = wait_until(pid, Clock::now() + grace)) return *status;
  ::kill(pid, SIGKILL);
  return wait_for(pid);
}

// What the started program says on the pipe before `deadline`: one byte, or kExecFailed and the
// errno. Less when the pipe closes first or the launcher is being stopped; `timed_out` when
// nothing came in time.
std::string read_word(int fd, Clock::time_point deadline, bool& timed_out) {
  constexpr std::size_t kLongest = 1 + sizeof(int);
  std::string word;
  timed_out = false;
  while (word.size() < kLongest && !g_stopping.load()) {
    pollfd p{fd, POLLIN, 0};
    const int ready = ::poll(&p, 1, milliseconds_until(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) timed_out = word.empty();
    if (ready <= 0) break;
    char buf[kLongest];
    const ssize_t n = ::read(fd, buf, kLongest - word.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    word.append(buf, static_cast<std::size_t>(n));
    if (word.front() != kExecFailed) break;
  }
  return word;
}

// The environment handed on: this process's, without the variables the launcher itself sets.
std::vector<std::string> environment_with(int signal_fd, const std::string& note) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    const std::string_view entry(*e);
    const std::string_view name = entry.substr(0, entry.find('='));
    if (name == kLauncherFdVariable || name == kLaunchNoteVariable) continue;
    env.emplace_back(entry);
  }
  env.push_back(std::string(kLauncherFdVariable) + "=" + std::to_string(signal_fd));
  if (!note.empty()) env.push_back(std::string(kLaunchNoteVariable) + "=" + note);
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

std::string seconds_text(milliseconds d) {
  return std::to_string(std::chrono::ceil<std::chrono::seconds>(d).count()) + " s";
}

// Starts `program` (a descriptor from open_version_program, named `path`) as a child and waits
// until it says it has shown its window (the child then runs on), hands over, ends, or the time
// for its window is up (it is ended).
Started start(const Fd& program, const fs::path& path, const std::vector<std::string>& args, const std::string& note,
              const LaunchLimits& limits) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {Started::Kind::Failed, 1, system_error("no pipe")};
  Fd from_child(fds[0]);
  Fd to_launcher(fds[1]);
  // Everything the child needs is made before fork: after it, only plain system calls.
  std::vector<std::string> arg_texts{path.string()};
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = environment_with(to_launcher.get(), note);
  std::vector<char*> argv = pointers(arg_texts);
  std::vector<char*> envp = pointers(env_texts);

  std::fflush(nullptr);
  // A termination signal between the fork and the child's number being known would be lost.
  const sigset_t signals = termination_signals();
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &signals, &before);
  Started started;
  started.at = Clock::now();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return {Started::Kind::Failed, 1, system_error("cannot start a process")};
  }
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::fcntl(to_launcher.get(), F_SETFD, 0);
    // Exactly the file that was checked, wherever its path leads by now.
    const int e = exec_descriptor(program.get(), argv.data(), envp.data());
    char out[1 + sizeof e];
    out[0] = kExecFailed;
    std::memcpy(out + 1, &e, sizeof e);
    (void)!::write(to_launcher.get(), out, sizeof out);
    ::_exit(127);
  }
  g_child.store(pid);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  to_launcher.reset();

  bool timed_out = false;
  const std::string said = read_word(from_child.get(), started.at + limits.show_window, timed_out);
  from_child.reset();
  if (!said.empty() && said.front() == kExecFailed) {
    int e = 0;
    if (said.size() == 1 + sizeof e) std::memcpy(&e, said.data() + 1, sizeof e);
    started.why = e ? std::string("cannot be run: ") + std::strerror(e) : "cannot be run";
  } else if (said.size() == 1 && (said.front() == kShownSignal || said.front() == kHandedOverSignal)) {
    started.kind = said.front() == kShownSignal ? Started::Kind::Shown : Started::Kind::HandedOver;
  }
  if (started.kind == Started::Kind::Shown) return started;  // the caller watches its first minute
  int status = 0;
  if (!timed_out) {
    status = wait_for(pid);
  } else if (auto ended = wait_until(pid, Clock::now())) {
    status = *ended;  // it ended while something it started holds the pipe
  } else {
    status = end_process(pid, limits.end_grace);
    started.why = "did not show its window within " + seconds_text(limits.show_window);
  }
  g_child.store(0);
  started.exit_code = status < 0 ? 1 : exit_code_of(status);
  if (started.kind == Started::Kind::Failed && started.why.empty()) {
    started.why = status < 0 ? "was lost" : why_of(status);
  }
  return started;
}

void say(const std::string& line) { std::fprintf(stderr, "quillora-launcher: %s\n", line.c_str()); }

}  // namespace

std::optional<std::chrono::seconds> window_wait_from(const char* text) {
  if (!text || !*text) return std::nullopt;
  const std::string_view t(text);
  int seconds = 0;
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), seconds);
  if (end != t.data() + t.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return std::chrono::seconds(600);
  if (ec != std::errc()) return std::nullopt;
  return std::chrono::seconds(std::clamp(seconds, 1, 600));
}

int launch(const fs::path& root, const std::vector<std::string>& args, const LaunchLimits& limits) {
  const Fd root_fd = open_private_folder(root, limits.owner);
  if (!root_fd) {
    say("the install root " + root.string() + " is not this user's own folder");
    return 1;
  }
  std::vector<std::string> tried;
  std::string note;
  // "current" first, then the version before it: each once, so this ends.
  for (std::string_view link : {kCurrentLink, kPreviousLink, kCurrentLink}) {
    const auto version = read_version_link(root_fd.get(), link);
    if (!version || std::find(tried.begin(), tried.end(), *version) != tried.end()) continue;
    tried.push_back(*version);

    const Fd program = open_version_program(root_fd.get(), *version, limits.owner);
    Started started = program ? start(program, root / *version / kProgramFileName, args, note, limits)
                              : Started{Started::Kind::Failed, 1, "is not a program of this user's own", {}};
    // Handed over, or stopped on purpose while starting: nothing failed.
    if (started.kind == Started::Kind::HandedOver || (started.kind == Started::Kind::Failed && g_stopping.load())) {
      return started.exit_code;
    }
    StartRecord record = read_start_record(root_fd.get(), *version, limits.owner);
    if (started.kind == Started::Kind::Shown) {
      const pid_t child = g_child.load();
      std::optional<int> status = wait_until(child, started.at + limits.first_minute);
      if (status && *status >= 0 && WIFSIGNALED(*status) && !g_stopping.load()) {
        // A crash in its first minute, window or not: not a version that starts.
        g_child.store(0);
        started = {Started::Kind::Failed, exit_code_of(*status),
                   "ended by signal " + std::to_string(WTERMSIG(*status)) + " within its first minute", {}};
      } else {
        // Through its first minute, ended on its own or on the launcher's word.
        if (!record.good) (void)write_start_record(root_fd.get(), *version, StartRecord{true, 0});
        if (!status) status = wait_for(child);
        g_child.store(0);
        return *status < 0 ? 1 : exit_code_of(*status);
      }
    }

    std::string line = *version + " did not start (" + started.why + ")";
    if (!record.good) {
      record.count_failure();
      (void)write_start_record(root_fd.get(), *version, record);
      if (record.given_up() && read_version_link(root_fd.get(), kCurrentLink) == *version) {
        if (fall_back_to_previous_version(root_fd.get())) line += " and is given up";
      }
    }
    say(line);
    note = line;
  }
  say(tried.empty() ? "no installed version to start" : "no installed version could start");
  return 1;
}

void forward_termination_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_termination;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no restart: the waits see the interruption and go on waiting
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
}

}  // namespace ql::shell
