/*
 * Ends rings and announcements whose page can no longer do so. Opening a card records its
 * generation and due moment and arms a one-shot wait, whose job only posts back to the main
 * thread; there the record is checked again before the held ring is answered as a time-out. A page
 * process that ends leads to one rebuild of the card under a new generation, or to that same
 * time-out. Announcements get no deadline here, only one rebuild and then a notification.
 */
#include "src/shell/ring/ring_watch.h"

#include <algorithm>
#include <string>
#include <utility>

#include "src/shell/ring/ring_windows.h"
#include "src/state/log_writer.h"

namespace ql::shell {
namespace {

// Rounds up so the wait does not end before the due moment: 1.2 ms becomes 2 ms. A moment already
// past gives 0.
std::chrono::milliseconds whole_ms(std::chrono::nanoseconds d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d);
  return std::max(ms, std::chrono::milliseconds(0));
}

}  // namespace

std::uint32_t page_countdown_seconds(std::uint32_t timeout_sec) {
  if (timeout_sec == 0) return 30;
  return std::clamp<std::uint32_t>(timeout_sec, 5, 120);
}

RingWatch::RingWatch(platform::App& app, state::AppState& state, RingEffects& effects, DelayedJobs& delayed,
                     const time::Clock& clock, Timer after, std::shared_ptr<const void> keep)
    : app_(app),
      state_(state),
      effects_(effects),
      delayed_(delayed),
      clock_(clock),
      after_(std::move(after)),
      keep_(std::move(keep)) {}

void RingWatch::attach() {
  // Weak, because the openers keep this callback: a strong pointer there would hold the watch and
  // its keep_ alive.
  std::weak_ptr<RingWatch> weak = weak_from_this();
  set_ring_card_watch([weak](std::string_view label, std::uint64_t generation, const ring::RingPayload& payload) {
    if (auto self = weak.lock()) self->card_shown(label, generation, payload);
  });
}

void RingWatch::card_shown(std::string_view label, std::uint64_t generation, const ring::RingPayload& payload) {
  if (label == kEmergencyWindowLabel) {
    // Each newly opened announcement gets its own single rebuild; the rebuild below does not pass
    // through here, so the flag survives it.
    emergency_shown_again_ = false;
    return;
  }
  if (label != kRingWindowLabel) return;
  // A payload of 60 s is due after 65 s, one of 0 after 35 s.
  const std::chrono::nanoseconds in =
      std::chrono::seconds(page_countdown_seconds(payload.timeout_sec)) + kRingDeadlineGrace;
  card_ = Card{generation, clock_.monotonic() + in, false};
  arm(generation, in);
}

void RingWatch::arm(std::uint64_t generation, std::chrono::nanoseconds in) {
  std::weak_ptr<RingWatch> weak = weak_from_this();
  platform::App* app = &app_;
  const bool armed = after_(whole_ms(in), [weak, app, generation] {
    (void)app->post([weak, generation] {
      if (auto self = weak.lock()) self->deadline_due(generation);
    });
  });
  if (!armed) state::log_line("warn", "ring", "the card's deadline could not be set; only its page can end it");
}

void RingWatch::deadline_due(std::uint64_t generation) {
  // Earlier waits are not cancelled, only ignored here. The window's generation is compared too,
  // since an announcement that sets a class ring aside advances it without touching card_.
  if (!card_ || card_->generation != generation || ring_window_generation() != generation) return;
  const std::chrono::nanoseconds now = clock_.monotonic();
  if (now < card_->due) {
    arm(generation, card_->due - now);
    return;
  }
  end_as_timeout("its page did not end it in time");
}

void RingWatch::end_as_timeout(std::string_view why) {
  card_.reset();
  const std::optional<ring::RingPayload> held = state_.current_ring.copy();
  if (!held) return;
  state::log_line("warn", "ring", held->type + " card ended by the program: " + std::string(why));
  // What the page's countdown sends: an alert is dismissed, a class or a call is missed.
  (void)answer_ring_card(app_, state_, effects_, delayed_, held->type == "alert" ? "dismiss" : "timeout");
}

void RingWatch::page_process_gone(std::string_view label) {
  if (label == kRingWindowLabel) {
    card_process_gone();
  } else if (label == kEmergencyWindowLabel) {
    emergency_process_gone();
  } else if (label == kRingAheadLabel) {
    // Never seen, nothing to tell: the ring builds its card afresh.
    drop_ring_card_ahead(app_);
  }
}

void RingWatch::card_process_gone() {
  if (!card_ || card_->generation != ring_window_generation()) return;
  std::optional<ring::RingPayload> held = state_.current_ring.copy();
  // Answered already: the window is on its way out.
  if (!held) return;
  const std::chrono::nanoseconds now = clock_.monotonic();
  // Without the grace this is the page's own remainder: a 30 s ring stopped at 20 s has 35 - 5 -
  // 20 = 10 s left.
  const std::chrono::nanoseconds left = card_->due - kRingDeadlineGrace - now;
  if (card_->shown_again || left < kShowAgainAtLeast) {
    end_as_timeout(card_->shown_again ? "its page stopped twice" : "its page stopped");
    return;
  }
  // The page counts down what is left of the ring, not the whole of it again.
  held->timeout_sec = static_cast<std::uint32_t>(std::chrono::ceil<std::chrono::seconds>(left).count());
  // Stored before building, so the page reads the same shortened countdown if it asks for its
  // payload.
  state_.current_ring.set(*held);
  if (auto failed = build_ring_card(app_, state_, *held)) {
    end_as_timeout("its page stopped and the card could not be built again: " + *failed);
    return;
  }
  state::log_line("warn", "ring", held->type + " card's page stopped; shown again");
  // The build advanced the generation, which voids the old wait, so a new one is armed for the
  // unchanged due moment.
  card_->generation = ring_window_generation();
  card_->shown_again = true;
  arm(card_->generation, card_->due - now);
}

void RingWatch::emergency_process_gone() {
  const std::optional<ring::RingPayload> held = state_.current_emergency.copy();
  if (!held) return;
  if (!emergency_shown_again_) {
    emergency_shown_again_ = true;
    // The builder returns an error text, so an empty result means success; a failed build falls
    // through to the notification.
    if (!build_emergency(app_, state_, *held)) {
      state::log_line("warn", "ring", "announcement's page stopped; shown again");
      return;
    }
  }
  // Stopped twice: the announcement still reaches the person, as a notification (never held
  // back: an announcement is never quiet). It was not acknowledged.
  state_.current_emergency.set(std::nullopt);
  app_.destroy(kEmergencyWindowLabel);
  state::log_line("warn", "ring", "announcement's page stopped again; shown as a notification");
  effects_.show_notification(held->title, held->subtitle);
  // Its screen has gone like any card's: a class ring it covered comes back.
  effects_.card_gone();
}

}  // namespace ql::shell
