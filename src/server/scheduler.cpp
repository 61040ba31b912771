#include "src/server/scheduler.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>

#include "core/schedule/schedule_timing.h"
#include "src/platform/thread_name.h"
#include "src/server/action_dispatcher.h"
#include "src/state/app_state.h"
#include "src/state/history_files.h"
#include "src/state/kept_moments.h"
#include "src/state/log_writer.h"
#include "src/state/shell_services.h"
#include "src/state/snapshot.h"

namespace ql::server {

namespace {

using time::add_seconds;
using time::Instant;

bool session_counts(const feed::Session& s) {
  return s.action.has_value() && s.status != "ended" && s.status != "cancelled" && s.starts_at.has_value();
}

// Keys are stored in whole seconds, like remember_fired does.
void put_key(schedule::FiredMap& fired, const std::string& key, Instant expires) {
  fired.insert_or_assign(key, expires.seconds);
}

// Where a counted session ends: its own end, else an hour after its start.
Instant session_end(const feed::Session& s) {
  return s.ends_at ? *s.ends_at : add_seconds(*s.starts_at, kDefaultSessionSeconds);
}

void session_moments(schedule::FiredMap& fired, const feed::Session& s, ScheduleSwitches sw, Instant now,
                     std::vector<ScheduleAction>& out) {
  if (!session_counts(s)) return;
  const Instant start = *s.starts_at;
  const Instant end = session_end(s);
  if (!(now < end)) return;
  const Instant expires = add_seconds(end, kKeyGraceSeconds);

  if (sw.reminder && add_seconds(start, -kReminderLeadSeconds) <= now && now < start &&
      schedule::remember_fired(fired, "rem:" + s.key, expires)) {
    out.push_back(ScheduleAction::reminder(schedule::clone_session(s)));
  }
  if (!s.ring) return;

  const std::string ring_key = "ring:" + s.key;
  const std::string prelive_key = "prelive:" + s.key;
  const Instant ring_closes = add_seconds(start, kRingWindowSeconds);
  if (start <= now && now < ring_closes && !fired.contains(ring_key)) {
    put_key(fired, ring_key, expires);
    // Remembers that the class rang before it went live, which allows one ring more then.
    if (s.status != "live") put_key(fired, prelive_key, expires);
    out.push_back(ScheduleAction::class_start(schedule::clone_session(s)));
  } else if (now >= ring_closes && !fired.contains(ring_key) &&
             schedule::remember_fired(fired, "missed:" + s.key, expires)) {
    // The ring key too, so a class is either rung or missed, never both.
    put_key(fired, ring_key, expires);
    out.push_back(ScheduleAction::missed(schedule::clone_session(s)));
  }

  if (sw.ring_again_live && s.status == "live" && fired.contains(prelive_key) && s.action != "start" &&
      schedule::remember_fired(fired, "live:" + s.key, expires)) {
    out.push_back(ScheduleAction::class_live(schedule::clone_session(s)));
  }
}

bool first_ring_soon(const schedule::FiredMap& fired, const feed::Session& s, Instant now) {
  const Instant start = *s.starts_at;
  return !fired.contains("ring:" + s.key) && add_seconds(start, -kCardHeadStartSeconds) <= now &&
         now < add_seconds(start, kRingWindowSeconds);
}

bool live_ring_possible(const schedule::FiredMap& fired, const feed::Session& s, ScheduleSwitches sw) {
  return sw.ring_again_live && s.action != "start" && fired.contains("prelive:" + s.key) &&
         !fired.contains("live:" + s.key);
}

void call_moments(state::Scheduler& memory, const feed::Feed& feed, Instant now, std::vector<ScheduleAction>& out) {
  if (const feed::Call* call = schedule::ringing_call(feed, now)) {
    if (schedule::remember_fired(memory.fired, "call:" + std::to_string(call->id),
                                 add_seconds(now, kKeyGraceSeconds))) {
      memory.ringing_call = call->id;
      out.push_back(ScheduleAction::incoming_call(*call));
    }
    return;
  }
  if (const auto ended = std::exchange(memory.ringing_call, std::nullopt)) {
    out.push_back(ScheduleAction::call_ended(*ended));
  }
}

bool fresh_emergency(const feed::Alert& a, Instant now) {
  return a.type == "emergency" && a.created_at && time::diff_seconds(now, *a.created_at) < kFreshEmergencySeconds;
}

void alert_moments(state::Scheduler& memory, const feed::Feed& feed, Instant now, std::vector<ScheduleAction>& out) {
  const Instant expires = add_seconds(now, kAlertKeySeconds);
  for (const feed::Alert& a : feed.alerts) {
    if (a.id.empty()) continue;
    // Before the first pass the alerts already in the feed are old news; only a recent
    // emergency still deserves the screen.
    const bool eligible = memory.alerts_primed || fresh_emergency(a, now);
    const bool fresh_key = schedule::remember_fired(memory.fired, "alert:" + a.id, expires);
    if (fresh_key && eligible) out.push_back(ScheduleAction::alert(a));
  }
  memory.alerts_primed = true;
}

// The rings among the moments: each is unanswered from now until the person answers it or is
// told of it. An alert rings only when it is urgent (neither an announcement nor its end).
void note_unanswered(state::Scheduler& memory, const std::vector<ScheduleAction>& actions) {
  for (const ScheduleAction& a : actions) {
    std::string key;
    if (a.kind == ScheduleKind::ClassStart) {
      key = "ring:" + a.session().key;
    } else if (a.kind == ScheduleKind::ClassLive) {
      key = "live:" + a.session().key;
    } else if (a.kind == ScheduleKind::Alert) {
      const feed::Alert& alert = a.alert_record();
      if (alert.type == "emergency" || alert.type == "emergency_clear" || alert.severity != "critical") continue;
      key = "alert:" + alert.id;
    } else {
      continue;
    }
    const bool known = std::any_of(memory.unanswered.begin(), memory.unanswered.end(),
                                   [&key](const state::UnansweredRing& r) { return r.key == key; });
    if (known) continue;
    if (memory.unanswered.size() >= state::kMaxUnansweredRings) {
      // Never reached by a real day; the file stays within what is read back.
      state::log_line("warn", "ring", "unanswered " + memory.unanswered.front().key + " forgotten: " +
                                          std::to_string(state::kMaxUnansweredRings) + " rings nobody answered are kept at most");
      memory.unanswered.erase(memory.unanswered.begin());
    }
    memory.unanswered.push_back(state::UnansweredRing{std::move(key), false});
  }
}

// Which feed the rings nobody answered are judged on, for the log.
std::string judged_on(state::FirstPoll first_poll, bool after_sign_out) {
  if (after_sign_out) return "nobody answered before the sign-out, judged on the account's feed at its return";
  if (first_poll == state::FirstPoll::Answered) {
    return "nobody answered before the program ended, judged on the academy's feed after the start";
  }
  return "nobody answered before the program ended, judged on the feed cached before it ended: the academy could "
         "not be reached";
}

void prune(schedule::FiredMap& fired, Instant now) {
  const std::int64_t cutoff = add_seconds(now, -1).seconds;
  std::erase_if(fired, [cutoff](const auto& entry) { return entry.second <= cutoff; });
}

struct PassInput {
  feed::Feed feed;
  ScheduleSwitches switches;
  Instant now;  // server time
};

// What a pass works on; nothing while demo mode owns the feed, unpaired or without a feed.
std::optional<PassInput> pass_input(state::AppState& state, const time::Clock& clock) {
  if (state.demo_role.copy().has_value() || !state.install.with([](const auto& install) { return install.paired; })) {
    return std::nullopt;
  }
  std::optional<feed::Feed> feed = state.feed_cache.with([](const auto& cache) { return cache.feed; });
  if (!feed) return std::nullopt;
  const ScheduleSwitches switches = state.settings.with([](const state::Settings& s) {
    return ScheduleSwitches{s.notify.reminder, s.ring_again_live};
  });
  return PassInput{std::move(*feed), switches, state::server_now(state, clock)};
}

}  // namespace

bool moments_due(state::AppState& state, const time::Clock& clock) {
  std::optional<PassInput> input = pass_input(state, clock);
  if (!input) return false;
  return !run_schedule_pass(state.scheduler.copy(), input->feed, input->switches, input->now).actions.empty();
}

std::optional<Instant> next_moment(const state::Scheduler& memory, const feed::Feed& feed, ScheduleSwitches switches,
                                   Instant now) {
  // Each whole second up to the minute, as a tick there would see it: a pass is cheap beside a
  // wake-up of the thread.
  const bool soon_now = class_card_soon(memory.fired, feed, switches, now);
  const std::int64_t minute = now.seconds - ((now.seconds % 60) + 60) % 60 + kLongestSleepSeconds;
  for (std::int64_t second = now.seconds + 1; second <= minute; ++second) {
    const Instant t{second, 0};
    SchedulePass pass = run_schedule_pass(memory, feed, switches, t);
    if (!pass.actions.empty() || class_card_soon(pass.memory.fired, feed, switches, t) != soon_now) return t;
  }
  return std::nullopt;
}

void wake_scheduler_if_due(state::AppState& state, const time::Clock& clock) {
  if (moments_due(state, clock)) {
    state.wake_scheduler.signal();
    return;
  }
  // A moment the feed now holds before the tick the sleeping scheduler planned.
  const std::optional<Instant> planned = state.scheduler_next_tick.copy();
  if (!planned) return;
  std::optional<PassInput> input = pass_input(state, clock);
  if (!input) return;
  const std::optional<Instant> next = next_moment(state.scheduler.copy(), input->feed, input->switches, input->now);
  if (next && *next < *planned) state.wake_scheduler.signal();
}

SchedulePass run_schedule_pass(state::Scheduler memory, const feed::Feed& feed, ScheduleSwitches switches,
                               time::Instant now) {
  SchedulePass pass;
  for (const feed::Session& s : feed.sessions) session_moments(memory.fired, s, switches, now, pass.actions);
  call_moments(memory, feed, now, pass.actions);
  alert_moments(memory, feed, now, pass.actions);
  prune(memory.fired, now);
  pass.memory = std::move(memory);
  return pass;
}

bool class_card_soon(const schedule::FiredMap& fired, const feed::Feed& feed, ScheduleSwitches switches,
                     time::Instant now) {
  return std::any_of(feed.sessions.begin(), feed.sessions.end(), [&](const feed::Session& s) {
    if (!session_counts(s) || !s.ring || !(now < session_end(s))) return false;
    return first_ring_soon(fired, s, now) || live_ring_possible(fired, s, switches);
  });
}

std::optional<feed::Session> class_card_ahead(const schedule::FiredMap& fired, const feed::Feed& feed,
                                              time::Instant now) {
  const feed::Session* first = nullptr;
  for (const feed::Session& s : feed.sessions) {
    if (!session_counts(s) || !s.ring || !(now < session_end(s)) || !first_ring_soon(fired, s, now)) continue;
    if (!first || time::diff_seconds(*s.starts_at, *first->starts_at) < 0) first = &s;
  }
  if (!first) return std::nullopt;
  return schedule::clone_session(*first);
}

ClassState class_standing(const feed::Feed& feed, std::string_view key, time::Instant now) {
  const auto found = std::find_if(feed.sessions.begin(), feed.sessions.end(),
                                  [key](const feed::Session& s) { return s.key == key; });
  if (found == feed.sessions.end()) return {};
  const feed::Session& s = *found;
  ClassState out{ClassStanding::Gone, s.title, s};
  if (s.status == "cancelled") {
    out.standing = ClassStanding::Cancelled;
  } else if (s.status == "ended" || (s.starts_at && !(now < session_end(s)))) {
    out.standing = ClassStanding::Over;
  } else if (session_counts(s)) {
    out.standing = ClassStanding::Joinable;
  }
  return out;
}

bool within_ring_window(const feed::Session& s, time::Instant now) {
  return s.starts_at && *s.starts_at <= now && now < add_seconds(*s.starts_at, kRingWindowSeconds);
}

void forget_class_moments(schedule::FiredMap& fired, const feed::Session& moved, time::Instant now) {
  for (const char* kind : {"ring:", "prelive:", "live:", "missed:"}) fired.erase(kind + moved.key);
  if (moved.starts_at && now < add_seconds(*moved.starts_at, -kReminderLeadSeconds)) fired.erase("rem:" + moved.key);
}

std::chrono::nanoseconds delay_to_next_second(time::Instant now) {
  // A few milliseconds past the second: a wake-up a hair early would otherwise see the moment
  // as not yet reached and leave it to the tick after.
  constexpr std::chrono::nanoseconds kPastTheSecond = std::chrono::milliseconds(3);
  return std::chrono::seconds(1) - std::chrono::nanoseconds(now.nanoseconds) + kPastTheSecond;
}

SchedulerTask::SchedulerTask(state::AppState& state, state::ShellServices& shell, ActionHandler handler)
    : state_(state),
      shell_(shell),
      handler_(std::move(handler)),
      previous_wall_(shell.clock().utc_now()),
      previous_mono_(shell.clock().monotonic()),
      last_save_check_(previous_mono_),
      saved_(state.scheduler.copy()) {
  for (const state::UnansweredRing& r : saved_.unanswered) to_judge_.insert(r.key);
}

void SchedulerTask::tick() {
  ++ticks_;

  // A wall clock moved forward (resume from suspend, a manual change) makes the poll timing
  // stale: poll at once. The plain system clock, not the server-corrected one, against the
  // time the thread itself measured since the tick before (ticks may be a minute apart).
  const Instant wall = shell_.clock().utc_now();
  const std::chrono::nanoseconds mono = shell_.clock().monotonic();
  const std::int64_t slept = std::chrono::duration_cast<std::chrono::seconds>(mono - previous_mono_).count();
  if (time::diff_seconds(wall, previous_wall_) - slept > kClockJumpSeconds) state_.wake_poller.signal();
  previous_wall_ = wall;
  previous_mono_ = mono;
  // The memory's quiet changes (pruning, the first recording of alerts) are written once a
  // minute: every 60 ticks, or a minute after the last look when ticks are further apart.
  bool save_due = ticks_ % kSaveEveryTicks == 0;
  if (mono - last_save_check_ >= std::chrono::seconds(kLongestSleepSeconds)) {
    save_due = true;
    last_save_check_ = mono;
  }

  std::optional<PassInput> input = pass_input(state_, shell_.clock());
  if (!input) {
    tell_class_card_ahead(std::nullopt);
    tell_class_card_soon(false);
    plan(std::nullopt, state::server_now(state_, shell_.clock()));
    return;
  }
  // Nothing is new or old until the memory is the feed's account's.
  if (state::adopt_feed_account(state_, shell_.secrets(), input->feed, input->now)) {
    for (const state::UnansweredRing& r : state_.scheduler.copy().unanswered) to_judge_.insert(r.key);
    to_judge_since_sign_out_ = true;
  }
  // Before the first poll of this start has ended the cache may hold a class the academy has
  // cancelled, moved or taken away since: the rings the program ended under wait for it.
  const state::FirstPoll first_poll = state_.first_poll.copy();

  std::vector<ScheduleAction> actions;
  bool soon = false;
  std::optional<feed::Session> ahead;
  bool answers_changed = false;
  state::Scheduler after;
  std::size_t judged = 0;
  const bool after_sign_out = to_judge_since_sign_out_;
  {
    auto memory = state_.scheduler.lock();
    // The rings nobody answered, before this pass hands over new ones: once.
    if (!to_judge_.empty() && first_poll != state::FirstPoll::Pending) {
      std::vector<state::UnansweredRing> rings;
      for (const state::UnansweredRing& r : memory->unanswered) {
        if (to_judge_.contains(r.key)) rings.push_back(r);
      }
      to_judge_.clear();
      to_judge_since_sign_out_ = false;
      judged = rings.size();
      if (judged > 0) actions.push_back(ScheduleAction::unanswered(std::move(rings)));
    }
    SchedulePass pass = run_schedule_pass(std::move(*memory), input->feed, input->switches, input->now);
    *memory = std::move(pass.memory);
    note_unanswered(*memory, pass.actions);
    std::move(pass.actions.begin(), pass.actions.end(), std::back_inserter(actions));
    soon = class_card_soon(memory->fired, input->feed, input->switches, input->now);
    ahead = class_card_ahead(memory->fired, input->feed, input->now);
    answers_changed = memory->unanswered != saved_.unanswered;
    after = *memory;
  }
  plan(next_moment(after, input->feed, input->switches, input->now), input->now);
  if (judged > 0) state::log_line("info", "ring", std::to_string(judged) + " ring(s) " + judged_on(first_poll, after_sign_out));

  if (actions.empty()) {
    // Pruning and the first recording of alerts reach the file within a minute. A minute that
    // changed nothing writes nothing: each write is flushed to the disk, which costs the
    // thread more sleeps than its tick. A ring answered (or shown) is written at once: a crash
    // must not ring an answered class again.
    if (answers_changed || save_due) save_if_changed();
    tell_class_card_ahead(std::move(ahead));
    tell_class_card_soon(soon);
    return;
  }
  // Saved before anything is shown, so a crash right after cannot show it twice, nor lose a
  // ring that nobody has answered yet.
  state::save_scheduler_state(state_);
  saved_ = state_.scheduler.copy();
  for (ScheduleAction& action : actions) {
    // A loop that is gone drops the moment; nothing else to do about it.
    (void)shell_.post_main([handler = handler_, action = std::move(action)] { handler(action); });
  }
  // After the moments: a class card posted above takes the card built ahead for it, and the
  // process kept for it, first.
  tell_class_card_ahead(std::move(ahead));
  tell_class_card_soon(soon);
}

void SchedulerTask::tell_class_card_ahead(std::optional<feed::Session> ahead) {
  if (ahead == class_card_ahead_) return;
  class_card_ahead_ = ahead;
  (void)shell_.post_main([handler = handler_, action = ScheduleAction::class_ahead(std::move(ahead))] { handler(action); });
}

void SchedulerTask::save_if_changed() {
  state::Scheduler memory = state_.scheduler.copy();
  if (memory == saved_) return;
  state::save_scheduler_state(state_);
  saved_ = std::move(memory);
}

void SchedulerTask::tell_class_card_soon(bool soon) {
  if (soon == class_card_soon_) return;
  class_card_soon_ = soon;
  shell_.prepare_ring_window(soon);
}

std::chrono::nanoseconds SchedulerTask::until_next_second() const {
  return delay_to_next_second(state::server_now(state_, shell_.clock()));
}

void SchedulerTask::plan(const std::optional<Instant>& moment, Instant now) {
  if (moment) {
    next_tick_ = *moment;
  } else {
    next_tick_ = Instant{now.seconds - ((now.seconds % 60) + 60) % 60 + kLongestSleepSeconds, 0};
  }
}

std::chrono::nanoseconds SchedulerTask::until_next_tick() const {
  // Just past the moment, as for the next second (delay_to_next_second).
  constexpr std::chrono::nanoseconds kPastTheMoment = std::chrono::milliseconds(3);
  const Instant now = state::server_now(state_, shell_.clock());
  const std::chrono::nanoseconds left = std::chrono::seconds(next_tick_.seconds - now.seconds) +
                                        std::chrono::nanoseconds(next_tick_.nanoseconds - now.nanoseconds);
  return std::max(left, std::chrono::nanoseconds::zero()) + kPastTheMoment;
}

std::jthread start_scheduler(state::AppState& state, state::ShellServices& shell, ActionHandler handler,
                             std::chrono::nanoseconds period) {
  return std::jthread([&state, &shell, handler = std::move(handler), period](std::stop_token stop) {
    platform::name_this_thread("ql-scheduler");
    SchedulerTask task(state, shell, handler);
    auto due = std::chrono::steady_clock::now();
    bool on_time = true;  // this tick is the one that was due, not one a poll woke
    while (!stop.stop_requested()) {
      // While the tick reads the feed, any moment a poll stores is sooner than its plan: the
      // wake it then gets is kept and the next tick follows at once.
      if (period == std::chrono::seconds(1)) state.scheduler_next_tick.set(Instant::max());
      task.tick();
      if (period == std::chrono::seconds(1)) {
        due = std::chrono::steady_clock::now() + task.until_next_tick();
        state.scheduler_next_tick.set(task.next_tick());
      } else if (on_time) {
        // Due times advance from the previous due time, so ticks missed during a long pass are
        // made up back to back.
        due += period;
      }
      // A poll that brought a moment due now (an academy call, an emergency) cuts the wait short.
      const auto left = std::max(due - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero());
      on_time = !state.wake_scheduler.wait_for(left, stop);
    }
    state.scheduler_next_tick.set(std::nullopt);
  });
}

std::jthread run_scheduler(state::AppState& state, state::ShellServices& shell, Executor& executor) {
  return start_scheduler(state, shell, [&state, &shell, &executor](const ScheduleAction& action) {
    dispatch_schedule_action(state, shell, executor, action);
  });
}

}  // namespace ql::server
