// The fake academy server as a program, for end-to-end runs of the real binary:
//   fake_academy_server [--tls] [--certs <folder>] [--token <device token>]... [--feed <file>]
//                       [--log <file>] [--tokens <file>] [--pages <folder>] [--cycle <file>]
// Prints the port on the first line of stdout (with --tls, the test CA follows in PEM), then
// serves the built-in academy until stdin closes or SIGINT/SIGTERM arrives. --feed serves that
// file's text as the desktop feed, read again whenever the file changes (a run moves the day on
// by rewriting it); --log appends one JSON line per request as it arrives
// ({"method","path","query","body","auth"}, auth = the bearer token sent, if any), so a run can
// see what reached the academy. --certs writes ca.pem and cert.pem (the server's own) there.
// --tokens appends every device token the academy hands out (pairing, rotation) as a line.
// --pages serves each file below the folder at its relative path (GET), as the academy's pages
// and class files. --cycle takes {"<route>": [answer, ...], ...}, each answer
// {"status","headers":{...},"body","delay_ms","body_delay_ms","type"}: the route answers them
// in order, over and over (the fault runs script the feed and the token rotation this way).
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/integration/fake_server/fake_server.h"

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<nlohmann::json> read_feed(const std::string& path) {
  nlohmann::json feed = nlohmann::json::parse(read_file(path), nullptr, false);
  if (feed.is_discarded() || !feed.is_object()) return std::nullopt;
  return feed;
}

ql::fake::Answer cycle_answer(const nlohmann::json& a) {
  ql::fake::Answer out;
  out.status = a.value("status", 200);
  out.body = a.value("body", std::string());
  out.content_type = a.value("type", std::string("application/json"));
  out.delay = std::chrono::milliseconds(a.value("delay_ms", 0));
  out.body_delay = std::chrono::milliseconds(a.value("body_delay_ms", 0));
  if (auto h = a.find("headers"); h != a.end() && h->is_object()) {
    for (const auto& [name, value] : h->items()) out.headers.emplace_back(name, value.get<std::string>());
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  bool tls = false;
  std::vector<std::string> tokens;
  std::string feed_file;
  std::string log_file;
  std::string certs_dir;
  std::string tokens_file;
  std::string pages_dir;
  std::string cycle_file;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--tls") == 0) {
      tls = true;
    } else if (std::strcmp(argv[i], "--token") == 0 && i + 1 < argc) {
      tokens.emplace_back(argv[++i]);
    } else if (std::strcmp(argv[i], "--feed") == 0 && i + 1 < argc) {
      feed_file = argv[++i];
    } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
      log_file = argv[++i];
    } else if (std::strcmp(argv[i], "--certs") == 0 && i + 1 < argc) {
      certs_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--tokens") == 0 && i + 1 < argc) {
      tokens_file = argv[++i];
    } else if (std::strcmp(argv[i], "--pages") == 0 && i + 1 < argc) {
      pages_dir = argv[++i];
    } else if (std::strcmp(argv[i], "--cycle") == 0 && i + 1 < argc) {
      cycle_file = argv[++i];
    } else {
      std::cerr << "usage: fake_academy_server [--tls] [--certs <folder>] [--token <device token>]... [--feed <file>]"
                   " [--log <file>] [--tokens <file>] [--pages <folder>] [--cycle <file>]\n";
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
  if (!certs_dir.empty()) {
    std::ofstream(std::filesystem::path(certs_dir) / "ca.pem") << server.ca_pem();
    std::ofstream(std::filesystem::path(certs_dir) / "cert.pem") << server.cert_pem();
  }
  if (!pages_dir.empty()) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(pages_dir)) {
      if (!entry.is_regular_file()) continue;
      const std::string path = "/" + std::filesystem::relative(entry.path(), pages_dir).generic_string();
      const std::string ext = entry.path().extension().string();
      // Pages have no extension in their addresses: a file without one is a page.
      const std::string type = ext.empty() || ext == ".html" ? "text/html; charset=utf-8"
                               : ext == ".pdf"                ? "application/pdf"
                               : ext == ".json"               ? "application/json"
                                                              : "application/octet-stream";
      server.set_default("GET " + path, ql::fake::Answer{200, {}, read_file(entry.path()), type});
    }
  }
  if (!cycle_file.empty()) {
    const nlohmann::json script = nlohmann::json::parse(read_file(cycle_file), nullptr, false);
    if (!script.is_object()) {
      std::cerr << "--cycle: not a JSON object\n";
      return 2;
    }
    // Queued far beyond what a run asks for: the scripted answers come round again and again.
    for (const auto& [route, answers] : script.items()) {
      for (int round = 0; round < 400; ++round) {
        for (const auto& a : answers) server.push(route, cycle_answer(a));
      }
    }
  }
  std::thread feed_clock;
  if (!feed_file.empty()) {
    if (!read_feed(feed_file)) {
      std::cerr << "--feed: not a JSON object\n";
      return 2;
    }
    // A real server's feed carries its clock: server_time is kept at the moment of serving
    // (within 20 ms), so the program's clock offset stays near zero and the moments it rings
    // at are the ones the test set (the ring benchmark measures from them). The file is read
    // again when it changes.
    auto serve = [&server, feed_file, feed = *read_feed(feed_file),
                  stamp = std::filesystem::last_write_time(feed_file)]() mutable {
      std::error_code ec;
      const auto now_stamp = std::filesystem::last_write_time(feed_file, ec);
      if (!ec && now_stamp != stamp) {
        if (auto fresh = read_feed(feed_file)) {
          feed = std::move(*fresh);
          stamp = now_stamp;
        }
      }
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
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        serve();
      }
    });
  }
  std::thread log_writer;
  if (!log_file.empty() || !tokens_file.empty()) {
    // The log and the handed-out tokens are copied out as they grow (every 100 ms), one per line.
    log_writer = std::thread([&server, &stopping, log_file, tokens_file] {
      std::size_t written = 0;
      std::set<std::string> tokens_written;
      while (!stopping.load()) {
        const auto requests = server.requests();
        if (!log_file.empty() && requests.size() > written) {
          std::ofstream out(log_file, std::ios::app);
          for (; written < requests.size(); ++written) {
            const auto& r = requests[written];
            nlohmann::json line = {{"method", r.method}, {"path", r.path}, {"query", r.query}, {"body", r.body}};
            const std::string auth = r.header("Authorization").value_or("");
            if (auth.starts_with("Bearer ")) line["auth"] = auth.substr(7);
            out << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
          }
        }
        if (!tokens_file.empty()) {
          std::ofstream out;
          for (const auto& t : server.tokens()) {
            if (!tokens_written.insert(t).second) continue;
            if (!out.is_open()) out.open(tokens_file, std::ios::app);
            out << t << "\n";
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
