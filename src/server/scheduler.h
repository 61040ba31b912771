#pragma once
// The one-second scheduler: turns the cached feed into once-only moments (reminders, class
// rings, missed classes, live re-rings, academy calls and alerts) and hands each to the main
// thread. The pass itself is a pure function so every timeline can be tested without threads;
// SchedulerTask adds the state locks, the file and the clock-jump wake of the poller, and
// start_scheduler runs it on its own thread.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include "core/feed/feed.h"
#include "core/time/clock.h"
#include "core/time/instant.h"
#include "src/server/executor.h"
#include "src/server/schedule_action.h"
#include "src/state/scheduler_state.h"

namespace ql::state {
class AppState;
class ShellServices;
}  // namespace ql::state

namespace ql::server {

// Seconds that shape the timeline.
inline constexpr std::int64_t kReminderLeadSeconds = 300;
inline constexpr std::int64_t kRingWindowSeconds = 600;
inline constexpr std::int64_t kDefaultSessionSeconds = 3'600;
inline constexpr std::int64_t kKeyGraceSeconds = 7'200;  // session keys after the end; call keys
inline constexpr std::int64_t kAlertKeySeconds = 259'200;
inline constexpr std::int64_t kFreshEmergencySeconds = 7'200;
inline constexpr std::int64_t kClockJumpSeconds = 10;
inline constexpr std::uint64_t kSaveEveryTicks = 60;
// The scheduler sleeps at most until the next whole minute of server time; a change of the feed
// that brings a moment sooner wakes it (wake_scheduler_if_due).
inline constexpr std::int64_t kLongestSleepSeconds = 60;
// How long before a class's ring the shell starts keeping a page process ready for its card.
inline constexpr std::int64_t kCardHeadStartSeconds = 120;
struct ScheduleSwitches {
  bool reminder = true;         // notify.reminder
  bool ring_again_live = true;  // ringAgainLive
};

struct SchedulePass {
  state::Scheduler memory;
  std::vector<ScheduleAction> actions;  // sessions (feed order), then the call, then alerts
};

// One evaluation of the feed at `now` (server time): the moments that are due and not yet
// fired, and the memory with their keys recorded, alerts primed and expired keys pruned.
SchedulePass run_schedule_pass(state::Scheduler memory, const feed::Feed& feed, ScheduleSwitches switches,
                               time::Instant now);

// Whether a class card may ring soon: a ringing class whose ring is due within
// kCardHeadStartSeconds (or due now and not yet rung), or one that rang before it went live
// and may ring once more whenever the academy says it is live. An academy call or an alert
// cannot be foreseen; their cards start without a head start.
bool class_card_soon(const schedule::FiredMap& fired, const feed::Feed& feed, ScheduleSwitches switches,
                     time::Instant now);
// Of those, the class whose first ring comes first (the feed's order between two at once);
// nothing when none is due within the head start.
std::optional<feed::Session> class_card_ahead(const schedule::FiredMap& fired, const feed::Feed& feed,
                                              time::Instant now);

// Where the feed's class with session key `key` stands at `now` (server time). Joinable: it is
// in the feed, neither ended nor cancelled, has an action and a start, and has not reached its
// end (its `ends_at`, else an hour after its start). Cancelled: its status says so. Over: its
// status is "ended" or its end has come. Gone: not in the feed, or it cannot be joined for
// another reason (no action, no start).
enum class ClassStanding { Joinable, Cancelled, Over, Gone };
struct ClassState {
  ClassStanding standing = ClassStanding::Gone;
  std::string title;  // the session's title; empty when it is not in the feed
  std::optional<feed::Session> session;  // the session as the feed now describes it, when there
};
ClassState class_standing(const feed::Feed& feed, std::string_view key, time::Instant now);

// Whether a class's first ring may still ring at `now`: from its start until kRingWindowSeconds
// after it, as the scheduler rings it (after that it reports the class missed instead).
bool within_ring_window(const feed::Session& s, time::Instant now);

// Forgets the moments of `moved`, a class the academy moved to a later start (ring, live ring,
// missed), so it rings again at its new time. Its reminder is forgotten only while the new
// reminder's moment is still ahead at `now`: a reminder already given is not given again just
// because the class moved into the minutes it covers, but a class moved far later is reminded
// of again before its new start.
void forget_class_moments(schedule::FiredMap& fired, const feed::Session& moved, time::Instant now);

// Whether a pass now (server time) would hand over moments: what a poll stored that must not
// wait for the next tick (an academy call that rings or ends, an emergency, an alert). Leaves
// the scheduler's memory as it is.
bool moments_due(state::AppState& state, const time::Clock& clock);

// The first whole second after `now`, up to the next whole minute, at which a pass would hand
// over a moment or whether a class card may ring soon would change; nothing when there is none.
std::optional<time::Instant> next_moment(const state::Scheduler& memory, const feed::Feed& feed,
                                         ScheduleSwitches switches, time::Instant now);

// What a poll does once it has stored a feed: wakes the scheduler when moments are due now, or
// when the feed brings a moment before the tick the sleeping scheduler planned.
void wake_scheduler_if_due(state::AppState& state, const time::Clock& clock);

// From `now` to just after the next whole second of the same clock. Feed moments fall on
// whole seconds, so ticks there see each moment within milliseconds of it instead of up to a
// second late, at the same one tick per second.
std::chrono::nanoseconds delay_to_next_second(time::Instant now);

// What a posted moment is handed to on the main thread.
using ActionHandler = std::function<void(const ScheduleAction&)>;

// The task around the pass. tick() is one timer tick; it is called from one thread only.
class SchedulerTask {
 public:
  // Remembers the wall clock now, so the first tick sees no jump.
  SchedulerTask(state::AppState& state, state::ShellServices& shell, ActionHandler handler);

  void tick();
  std::uint64_t ticks() const { return ticks_; }
  // The wait from now to the next tick: just after the next whole second of server time.
  std::chrono::nanoseconds until_next_second() const;
  // The program's timing: the server time of the next tick the last tick() planned (the next
  // moment of the feed, else the next whole minute), and the wait from now until just after it.
  time::Instant next_tick() const { return next_tick_; }
  std::chrono::nanoseconds until_next_tick() const;

 private:
  // Tells the shell when a class card may ring soon and when that is over; only changes are
  // told.
  void tell_class_card_soon(bool soon);
  // Hands the class whose card can be made ready to the main thread; only changes are told.
  void tell_class_card_ahead(std::optional<feed::Session> ahead);
  // Writes the memory when it differs from what was written last.
  void save_if_changed();

  state::AppState& state_;
  state::ShellServices& shell_;
  ActionHandler handler_;
  // Plans the next tick from the memory and feed as this tick left them.
  void plan(const std::optional<time::Instant>& moment, time::Instant now);

  std::uint64_t ticks_ = 0;
  time::Instant previous_wall_;
  std::chrono::nanoseconds previous_mono_{0};
  std::chrono::nanoseconds last_save_check_{0};
  time::Instant next_tick_;
  bool class_card_soon_ = false;
  std::optional<feed::Session> class_card_ahead_;
  // The rings nobody answered that wait to be handed over to be judged again, by key: those the
  // program ended under, once the first poll of this start has ended (on the academy's feed, or
  // on the cached one when it could not be reached), and those an account took up again at its
  // return. A ring handed over meanwhile is not among them: it is on its card or in line.
  std::unordered_set<std::string> to_judge_;
  bool to_judge_since_sign_out_ = false;  // for the log
  // The memory as last written (at first, as read at start).
  state::Scheduler saved_;
};

// Runs a SchedulerTask on its own thread: the first tick at once, then one per period, and one
// at once whenever the state's wake_scheduler is signalled (the due tick is kept). A period
// of one second is the program's timing: each tick sleeps until just after the next moment the
// feed holds or the next whole minute of server time (until_next_tick), whichever comes first,
// and publishes that time in the state's scheduler_next_tick while it sleeps; other periods
// (tests) are measured from the previous tick's due time, overdue ticks back to back. Ends when stop is requested (the returned thread's destructor requests it and joins).
std::jthread start_scheduler(state::AppState& state, state::ShellServices& shell, ActionHandler handler,
                             std::chrono::nanoseconds period = std::chrono::seconds(1));

// The program's scheduler: every moment is carried out on the main thread by
// dispatch_schedule_action, acknowledgements going out through the executor.
std::jthread run_scheduler(state::AppState& state, state::ShellServices& shell, Executor& executor);

}  // namespace ql::server
