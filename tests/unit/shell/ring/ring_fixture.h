/*
 * Records the effects of ring code as text lines, so a test can compare a whole sequence with one
 * vector of strings, and builds sample payloads for the openers. Recording and reading go through
 * one mutex, while vanished cards are counted apart from the lines. The payload links use the host
 * from the loaded policy, because the openers turn away a join link to a foreign host.
 */
#pragma once
// What the ring tests share: effects that record every answer as a line, and one payload of
// each kind.
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/policy/policy.h"
#include "core/ring/ring_payload.h"
#include "src/shell/ring/ring_commands.h"
#include "tests/unit/state/fake_shell_services.h"

namespace ql::shell::ring_testing {

using ring::RingPayload;

inline std::string in_app(std::string_view path) { return "https://" + policy::load_policy().app_host + std::string(path); }

// Every effect as one line, in the order it happened.
class RecordingEffects final : public RingEffects {
 public:
  RecordingEffects() { state::testing::use_source_ui_texts(); }
  void open_url_in_app(const url::Url& a) override { add("app " + a.href()); }
  void open_outside(const url::Url& a) override { add("outside " + a.href()); }
  void navigate(const std::string& route) override { add("navigate " + route); }
  void queue_ack(nlohmann::json item) override { add("ack " + item.dump()); }
  void decline_call(std::uint64_t id) override { add("decline " + std::to_string(id)); }
  void show_notification(const std::string& title, const std::string& body) override {
    add("notify " + title + " | " + body);
  }
  bool in_quiet_hours() override { return quiet; }
  std::string language() override { return lang; }
  // A key missing from the map gives an empty name instead of an insertion or an error.
  server::ClassName class_name(const std::string& key) override {
    const auto found = class_names.find(key);
    return found == class_names.end() ? server::ClassName{} : found->second;
  }
  // Counted and not written as a line, so exact comparisons of the lines stay free of it.
  void card_gone() override { ++cards_gone; }

  // Returns a copy made under the lock, so a caller can walk it while effects are still being
  // added.
  std::vector<std::string> lines() {
    std::lock_guard lock(mu);
    return done;
  }
  bool quiet = false;
  std::string lang = "en";
  // The classes the feed or the history knows, by session key.
  std::map<std::string, server::ClassName> class_names{{"c5-s1", {"Algebra", ""}}};
  // Atomic because it is raised without taking the mutex.
  std::atomic<int> cards_gone{0};

 private:
  void add(std::string s) {
    std::lock_guard lock(mu);
    done.push_back(std::move(s));
  }
  std::mutex mu;
  std::vector<std::string> done;
};

// The key matches the entry in class_names, so a lookup for this ring finds Algebra.
inline RingPayload class_ring() {
  RingPayload p;
  p.type = "class";
  p.title = "Algebra";
  p.subtitle = "Ms Rao";
  p.join_url = in_app("/classroom/5");
  p.timeout_sec = 30;
  p.action = "join";
  p.key = "c5-s1";
  return p;
}

// The call id and the number in the link's path are both 77; keep them equal when changing either.
inline RingPayload call_ring() {
  RingPayload p;
  p.type = "admin_call";
  p.title = "Front office";
  p.subtitle = "About fees";
  p.join_url = in_app("/desktop/ring/77/join?media=audio");
  p.timeout_sec = 45;
  p.call_id = 77;
  p.caller_name = "Front office";
  return p;
}

inline RingPayload alert_ring() {
  RingPayload p;
  p.type = "alert";
  p.title = "Phone number shared";
  p.subtitle = "In class";
  p.join_url = in_app("/admin/alerts/9");
  p.timeout_sec = 60;
  p.action = "open";
  return p;
}

// Leaves timeout_sec at the payload's default.
inline RingPayload announcement(std::optional<std::string> key) {
  RingPayload p;
  p.type = "emergency";
  p.title = "Closed today";
  p.subtitle = "Rain";
  p.join_url = in_app("/notifications");
  p.key = std::move(key);
  return p;
}

}  // namespace ql::shell::ring_testing
