// The fake academy server as a program, for end-to-end runs of the real binary:
//   fake_academy_server [--tls] [--token <device token>]...
// Prints the port on the first line of stdout (with --tls, the test CA follows in PEM), then
// serves the built-in academy until stdin closes or SIGINT/SIGTERM arrives.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/fake_server/fake_server.h"

int main(int argc, char** argv) {
  bool tls = false;
  std::vector<std::string> tokens;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tls") == 0) {
      tls = true;
    } else if (std::strcmp(argv[i], "--token") == 0 && i + 1 < argc) {
      tokens.emplace_back(argv[++i]);
    } else {
      std::cerr << "usage: fake_academy_server [--tls] [--token <device token>]...\n";
      return 2;
    }
  }
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // Blocked before the server's threads start, so only the waiting thread below takes them.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  ql::fake::FakeAcademyServer server(tls ? ql::fake::Tls::TestCa : ql::fake::Tls::None);
  for (auto& t : tokens) server.add_token(t);
  std::cout << server.port() << std::endl;
  if (tls) std::cout << server.ca_pem() << std::flush;

  std::thread stdin_watch([] {
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
    kill(getpid(), SIGTERM);
  });
  stdin_watch.detach();
  int sig = 0;
  sigwait(&stop_signals, &sig);
  return 0;
}
