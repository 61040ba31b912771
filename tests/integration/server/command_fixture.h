#pragma once
// The academy commands against the fake academy server: a state record with its own data
// folder, a client pointed at the fake, a recording shell, and a paired device token.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>

#include "src/server/http_client.h"
#include "src/state/app_state.h"
#include "tests/integration/fake_server/fake_server.h"
#include "unit/state/fake_shell_services.h"

namespace ql::server::testing {

using namespace std::chrono_literals;

inline constexpr const char* kToken = "qld_test-token";

inline std::shared_ptr<HttpClient> make_client(std::string base, std::chrono::milliseconds timeout = 3000ms) {
  setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  HttpClientOptions options;
  options.base_address = std::move(base);
  options.connect_timeout = timeout;
  options.request_timeout = timeout;
  auto client = HttpClient::create(std::move(options));
  if (!client) throw std::runtime_error(client.error());
  return std::move(client).value();
}

// A loopback port nothing listens on: connections are refused at once.
inline constexpr const char* kUnreachableBase = "http://127.0.0.1:1";

class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("ql-cmd-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(dir_);
    use_client(make_client(server.base_address()));
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Replaces the state with one whose client is `client` (paired with kToken).
  void use_client(std::shared_ptr<HttpClient> client) {
    state = std::make_unique<state::AppState>(dir_, std::move(client));
    state->device_token.set(std::string(kToken));
    server.add_token(kToken);
  }
  void set_demo(const char* role) { state->demo_role.set(std::string(role)); }
  void unpair() { state->device_token.set(std::nullopt); }

  fake::FakeAcademyServer server;
  std::unique_ptr<state::AppState> state;
  state::testing::FakeShellServices shell;

 private:
  std::filesystem::path dir_;
  static inline int counter_ = 0;
};

}  // namespace ql::server::testing
