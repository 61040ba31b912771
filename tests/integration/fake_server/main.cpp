// The fake academy server as a program, for end-to-end runs of the real binary:
//   fake_academy_server [--tls] [--token <device token>]... [--feed <file>] [--log <file>]
// Prints the port on the first line of stdout (with --tls, the test CA follows in PEM), then
// serves the built-in academy until stdin closes or SIGINT/SIGTERM arrives. --feed serves that
// file's text as the desktop feed; --log appends one JSON line per request as it arrives
// ({"method","path","query","body"}), so a run can see what reached the academy.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/integration/fake_server/fake_server.h"

int main(int argc, char** argv) {
  bool tls = false;
  std::vector<std::string> tokens;
  std::string feed_file;
  std::string log_file;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tls") == 0) {
      tls = true;
    } else if (std::strcmp(argv[i], "--token") == 0 && i + 1 < argc) {
      tokens.emplace_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--feed") == 0 && i + 1 < argc) {
      feed_file = argv[++i];
    } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      log_file = argv[++i];
    } else {
      std::cerr << "usage: fake_academy_server [--tls] [--token <device token>]... [--feed <file>] [--log <file>]\n";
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
  std::atomic<bool> stopping{false};
  std::thread feed_clock;
  if (!feed_file.empty()) {
    std::ifstream in(feed_file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    nlohmann::json feed = nlohmann::json::parse(text.str(), nullptr, false);
    if (feed.is_discarded() || !feed.is_object()) {
      std::cerr << "--feed: not a JSON object\n";
      return 2;
    }
    // A real server's feed carries its clock: server_time is kept at the moment of serving
    // (within 200 ms), so the program's clock offset stays near zero.
    auto serve = [&server, feed]() mutable {
      const auto now = std::chrono::system_clock::now();
      const std::time_t secs = std::chrono::system_clock::to_time_t(now);
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
      std::tm tm{};
      gmtime_r(&secs, &tm);
      char buf[96];
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                    tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ms));
      feed["server_time"] = buf;
      server.set_feed(feed.dump());
    };
    serve();
    feed_clock = std::thread([&stopping, serve]() mutable {
      while (!stopping.load()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        serve();
      }
    });
  }
  std::thread log_writer;
  if (!log_file.empty()) {
    // The log is copied out as it grows (every 100 ms), one request per line.
    log_writer = std::thread([&server, &stopping, log_file] {
      std::size_t written = 0;
      while (!stopping.load()) {
        const auto requests = server.requests();
        if (requests.size() > written) {
          std::ofstream out(log_file, std::ios::app);
          for (; written < requests.size(); ++written) {
            const auto& r = requests[written];
            nlohmann::json line = {{"method", r.method}, {"path", r.path}, {"query", r.query}, {"body", r.body}};
            out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
          }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });
  }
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
  stopping = true;
  if (feed_clock.joinable()) feed_clock.join();
  if (log_writer.joinable()) log_writer.join();
  return 0;
}
