#include "src/shell/update/launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>

#include "src/shell/update/version_root.h"

extern char** environ;

namespace ql::shell {

namespace {

namespace fs = std::filesystem;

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
  std::string why;  // of a failed start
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

// Reads up to `size` bytes, through interruptions; fewer only at the end of the pipe.
std::size_t read_fully(int fd, char* out, std::size_t size) {
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, out + got, size - got);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  return got;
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

// Starts `program` as a child and waits until it says it has shown its window (then until it
// ends), hands over, or ends without either.
Started start(const fs::path& program, const std::vector<std::string>& args, const std::string& note) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return {Started::Kind::Failed, 1, system_error("no pipe")};
  Fd from_child(fds[0]);
  Fd to_launcher(fds[1]);
  // Everything the child needs is made before fork: after it, only plain system calls.
  std::string path = program.string();
  std::vector<std::string> arg_texts{path};
  arg_texts.insert(arg_texts.end(), args.begin(), args.end());
  std::vector<std::string> env_texts = environment_with(to_launcher.get(), note);
  std::vector<char*> argv = pointers(arg_texts);
  std::vector<char*> envp = pointers(env_texts);

  std::fflush(nullptr);
  // A termination signal between the fork and the child's number being known would be lost.
  const sigset_t signals = termination_signals();
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &signals, &before);
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    return {Started::Kind::Failed, 1, system_error("cannot start a process")};
  }
  if (pid == 0) {
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    ::fcntl(to_launcher.get(), F_SETFD, 0);
    ::execve(path.c_str(), argv.data(), envp.data());
    const int e = errno;
    char out[1 + sizeof e];
    out[0] = kExecFailed;
    std::memcpy(out + 1, &e, sizeof e);
    (void)!::write(to_launcher.get(), out, sizeof out);
    ::_exit(127);
  }
  g_child.store(pid);
  ::sigprocmask(SIG_SETMASK, &before, nullptr);
  to_launcher.reset();

  char said = 0;
  const bool any = read_fully(from_child.get(), &said, 1) == 1;
  Started started;
  if (any && said == kExecFailed) {
    int e = 0;
    started.why = read_fully(from_child.get(), reinterpret_cast<char*>(&e), sizeof e) == sizeof e
                      ? std::string("cannot be run: ") + std::strerror(e)
                      : "cannot be run";
  } else if (any && (said == kShownSignal || said == kHandedOverSignal)) {
    started.kind = said == kShownSignal ? Started::Kind::Shown : Started::Kind::HandedOver;
  }
  from_child.reset();
  if (started.kind == Started::Kind::Shown) return started;  // the caller records it, then waits
  const int status = wait_for(pid);
  g_child.store(0);
  started.exit_code = status < 0 ? 1 : exit_code_of(status);
  if (started.kind == Started::Kind::Failed && started.why.empty()) {
    started.why = status < 0 ? "was lost" : why_of(status);
  }
  return started;
}

bool is_own_private_folder(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void say(const std::string& line) { std::fprintf(stderr, "quillora-launcher: %s\n", line.c_str()); }

}  // namespace

int launch(const fs::path& root, const std::vector<std::string>& args) {
  Fd root_fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_fd || !is_own_private_folder(root_fd.get())) {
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

    const fs::path program = root / *version / kProgramFileName;
    const Started started = is_trusted_program(root_fd.get(), *version)
                                ? start(program, args, note)
                                : Started{Started::Kind::Failed, 1, "is not a program of this user's own"};
    // Handed over, or stopped on purpose while starting: nothing failed.
    if (started.kind == Started::Kind::HandedOver || g_stopping.load()) return started.exit_code;
    StartRecord record = read_start_record(root_fd.get(), *version);
    if (started.kind == Started::Kind::Shown) {
      if (!record.good) (void)write_start_record(root_fd.get(), *version, StartRecord{true, 0});
      const pid_t child = g_child.load();
      const int status = wait_for(child);
      g_child.store(0);
      return status < 0 ? 1 : exit_code_of(status);
    }

    std::string line = *version + " did not start (" + started.why + ")";
    if (!record.good) {
      ++record.failed;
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
