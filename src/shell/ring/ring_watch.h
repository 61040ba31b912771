#pragma once
// The shell owns the end of every ring. The card's page counts down and sends the time-out, but
// a page can stop at any moment (its web process crashes or is killed, a page that hangs): the
// card would then stay on screen, blank and above everything, and an academy call held that way
// keeps every later ring out. So each card has a native deadline a little after the page's own
// countdown, which ends the ring through the page's own path (the same acknowledgement and
// notice); and a card whose page process ends is shown again in a new process while its ring
// still runs, once, or else ends as its time-out. An announcement whose page process ends is
// shown again once; if it ends again, the announcement goes to a system notification.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "core/ring/ring_payload.h"
#include "core/time/clock.h"
#include "src/platform/app.h"
#include "src/shell/ring/ring_answer.h"
#include "src/state/app_state.h"

namespace ql::shell {

// How long after the page's own countdown the shell ends a ring the page has not ended.
inline constexpr std::chrono::seconds kRingDeadlineGrace{5};
// Less than this left of the countdown: a card whose process ended is not shown again.
inline constexpr std::chrono::seconds kShowAgainAtLeast{2};

// The seconds the ring page counts down for a payload: 30 when it says 0, else 5 to 120.
std::uint32_t page_countdown_seconds(std::uint32_t timeout_sec);

class RingWatch : public std::enable_shared_from_this<RingWatch> {
 public:
  // Runs a job once after the delay, off the main thread; false when it cannot.
  using Timer = std::function<bool(std::chrono::milliseconds, std::function<void()>)>;

  // Everything given outlives the watch (`keep` is held for that).
  RingWatch(platform::App& app, state::AppState& state, RingEffects& effects, DelayedJobs& delayed,
            const time::Clock& clock, Timer after, std::shared_ptr<const void> keep = {});

  // Makes this watch the one the ring openers tell (set_ring_card_watch); it stops hearing when
  // it goes.
  void attach();

  // Main thread. A card or announcement was opened (see RingCardShown).
  void card_shown(std::string_view label, std::uint64_t generation, const ring::RingPayload& payload);
  // The wait armed for the card of that generation is over.
  void deadline_due(std::uint64_t generation);
  // The web process of the window's page ended; labels other than the two ring windows: nothing.
  void page_process_gone(std::string_view label);

 private:
  struct Card {
    std::uint64_t generation = 0;
    std::chrono::nanoseconds due{0};  // on the clock's monotonic scale
    bool shown_again = false;
  };
  void arm(std::uint64_t generation, std::chrono::nanoseconds in);
  // Ends the held ring as the page's time-out would.
  void end_as_timeout(std::string_view why);
  void card_process_gone();
  void emergency_process_gone();

  platform::App& app_;
  state::AppState& state_;
  RingEffects& effects_;
  DelayedJobs& delayed_;
  const time::Clock& clock_;
  Timer after_;
  std::shared_ptr<const void> keep_;
  std::optional<Card> card_;
  bool emergency_shown_again_ = false;
};

}  // namespace ql::shell
