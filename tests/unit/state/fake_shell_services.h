#pragma once
// A ShellServices that records what it is asked and answers from fields the test sets.
// Jobs posted to the "main thread" queue up until run_posted() runs them.
#include <deque>
#include <fstream>
#include <memory>
#include <sstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/time/clock.h"
#include "src/platform/headless/headless_app.h"
#include "src/state/shell_services.h"
#include "src/state/ui_texts.h"

namespace ql::state::testing {

// The interface's text tables from the source tree, as the program sets them from its
// compiled-in copy at start-up.
inline void use_source_ui_texts() {
  std::ifstream in(std::string(QUILLORA_SOURCE_DIR) + "/ui/js/i18n.js", std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  set_ui_texts(std::make_shared<const UiTexts>(UiTexts::from_module(text.str())));
}

class FakeShellServices : public ShellServices {
 public:
  FakeShellServices() { use_source_ui_texts(); }
  bool post_main(std::function<void()> job) override {
    std::lock_guard lock(mu_);
    if (loop_gone) return false;
    jobs_.push_back(std::move(job));
    return true;
  }
  // Runs the queued jobs in posting order (jobs posted meanwhile run too); returns how many ran.
  int run_posted() {
    int n = 0;
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(mu_);
        if (jobs_.empty()) return n;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      job();
      ++n;
    }
  }

  void emit_event(const std::string& name, const nlohmann::json& payload) override {
    record("emit " + name);
    std::lock_guard lock(mu_);
    events.push_back({name, payload});
  }
  void focus_main_window() override { record("focus"); }
  void navigate_url(const std::string& url) override { record("navigate_url " + url); }
  void navigate(const std::string& route) override { record("navigate " + route); }
  std::optional<std::string> open_ring_window(ring::RingPayload payload) override {
    record("open_ring " + payload.type);
    {
      std::lock_guard lock(mu_);
      ring_payloads.push_back(std::move(payload));
    }
    return ring_error;
  }
  std::optional<std::string> open_emergency_window(ring::RingPayload payload) override {
    record("open_emergency " + payload.type);
    {
      std::lock_guard lock(mu_);
      emergency_payloads.push_back(std::move(payload));
    }
    return ring_error;
  }
  void prepare_ring_window(bool soon) override { record(soon ? "prepare_ring true" : "prepare_ring false"); }
  void close_ring_window() override { record("close_ring"); }
  void close_window(const std::string& label) override { record("close " + label); }
  void clear_browsing_data(const std::string& label) override { record("clear_browsing_data " + label); }
  void apply_capture_protection() override { record("capture_protection"); }
  void show_notification(const std::string& title, const std::string& body) override {
    record("notify " + title + " | " + body);
  }
  void start_update() override { record("start_update"); }
  nlohmann::json update_status_json() override { return update_status; }
  bool autostart_enabled() override { return autostart; }
  platform::Secrets& secrets() override { return secrets_override ? *secrets_override : store; }
  const time::Clock& clock() override { return fake_clock; }

  std::vector<std::string> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

  struct Event {
    std::string name;
    nlohmann::json payload;
  };
  std::vector<Event> events;
  bool loop_gone = false;
  std::optional<std::string> ring_error;
  // The payloads the openers were given, in order.
  std::vector<ring::RingPayload> ring_payloads;
  std::vector<ring::RingPayload> emergency_payloads;
  nlohmann::json update_status = {{"status", "idle"}};
  bool autostart = false;
  platform::headless::HeadlessSecrets store;
  platform::Secrets* secrets_override = nullptr;  // a test's own store in place of `store`
  time::FakeClock fake_clock;

 private:
  void record(std::string call) {
    std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  mutable std::mutex mu_;
  std::deque<std::function<void()>> jobs_;
  std::vector<std::string> calls_;
};

}  // namespace ql::state::testing
