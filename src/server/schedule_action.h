#pragma once
// One moment the scheduler found, handed to the main thread. Each moment carries its own copy
// of the session, call or alert, so the main thread never looks into the feed cache for it.
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "core/feed/feed.h"
#include "src/state/scheduler_state.h"

namespace ql::server {

enum class ScheduleKind : std::uint8_t {
  Reminder,
  ClassStart,
  ClassLive,
  Missed,
  IncomingCall,
  CallEnded,
  Alert,
  // The rings nobody answered before the program last ended, judged again once the first poll
  // of the start has ended; and those an account signed out under, once it is back.
  Unanswered,
  // The class whose first ring comes next, within the card's head start: its card can be made
  // ready. A session without a key: none any more. Nothing is recorded for it.
  ClassAhead,
};

struct ScheduleAction {
  ScheduleKind kind = ScheduleKind::Reminder;
  // Session for the five class kinds, Call for IncomingCall, the call id for CallEnded,
  // Alert for Alert, the rings for Unanswered. Built only through the factories below, so kind and payload agree.
  std::variant<feed::Session, feed::Call, std::uint64_t, feed::Alert, std::vector<state::UnansweredRing>> payload;

  static ScheduleAction reminder(feed::Session s) { return {ScheduleKind::Reminder, std::move(s)}; }
  static ScheduleAction class_start(feed::Session s) { return {ScheduleKind::ClassStart, std::move(s)}; }
  static ScheduleAction class_live(feed::Session s) { return {ScheduleKind::ClassLive, std::move(s)}; }
  static ScheduleAction missed(feed::Session s) { return {ScheduleKind::Missed, std::move(s)}; }
  static ScheduleAction class_ahead(std::optional<feed::Session> s) {
    return {ScheduleKind::ClassAhead, s ? std::move(*s) : feed::Session{}};
  }
  static ScheduleAction incoming_call(feed::Call c) { return {ScheduleKind::IncomingCall, std::move(c)}; }
  static ScheduleAction call_ended(std::uint64_t id) { return {ScheduleKind::CallEnded, id}; }
  static ScheduleAction alert(feed::Alert a) { return {ScheduleKind::Alert, std::move(a)}; }
  static ScheduleAction unanswered(std::vector<state::UnansweredRing> rings) {
    return {ScheduleKind::Unanswered, std::move(rings)};
  }

  const feed::Session& session() const { return std::get<feed::Session>(payload); }
  const feed::Call& call() const { return std::get<feed::Call>(payload); }
  std::uint64_t call_id() const { return std::get<std::uint64_t>(payload); }
  const feed::Alert& alert_record() const { return std::get<feed::Alert>(payload); }
  const std::vector<state::UnansweredRing>& rings() const { return std::get<std::vector<state::UnansweredRing>>(payload); }

  friend bool operator==(const ScheduleAction&, const ScheduleAction&) = default;
};

}  // namespace ql::server
