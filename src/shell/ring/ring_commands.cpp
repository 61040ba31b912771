#include "src/shell/ring/ring_commands.h"

#include <algorithm>
#include <vector>
#include <utility>

#include "core/policy/policy.h"
#include "core/ring/ring_json.h"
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

}  // namespace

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
  (void)answer_emergency_card(app, state, effects, outcome);
  return nlohmann::json(nullptr);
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
