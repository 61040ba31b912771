#include "src/shell/ring/ring_answer.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "core/links/links.h"
#include "core/sync/wake_poller.h"
#include "src/platform/thread_name.h"
#include "src/server/notifications.h"
#include "src/shell/navigation/navigation.h"
#include "src/shell/ring/ring_windows.h"
#include "src/state/log_writer.h"
#include "src/state/unanswered_rings.h"

namespace ql::shell {
namespace {

// Links are read as absolute addresses; one that does not parse is dropped without a word.
std::optional<url::Url> absolute(std::string_view text) {
  auto parsed = url::parse(text);
  if (!parsed) return std::nullopt;
  return std::move(parsed).value();
}

nlohmann::json ack_item(std::string_view kind, std::string_view id_member, const std::string& id,
                        std::string_view event) {
  nlohmann::json item = nlohmann::json::object();
  item["kind"] = kind;
  item[std::string(id_member)] = id;
  item["event"] = event;
  return item;
}

void notify_unless_quiet(RingEffects& fx, std::string_view title, const std::string& body) {
  if (!fx.in_quiet_hours()) fx.show_notification(std::string(title), body);
}

// The answers that would take the person somewhere else: a test ring's card has shown instead
// where they would go, and the person stays where they were.
bool opens_a_page(std::string_view outcome) {
  return outcome == "join" || outcome == "accept_audio" || outcome == "accept_video" || outcome == "open_web" ||
         outcome == "open_app";
}

// What a test ring's answer holds back: the pages it would open, and everything a ring nobody
// answered tells (no class or call was missed, so neither the person nor the academy hears so).
bool example_holds_back(std::string_view outcome) { return opens_a_page(outcome) || outcome == "timeout"; }

void answer_ring(RingEffects& fx, const ring::RingPayload& p, std::string_view outcome, bool camera) {
  if (p.example && example_holds_back(outcome)) return;
  if (p.type == "admin_call") {
    if (outcome == "accept_audio" || outcome == "accept_video") {
      if (auto link = links::call_join_url(p.join_url, outcome == "accept_video" ? "video" : "audio")) {
        fx.open_url_in_app(*link);
      }
    } else if (outcome == "decline") {
      if (p.call_id) fx.decline_call(*p.call_id);
    } else if (outcome == "timeout") {
      const server::Notice missed = server::missed_call_notice(fx.language(), p.caller_name);
      notify_unless_quiet(fx, missed.title, missed.body);
    }
    return;
  }
  if (p.type == "class") {
    if (outcome == "join") {
      if (auto link = links::add_media_param(p.join_url, camera)) fx.open_url_in_app(*link);
    } else if (outcome == "device_check") {
      fx.navigate(device_check_route(p.join_url));
    } else if (outcome == "decline") {
      if (p.key) fx.queue_ack(ack_item("ring", "key", *p.key, "declined"));
    } else if (outcome == "timeout") {
      // Quiet hours hold the notification back, never the acknowledgement.
      if (p.key) fx.queue_ack(ack_item("ring", "key", *p.key, "missed"));
      // The class by its name, which has started: the card's title says it is starting.
      const server::Notice missed =
          server::missed_class_notice(fx.language(), p.key ? fx.class_name(*p.key) : server::ClassName{});
      notify_unless_quiet(fx, missed.title, missed.body);
    }
    return;
  }
  if (p.type == "alert") {
    if (outcome == "open_web") {
      if (auto link = absolute(p.join_url)) fx.open_outside(*link);
    } else if (outcome == "open_app") {
      if (auto link = absolute(p.join_url)) fx.open_url_in_app(*link);
    }
  }
}

// What the card's own close (its × and Escape) answers: an alert is dismissed, a class ring or
// an academy call declined.
std::string_view close_answer(const ring::RingPayload& p) { return p.type == "alert" ? "dismiss" : "decline"; }

// Carries out the answer; the card is gone with it, which may bring back a class ring it
// pushed aside.
void answer_card(RingEffects& fx, const ring::RingPayload& p, std::string_view outcome, bool camera) {
  answer_ring(fx, p, outcome, camera);
  fx.card_gone();
}

void answer_emergency(RingEffects& fx, const ring::RingPayload& p, std::string_view outcome) {
  if (p.example && opens_a_page(outcome)) return;
  if ((outcome == "ack" || outcome == "open_app") && emergency_key_qualifies(p.key)) {
    fx.queue_ack(ack_item("alert", "id", *p.key, "acknowledged"));
  }
  if (outcome == "open_app") {
    if (auto link = absolute(p.join_url)) fx.open_url_in_app(*link);
  }
}

std::optional<ring::RingPayload> take(Locked<std::optional<ring::RingPayload>>& member) {
  return member.with([](std::optional<ring::RingPayload>& held) {
    std::optional<ring::RingPayload> out = std::move(held);
    held.reset();
    return out;
  });
}

// Closes the "ring" window after the delay unless another ring has replaced it meanwhile.
void close_ring_later(platform::App& app, DelayedJobs& delayed, std::chrono::milliseconds delay) {
  const std::uint64_t generation = ring_window_generation();
  platform::App* a = &app;
  auto close_if_same = [a, generation] {
    if (ring_window_generation() == generation) a->close(kRingWindowLabel);
  };
  // Without a thread the window still has to go; the page has already stopped ringing.
  if (!delayed.after(delay, [a, close_if_same] { (void)a->post(close_if_same); })) close_if_same();
}

}  // namespace

std::string ring_name(const ring::RingPayload& p) {
  if (p.example) return "test " + p.type + " ring";
  if (p.type == "admin_call") return "academy call" + (p.call_id ? " " + std::to_string(*p.call_id) : std::string());
  const std::string id = p.key ? " " + *p.key : std::string();
  if (p.type == "class") return "class ring" + id;
  if (p.type == "alert") return "urgent alert" + id;
  if (p.type == "emergency") return "emergency announcement" + id;
  return p.type + id;
}

// ---- DelayedJobs

DelayedJobs::~DelayedJobs() {
  std::list<Job> jobs;
  {
    std::lock_guard lock(mu_);
    jobs.swap(jobs_);
    for (auto& j : jobs) j.thread.request_stop();
  }
  // Each jthread joins as the list goes.
}

bool DelayedJobs::after(std::chrono::milliseconds delay, std::function<void()> job) {
  std::lock_guard lock(mu_);
  // Threads that have finished are joined here, so the list stays as short as the waits in flight.
  jobs_.remove_if([](const Job& j) { return j.done->load(); });
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    std::jthread thread([this, delay, done, job = std::move(job)](std::stop_token stop) {
      platform::name_this_thread("ql-delayed");
      WakePoller nobody_signals;
      (void)nobody_signals.wait_for(delay, stop);
      if (!stop.stop_requested()) job();
      done->store(true);
    });
    jobs_.push_back(Job{std::move(done), std::move(thread)});
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

// ---- rules

bool emergency_key_qualifies(const std::optional<std::string>& key) {
  if (!key || key->size() != 36) return false;
  return std::all_of(key->begin(), key->end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
  });
}

// ---- answers

bool answer_emergency_card(platform::App& app, state::AppState& state, RingEffects& effects,
                           std::string_view outcome) {
  std::optional<ring::RingPayload> taken = take(state.current_emergency);
  if (!taken) return false;
  state::log_line("info", "ring", ring_name(*taken) + " answered: " + std::string(outcome));
  app.close(kEmergencyWindowLabel);
  answer_emergency(effects, *taken, outcome);
  effects.card_gone();
  return true;
}

bool answer_ring_card(platform::App& app, state::AppState& state, RingEffects& effects, DelayedJobs& delayed,
                      std::string_view outcome, bool camera) {
  std::optional<ring::RingPayload> taken = take(state.current_ring);
  if (!taken) return false;
  // Answered: after a restart it is never rung again.
  state::settle_ring(state, *taken);
  // "timeout": nobody answered (a missed class or call).
  state::log_line("info", "ring", ring_name(*taken) + " answered: " + std::string(outcome));
  close_ring_later(app, delayed, outcome == "timeout" ? kTimeoutCloseDelay : kAnswerCloseDelay);
  answer_card(effects, *taken, outcome, camera);
  return true;
}

void ring_window_close_requested(state::AppState& state, RingEffects& effects, std::string_view label) {
  if (label == kRingWindowLabel) {
    // The person closed the card: the card's own close answer, never a ring nobody answered.
    if (auto taken = take(state.current_ring)) {
      state::settle_ring(state, *taken);
      state::log_line("info", "ring", ring_name(*taken) + " closed by the window manager");
      answer_card(effects, *taken, close_answer(*taken), false);
    }
  } else if (label == kEmergencyWindowLabel) {
    if (auto taken = take(state.current_emergency)) {
      state::log_line("info", "ring", ring_name(*taken) + " closed by the window manager, not acknowledged");
      effects.card_gone();
    }
  }
}

}  // namespace ql::shell
