#include "src/shell/ring/ring_commands.h"

#include <algorithm>
#include <vector>
#include <system_error>
#include <utility>

#include "core/links/links.h"
#include "core/policy/policy.h"
#include "core/ring/ring_json.h"
#include "core/sync/wake_poller.h"
#include "src/platform/thread_name.h"
#include "src/server/acks.h"
#include "src/server/action_dispatcher.h"
#include "src/server/notifications.h"
#include "src/server/ring_cards.h"
#include "src/shell/navigation/navigation.h"
#include "src/shell/ring/ring_watch.h"
#include "src/shell/ring/ring_windows.h"
#include "src/state/log_writer.h"
#include "src/state/snapshot.h"
#include "src/state/ui_texts.h"
#include "src/state/unanswered_rings.h"

namespace ql::shell {
namespace {

std::string in_app_address(std::string_view path) {
  return "https://" + policy::load_policy().app_host + std::string(path);
}

// Where a class test ring's card would go for a role: the page that role's class ring opens
// (a parent's watches a child's live class), or the role's own classes.
std::string_view example_class_path(std::string_view role) {
  if (role == "parent") return "/parent/live-class?child=1";
  if (role == "teacher") return "/teacher/dashboard";
  return "/student/classes";
}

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

// How the log names a ring: a test ring is never taken for a real one, and a real one by what
// it rang for (the class's session key, the call's or the alert's identifier).
std::string ring_name(const ring::RingPayload& p) {
  if (p.example) return "test " + p.type + " ring";
  if (p.type == "admin_call") return "academy call" + (p.call_id ? " " + std::to_string(*p.call_id) : std::string());
  const std::string id = p.key ? " " + *p.key : std::string();
  if (p.type == "class") return "class ring" + id;
  if (p.type == "alert") return "urgent alert" + id;
  if (p.type == "emergency") return "emergency announcement" + id;
  return p.type + id;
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

// ---- commands

Result<nlohmann::json> ring_payload_answer(platform::App& app, state::AppState& state, std::string_view label) {
  const bool ring_window = label == kRingWindowLabel;
  if (!ring_window && label != kEmergencyWindowLabel) return err(std::string(kForbidden));
  if (auto allowed = require_app_origin(app, label); !allowed) return err(allowed.error());
  const std::optional<ring::RingPayload> held = ring_window ? state.current_ring.copy() : state.current_emergency.copy();
  if (!held) return nlohmann::json(nullptr);
  return nlohmann::json::parse(ring::ring_payload_json_text(*held));
}

Result<nlohmann::json> ring_action(platform::App& app, state::AppState& state, RingEffects& effects,
                                   DelayedJobs& delayed, std::string_view label, std::string_view outcome,
                                   bool camera) {
  const bool ring_window = label == kRingWindowLabel;
  if (!ring_window && label != kEmergencyWindowLabel) return err(std::string(kForbidden));
  if (auto allowed = require_app_origin(app, label); !allowed) return err(allowed.error());

  if (ring_window) {
    (void)answer_ring_card(app, state, effects, delayed, outcome, camera);
    return nlohmann::json(nullptr);
  }
  std::optional<ring::RingPayload> taken = take(state.current_emergency);
  if (!taken) return nlohmann::json(nullptr);
  state::log_line("info", "ring", ring_name(*taken) + " answered: " + std::string(outcome));
  app.close(kEmergencyWindowLabel);
  answer_emergency(effects, *taken, outcome);
  effects.card_gone();
  return nlohmann::json(nullptr);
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

ExampleText example_text(state::AppState& state, const time::Clock& clock) {
  return ExampleText{state.settings.copy().lang,
                     server::format_class_time(state::server_now(state, clock), state::academy_zone(state, clock),
                                               clock.local_zone(), state.settings.copy().lang),
                     state.feed_cache.with([](const state::FeedCache& c) { return c.feed ? c.feed->user.role : std::string(); })};
}

ring::RingPayload example_ring_payload(std::string_view kind, const ExampleText& text) {
  const auto say = [&text](std::string_view key, const state::TextVars& vars = {}) {
    return state::ui_text(text.lang, key, vars);
  };
  ring::RingPayload p;
  if (kind == "alert") {
    p.type = "alert";
    p.title = say("ex_alert_title");
    p.subtitle = say("ex_alert_body");
    p.join_url = in_app_address("/admin");
    p.label = say(server::kUrgentAlertLabel);
    p.timeout_sec = 60;
    p.action = "open";
  } else if (kind == "emergency") {
    p.type = "emergency";
    p.title = say("ex_emer_title");
    p.subtitle = say("ex_emer_body");
    p.join_url = in_app_address("/notifications");
    p.label = say(server::kEmergencyLabel);
    p.timeout_sec = 0;
  } else if (kind == "admin_call") {
    // A real call's card from a made-up caller: the same title, sub-line and badge as the
    // academy's calls, with the test's own note. No expiry, so the moment is never read.
    feed::Call call;
    call.from = say("ex_call_title");
    call.media = "audio";
    call.accept_path = "/parent-calls";
    if (auto card = server::academy_call_card(call, {}, text.lang, time::Instant{})) p = std::move(*card);
    p.call_id.reset();
    p.note = say("ex_call_note");
  } else {
    // The card a real class ring gives the person's own role, from a made-up class: a parent
    // watches a child's class, a teacher starts their own, everyone else joins.
    feed::Session s;
    s.title = say("ex_ring_subject");
    s.teacher = say("ex_ring_teacher");
    s.open_path = std::string(example_class_path(text.role));
    if (text.role == "parent") {
      s.action = "watch";
      s.child = feed::Child{1, say("ex_ring_child")};
    } else {
      s.action = text.role == "teacher" ? "start" : "join";
    }
    if (auto card = server::class_ring_card(s, text.lang, text.time)) p = std::move(*card);
    p.key.reset();
    p.note = say("ex_ring_note");
  }
  p.example = true;
  return p;
}

std::optional<std::string> show_test_ring(state::ShellServices& shell, std::string_view kind, bool quiet_hours,
                                          const ExampleText& text) {
  ring::RingPayload p = example_ring_payload(kind, text);
  const std::string name = ring_name(p);
  std::optional<std::string> refused;
  if (p.type == "emergency") {
    refused = shell.open_emergency_window(std::move(p));
  } else {
    p.silent = p.type == "alert" ? false : quiet_hours;
    refused = shell.open_ring_window(std::move(p));
  }
  state::log_line(refused ? "warn" : "info", "ring", name + (refused ? " not shown: " + *refused : std::string(" shown")));
  return refused;
}

bool tray_demo_after_delay(DelayedJobs& delayed, state::ShellServices& shell, state::AppState& state) {
  state::ShellServices* sh = &shell;
  state::AppState* st = &state;
  // The language and the time are those of the moment it rings.
  return delayed.after(std::chrono::duration_cast<std::chrono::milliseconds>(kTrayDemoDelay), [sh, st] {
    (void)sh->post_main([sh, st] { (void)show_test_ring(*sh, "class", false, example_text(*st, sh->clock())); });
  });
}

// ---- the program's effects

void AppRingEffects::open_url_in_app(const url::Url& address) { shell::open_url_in_app(app_, address); }

void AppRingEffects::open_outside(const url::Url& address) {
  shell::open_outside(app_, address, policy::LinkVerdict::External);
}

void AppRingEffects::navigate(const std::string& route) { shell::navigate(app_, state_, route); }

void AppRingEffects::queue_ack(nlohmann::json item) { server::queue_ack(state_, executor_, std::move(item)); }

void AppRingEffects::decline_call(std::uint64_t call_id) { server::decline_call(state_, executor_, call_id); }

void AppRingEffects::show_notification(const std::string& title, const std::string& body) {
  server::show_notification(shell_, title, body);
}

bool AppRingEffects::in_quiet_hours() { return server::in_quiet_hours(state_, clock_); }

std::string AppRingEffects::language() { return state_.settings.copy().lang; }

server::ClassName AppRingEffects::class_name(const std::string& key) { return server::class_name_of(state_, key); }

void AppRingEffects::card_gone() {
  // After the current job: a card closed by the window manager is still being destroyed now.
  platform::App* app = &app_;
  state::AppState* state = &state_;
  state::ShellServices* shell = &shell_;
  server::Executor* executor = &executor_;
  (void)app->post([state, shell, executor] { server::return_displaced_ring(*state, *shell, *executor); });
}

// ---- registration

void install_ring_commands(Dispatcher& dispatcher, RingRuntime& runtime) {
  RingRuntime* rt = &runtime;
  dispatcher.register_command("ring_payload", [rt](CommandCall& call) -> Result<Answer> {
    auto answer = ring_payload_answer(call.app, rt->state, call.window_label);
    if (!answer) return std::move(answer).take_error();
    return Answer{std::move(answer).value()};
  });
  dispatcher.register_command("ring_action", [rt](CommandCall& call) -> Result<Answer> {
    auto answer = ring_action(call.app, rt->state, *rt->effects, rt->delayed, call.window_label,
                              call.args.text("outcome"), call.args.opt_flag("camera").value_or(false));
    if (!answer) return std::move(answer).take_error();
    return Answer{std::move(answer).value()};
  });
  dispatcher.register_command("test_ring", [rt](CommandCall& call) -> Result<Answer> {
    // A refused caller hears so at once, before any wait.
    if (auto allowed = require_app_origin(call.app, call.window_label); !allowed) return err(allowed.error());
    const std::uint64_t delay = call.args.number("delaySec").value_or(0);
    const std::string kind = call.args.text("kind");
    // Quiet hours are asked when the ring shows, not when it was asked for.
    auto show = [rt, kind]() -> Result<Answer> {
      const bool quiet = kind != "alert" && kind != "emergency" && server::in_quiet_hours(rt->state, rt->shell.clock());
      if (auto failed = show_test_ring(rt->shell, kind, quiet, example_text(rt->state, rt->shell.clock()))) {
        return err(std::move(*failed));
      }
      return Answer{nlohmann::json(nullptr)};
    };
    if (delay == 0) return show();
    // The wait is a timer; the ring then shows on the main thread, which answers the page.
    auto reply = call.reply;
    state::ShellServices* sh = &rt->shell;
    const bool waiting = rt->after(std::chrono::seconds(std::min(delay, kMaxTestRingDelaySec)), [sh, show, reply] {
      (void)sh->post_main([show, reply] {
        if (reply) respond_invoke(*reply, show());
      });
    });
    if (!waiting) return err(std::string("the delay could not be started"));
    return Answer{AnswerLater{}};
  });
}

void install_ring_commands(Dispatcher& dispatcher, Managed& managed, platform::App& app, state::AppState& state,
                           state::ShellServices& shell, server::Executor& executor, const time::Clock& clock) {
  auto runtime =
      std::make_shared<RingRuntime>(state, shell, std::make_unique<AppRingEffects>(app, state, shell, executor, clock));
  managed.manage(runtime);
  install_ring_commands(dispatcher, *runtime);
  // The ends of rings their pages do not give; it keeps the runtime it acts through.
  auto watch = std::make_shared<RingWatch>(app, state, *runtime->effects, runtime->delayed, clock, runtime->after, runtime);
  watch->attach();
  managed.manage(watch);
}

}  // namespace ql::shell
