#include "src/server/action_dispatcher.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "core/history/history.h"
#include "core/policy/policy.h"
#include "core/ring/ring_payload.h"
#include "src/server/acks.h"
#include "src/server/notifications.h"
#include "src/server/ring_cards.h"
#include "src/server/scheduler.h"
#include "src/state/app_state.h"
#include "src/state/shell_services.h"
#include "src/state/log_writer.h"
#include "src/state/snapshot.h"
#include "src/state/ui_texts.h"
#include "src/state/unanswered_rings.h"

namespace ql::server {

namespace {

constexpr std::uint32_t kCriticalRingTimeout = 60;
constexpr const char* kSeparator = " · ";

struct Context {
  state::AppState& state;
  state::ShellServices& shell;
  DispatchHooks& hooks;
  state::Settings settings;
  bool quiet;  // taken once: it decides whether a ring is silent

  // A text of the interface's tables in the user's language.
  std::string text(std::string_view key, const state::TextVars& vars = {}) const {
    return state::ui_text(settings.lang, key, vars);
  }

  // Every notification asks again at the moment it would appear. False when quiet hours held
  // it back.
  bool notify(const std::string& title, const std::string& body) {
    if (hooks.in_quiet_hours()) return false;
    show_notification(shell, title, body);
    return true;
  }
  bool notify(const Notice& n) { return notify(n.title, n.body); }
};

nlohmann::json ring_ack(const std::string& session_key, const char* event) {
  return {{"event", event}, {"key", session_key}, {"kind", "ring"}};
}

nlohmann::json alert_ack(const std::string& id) { return {{"event", "shown"}, {"id", id}, {"kind", "alert"}}; }

bool waits(const std::optional<std::string>& refused) { return refused && *refused == state::kRingWaits; }

// The title says the minutes really left, to the nearest minute: a reminder is late when the
// program started, or the computer woke, inside the five minutes before the class.
std::string reminder_title(const Context& c, const feed::Session& s) {
  const std::int64_t left =
      s.starts_at ? time::diff_seconds(*s.starts_at, state::server_now(c.state, c.shell.clock())) : 0;
  const std::int64_t minutes = left < 30 ? 0 : (left + 30) / 60;
  if (minutes == 0) return c.text(kReminderNowTitle);
  if (minutes == 1) return c.text(kReminderOneMinuteTitle);
  return c.text(kReminderTitle, {{"n", std::to_string(minutes)}});
}

void reminder(Context& c, const feed::Session& s) {
  if (!c.settings.notify.reminder) return;
  // Each value on its own and the line right to left in Urdu: a Latin title next to the time
  // would otherwise run into it ("… · AM PKT 10:59").
  const std::string& lang = c.settings.lang;
  std::string body = s.child ? state::isolate_value(lang, s.child->first_name) + ": " : std::string();
  body += state::isolate_value(lang, s.title);
  body += kSeparator;
  body += state::isolate_value(lang, c.hooks.format_clock_time(s.starts_at));
  c.notify(reminder_title(c, s), state::paragraph(lang, std::move(body)));
  state::log_line("info", "ring", "reminder for class " + s.key + (c.quiet ? " (not shown: quiet hours)" : ""));
}

// The class's card as the feed describes the session; nothing when it cannot be joined from one.
std::optional<ring::RingPayload> class_payload(const Context& c, const feed::Session& s) {
  std::optional<ring::RingPayload> p = class_ring_card(s, c.settings.lang, c.hooks.format_clock_time(s.starts_at));
  if (!p) return std::nullopt;
  auto normalized = ring::normalize_ring_payload(std::move(*p));
  if (!normalized) return std::nullopt;
  ring::RingPayload payload = std::move(normalized).value();
  // A teacher starts the class the card rings for; everyone else joins it.
  const char* until = payload.action == "start" ? "rc_start_until" : "rc_join_until";
  if (s.ends_at) payload.note = c.text(until, {{"time", c.hooks.format_clock_time(s.ends_at)}});
  payload.silent = c.quiet;
  return payload;
}

// The class's ring is over without a card to answer: nothing is left to ring after a restart.
void settle_class(Context& c, const std::string& key) {
  ring::RingPayload p;
  p.type = "class";
  p.key = key;
  state::settle_ring(c.state, p);
}

void class_ring(Context& c, const feed::Session& s) {
  if (!c.settings.notify.class_call) {
    // The class by its name as the reminder gives it, with the child's whose class it is.
    const std::string& lang = c.settings.lang;
    const std::string child = s.child ? state::isolate_value(lang, s.child->first_name) + ": " : std::string();
    c.notify(c.text(kClassStartingTitle), state::paragraph(lang, child + state::isolate_value(lang, s.title)));
    settle_class(c, s.key);
    return;
  }
  std::optional<ring::RingPayload> payload = class_payload(c, s);
  if (!payload) {
    settle_class(c, s.key);
    return;
  }
  const ring::RingPayload shown = *payload;

  // The academy hears "shown" when the card is on screen: now, or when the cards before it
  // have gone.
  const auto refused = c.shell.open_ring_window(std::move(*payload));
  if (waits(refused)) {
    state::log_line("info", "ring", "class ring " + s.key + " waits: another card is on screen");
    return;
  }
  if (refused) {
    state::log_line("warn", "ring", "class ring " + s.key + " not shown: " + *refused);
    settle_class(c, s.key);
    return;
  }
  state::log_line("info", "ring", "class ring " + s.key + (c.quiet ? " (silent: quiet hours)" : ""));
  c.hooks.queue_ack(ring_ack(s.key, "shown"));
  state::mark_ring_shown(c.state, shown);
}

// The card of the class that rings next, made ready unseen: the card its ring would show now.
void class_ahead(Context& c, const feed::Session& s) {
  std::optional<ring::RingPayload> payload;
  if (!s.key.empty() && c.settings.notify.class_call) payload = class_payload(c, s);
  c.shell.prepare_ring_card(std::move(payload));
}

void missed(Context& c, const feed::Session& s) {
  state::log_line("info", "ring", "missed class " + s.key);
  c.notify(c.text(kMissedTitle), class_sentence(c.settings.lang, class_name_of(s), "n_missed_on_now", "n_missed_ring_plain"));
  c.hooks.queue_ack(ring_ack(s.key, "missed"));
}

void incoming_call(Context& c, const feed::Call& call) {
  if (!c.settings.notify.calls) return;
  const std::string academy = c.state.install.with([](const state::Install& i) { return i.academy_name; });
  std::optional<ring::RingPayload> p =
      academy_call_card(call, academy, c.settings.lang, state::server_now(c.state, c.shell.clock()));
  if (!p) return;

  auto normalized = ring::normalize_ring_payload(std::move(*p));
  if (!normalized) return;
  ring::RingPayload payload = std::move(normalized).value();
  payload.silent = c.quiet;
  if (auto refused = c.shell.open_ring_window(std::move(payload))) {
    state::log_line("warn", "ring", "academy call " + std::to_string(call.id) + " not shown: " + *refused);
    return;
  }
  state::log_line("info", "ring", "academy call " + std::to_string(call.id) + " ringing");
  c.hooks.queue_ack({{"event", "ringing"}, {"id", call.id}, {"kind", "call"}});
}

// Tells the academy and the person that a class was missed, in the words the case needs.
void tell_missed(Context& c, const std::string& key, const Notice& notice, std::string_view why) {
  state::log_line("info", "ring", "missed class " + key + " (" + std::string(why) + ")");
  c.hooks.queue_ack(ring_ack(key, "missed"));
  c.notify(notice);
}

// A class ring whose turn on the card has come, judged by what the feed says now. True when it
// holds the card (or waits again); false when it is over and the next may ring.
bool class_back(Context& c, const state::WaitingRing& w) {
  if (!w.payload.key) return false;
  const std::string key = *w.payload.key;
  const time::Instant now = state::server_now(c.state, c.shell.clock());
  const ClassState where = c.state.feed_cache.with([&key, now](const state::FeedCache& cache) {
    return cache.feed ? class_standing(*cache.feed, key, now) : ClassState{};
  });
  const ClassName name =
      where.title.empty() ? class_name_of(c.state, key) : class_name_of(*where.session);
  const auto say = [&c, &name](const char* with_title, const char* without) {
    return class_sentence(c.settings.lang, name, with_title, without);
  };

  if (where.standing == ClassStanding::Joinable) {
    const feed::Session& s = *where.session;
    if (now < *s.starts_at) {
      // Moved to a later start: it does not start now, and rings at its new time.
      c.state.scheduler.with([&s, now](state::Scheduler& m) { forget_class_moments(m.fired, s, now); });
      state::log_line("info", "ring", "class ring " + key + " not back: the class now starts at " +
                                          c.hooks.format_clock_time(s.starts_at));
      return false;
    }
    if (!w.shown && !within_ring_window(s, now)) {
      // It never rang, and its time to ring is over: missed, as the scheduler says of such a class.
      tell_missed(c, key, {c.text(kMissedTitle), say("n_missed_on_now", "n_missed_ring_plain")},
                  "its ring waited past its time to ring");
      return false;
    }
    // As the academy now describes it (a new title, teacher, end or address).
    const std::optional<ring::RingPayload> now_described = class_payload(c, s);
    const auto refused = c.shell.open_ring_window(now_described ? *now_described : w.payload);
    if (waits(refused)) return true;
    if (!refused) {
      state::mark_ring_shown(c.state, w.payload);
      state::log_line("info", "ring", "class ring " + key +
                                          (w.shown ? " back after the card that replaced it" : " after the card before it") +
                                          (c.quiet ? " (silent: quiet hours)" : ""));
      if (!w.shown) c.hooks.queue_ack(ring_ack(key, "shown"));
      return true;
    }
    // Still on, but its card cannot come: the person hears of it as of a ring nobody answered.
    state::log_line("warn", "ring", "class ring " + key + " not back: " + *refused);
    tell_missed(c, key, missed_class_notice(c.settings.lang, name), "its card could not come");
    return false;
  }
  // The class can no longer be joined: the notice says why, in words made for each case.
  if (where.standing == ClassStanding::Cancelled) {
    // Nothing was missed: the academy cancelled it.
    state::log_line("info", "ring", "class ring " + key + " not back: the class was cancelled");
    c.notify(c.text("n_class_cancelled"), say("n_class_cancelled_body", "n_class_cancelled_plain"));
    return false;
  }
  const bool over = where.standing == ClassStanding::Over;
  tell_missed(c, key,
              {c.text(kMissedTitle), over ? say("n_class_over_body", "n_class_over_plain")
                                          : say("n_class_closed_body", "n_class_closed_plain")},
              over ? "over before its card came" : "no longer joinable when its card came");
  return false;
}

// An urgent alert whose turn on the card has come. True when it holds the card.
bool alert_back(Context& c, const state::WaitingRing& w) {
  const std::string id = w.payload.key.value_or("");
  const auto refused = c.shell.open_ring_window(w.payload);
  if (waits(refused)) return true;
  if (refused) {
    state::log_line("warn", "ring", "urgent alert " + id + " not shown: " + *refused);
  } else {
    state::mark_ring_shown(c.state, w.payload);
    state::log_line("info", "ring", "urgent alert " + id + (w.shown ? " back after the card that replaced it"
                                                                      : " shown after the card before it"));
  }
  // Handed over now, as every alert is.
  if (!w.shown && !id.empty()) c.hooks.queue_ack(alert_ack(id));
  return !refused;
}

// Every card's end comes here: the rings waiting for the card take it in turn, each judged
// again when its turn comes; one that can no longer ring is told as missed and the next tries.
void ring_waiting(Context& c) {
  for (;;) {
    // While a card or an announcement is on screen the line keeps waiting: this runs again
    // when that one goes.
    if (c.state.current_ring.with([](const std::optional<ring::RingPayload>& r) { return r.has_value(); })) return;
    if (c.state.current_emergency.with([](const std::optional<ring::RingPayload>& r) { return r.has_value(); })) return;
    std::optional<state::WaitingRing> next = c.state.waiting_rings.with([](std::vector<state::WaitingRing>& line) {
      if (line.empty()) return std::optional<state::WaitingRing>();
      std::optional<state::WaitingRing> first(std::move(line.front()));
      line.erase(line.begin());
      return first;
    });
    if (!next) return;
    if (next->payload.type == "alert" ? alert_back(c, *next) : class_back(c, *next)) return;
    // Told as missed, cancelled, moved or refused: it is over.
    state::settle_ring(c.state, next->payload);
  }
}

void call_ended(Context& c, std::uint64_t id) {
  const std::optional<ring::RingPayload> ours = c.state.current_ring.with(
      [id](const std::optional<ring::RingPayload>& ring) { return ring && ring->call_id == id ? ring : std::nullopt; });
  // Another call's window, or a class ring, stays open.
  if (!ours) return;
  // Still on the card: nobody answered it here. Unless the academy says it was answered
  // elsewhere, the person hears of the call they missed, as when the card's own time ran out.
  const bool answered_elsewhere = c.state.feed_cache.with([id](const state::FeedCache& cache) {
    return cache.feed && cache.feed->call && cache.feed->call->id == id && cache.feed->call->status == "active";
  });
  state::log_line("info", "ring", "academy call " + std::to_string(id) + " ended by the academy" +
                                      (answered_elsewhere ? ": answered elsewhere" : ", unanswered: missed call"));
  c.shell.close_ring_window();
  if (!answered_elsewhere) c.notify(missed_call_notice(c.settings.lang, ours->caller_name));
  ring_waiting(c);
}

// The address a ringing alert opens: its own page when that stays in the app, else the fallback.
std::optional<url::Url> in_app_or(const std::optional<url::Url>& own, const char* fallback) {
  if (own && policy::classify_url(*own) == policy::LinkVerdict::InApp) return own;
  return policy::app_url(fallback);
}

bool already_cleared(Context& c, const feed::Alert& a) {
  if (!a.emergency_id) return false;
  return c.state.feed_cache.with([&a](const auto& cache) {
    if (!cache.feed) return false;
    return std::any_of(cache.feed->alerts.begin(), cache.feed->alerts.end(), [&a](const feed::Alert& other) {
      return other.type == "emergency_clear" && other.emergency_id == a.emergency_id;
    });
  });
}

void emergency(Context& c, const feed::Alert& a) {
  if (already_cleared(c, a)) return;
  const auto own = a.open_path ? policy::app_url(*a.open_path) : std::nullopt;
  const auto address = in_app_or(own, kEmergencyFallbackPath);
  if (!address) return;

  ring::RingPayload p;
  p.type = "emergency";
  p.title = a.title;
  p.subtitle = a.body;
  p.join_url = address->href();
  p.label = c.text(kEmergencyLabel);
  p.timeout_sec = 0;
  p.key = a.id;
  p.emergency_id = a.emergency_id;
  p.silent = false;  // quiet hours never silence an emergency
  auto normalized = ring::normalize_ring_payload(std::move(p));
  if (!normalized) return;
  const auto refused = c.shell.open_emergency_window(std::move(normalized).value());
  state::log_line(refused ? "warn" : "info", "ring",
                  "emergency announcement " + a.id + (refused ? " not shown: " + *refused : std::string(" shown")));
}

void emergency_clear(Context& c, const feed::Alert& a) {
  const bool cleared = c.state.current_emergency.with([&a](std::optional<ring::RingPayload>& shown) {
    if (!shown) return false;
    if (shown->emergency_id && a.emergency_id && shown->emergency_id != a.emergency_id) return false;
    shown.reset();
    return true;
  });
  if (cleared) {
    c.shell.close_window("emergency");
    state::log_line("info", "ring", "emergency announcement closed: the academy cleared it");
  }
  c.notify(a.title, a.body);
  if (cleared) ring_waiting(c);
}

// Rings the alert; false when its acknowledgement waits for its card (it waits for the card
// on screen to go).
// The urgent alert's card; nothing when it has no address to open.
std::optional<ring::RingPayload> critical_payload(Context& c, const feed::Alert& a) {
  const auto own = policy::app_url(a.open_path ? *a.open_path : std::string(kCriticalFallbackPath));
  if (!own) return std::nullopt;
  const auto address = in_app_or(own, kCriticalFallbackPath);
  if (!address) return std::nullopt;

  ring::RingPayload p;
  p.type = "alert";
  p.title = a.title;
  p.subtitle = a.body;
  p.join_url = address->href();
  p.label = c.text(kUrgentAlertLabel);
  p.timeout_sec = kCriticalRingTimeout;
  p.action = "open";
  p.key = a.id;
  p.recording_notice = false;
  p.silent = false;
  auto normalized = ring::normalize_ring_payload(std::move(p));
  if (!normalized) return std::nullopt;
  return std::move(normalized).value();
}

bool critical_alert(Context& c, const feed::Alert& a) {
  std::optional<ring::RingPayload> payload = critical_payload(c, a);
  if (!payload) {
    ring::RingPayload none;
    none.type = "alert";
    none.key = a.id;
    state::settle_ring(c.state, none);
    return true;
  }
  const ring::RingPayload card = *payload;
  const auto refused = c.shell.open_ring_window(std::move(*payload));
  if (waits(refused)) {
    state::log_line("info", "ring", "urgent alert " + a.id + " waits: another card is on screen");
    return false;
  }
  state::log_line(refused ? "warn" : "info", "ring",
                  "urgent alert " + a.id + (refused ? " not shown: " + *refused : std::string(" shown")));
  if (refused) {
    state::settle_ring(c.state, card);
  } else {
    state::mark_ring_shown(c.state, card);
  }
  return true;
}

// The rings nobody answered when the program last ended (or the account signed out) go back
// into the line, as the feed now describes them, and are judged there as every waiting ring is:
// a class rings if it still can (one never shown: while its time to ring lasts), else it is told
// as missed or cancelled; an urgent alert still in the feed rings. One whose class or alert the
// feed no longer holds is dropped with a log line: the academy took it away, and a key it does
// not know is never acknowledged.
void unanswered_rings(Context& c, const std::vector<state::UnansweredRing>& rings) {
  const std::optional<feed::Feed> feed = c.state.feed_cache.with([](const state::FeedCache& cache) { return cache.feed; });
  std::unordered_map<std::string_view, const feed::Session*> sessions;
  std::unordered_map<std::string_view, const feed::Alert*> alerts;
  if (feed) {
    for (const feed::Session& s : feed->sessions) sessions.try_emplace(s.key, &s);
    for (const feed::Alert& a : feed->alerts) alerts.try_emplace(a.id, &a);
  }
  const time::Instant now = state::server_now(c.state, c.shell.clock());
  std::vector<state::WaitingRing> back;
  std::vector<ring::RingPayload> dropped;
  std::unordered_set<std::string> taken;  // "<type>\n<id>": a class's ring and live ring are one card
  for (const state::UnansweredRing& r : rings) {
    const std::optional<state::UnansweredKey> k = state::unanswered_key(r.key);
    if (!k) continue;
    std::optional<ring::RingPayload> p;
    if (k->type == "class") {
      if (const auto found = sessions.find(k->id); found != sessions.end()) {
        p = class_payload(c, *found->second);
        if (!p && class_standing(*feed, k->id, now).standing != ClassStanding::Joinable) {
          // Cancelled, over or closed: its turn tells the person why, in the feed's words.
          p = ring::RingPayload{};
          p->type = "class";
          p->key = k->id;
        }
      }
    } else if (const auto found = alerts.find(k->id); found != alerts.end()) {
      p = critical_payload(c, *found->second);
    }
    if (!p) {
      ring::RingPayload none;
      none.type = k->type;
      none.key = k->id;
      state::log_line("info", "ring", "unanswered " + r.key + " dropped: the feed no longer rings it");
      dropped.push_back(std::move(none));
      continue;
    }
    if (taken.insert(p->type + '\n' + p->key.value_or("")).second) back.push_back(state::WaitingRing{std::move(*p), r.shown});
  }
  state::settle_rings(c.state, dropped);
  if (back.empty()) return;
  state::log_line("info", "ring", std::to_string(back.size()) + " ring(s) nobody answered before the program ended: judged again");
  c.state.waiting_rings.with([&back](std::vector<state::WaitingRing>& line) {
    std::unordered_set<std::string> waiting;
    for (const state::WaitingRing& l : line) waiting.insert(l.payload.type + '\n' + l.payload.key.value_or(""));
    for (state::WaitingRing& w : back) {
      if (waiting.insert(w.payload.type + '\n' + w.payload.key.value_or("")).second) line.push_back(std::move(w));
    }
    state::put_alerts_first(line);
  });
  ring_waiting(c);
}

void alert(Context& c, const feed::Alert& a) {
  bool handed_over = true;
  if (a.type == "emergency") {
    emergency(c, a);
  } else if (a.type == "emergency_clear") {
    emergency_clear(c, a);
  } else if (a.severity == "critical") {
    // Critical alerts ring whatever the switches say.
    handed_over = critical_alert(c, a);
  } else if (a.type == "announcement" ? c.settings.notify.announcements : c.settings.notify.alerts) {
    const bool shown = c.notify(a.title, a.body);
    state::log_line("info", "ring", (a.type == "announcement" ? "announcement " : "alert ") + a.id +
                                        (shown ? " shown as a notification" : " not shown: quiet hours"));
  } else {
    state::log_line("info", "ring", (a.type == "announcement" ? "announcement " : "alert ") + a.id +
                                        " not shown: its notifications are off");
  }
  // The server learns about every alert handed over, shown or not; an urgent alert waiting for
  // the card is handed over when its card comes.
  if (handed_over) c.hooks.queue_ack(alert_ack(a.id));
}

}  // namespace

void AppDispatchHooks::queue_ack(nlohmann::json item) { server::queue_ack(state_, executor_, std::move(item)); }

bool AppDispatchHooks::in_quiet_hours() { return server::in_quiet_hours(state_, clock_); }

std::string AppDispatchHooks::format_clock_time(std::optional<time::Instant> at) {
  return format_class_time(at, state::academy_zone(state_, clock_), clock_.local_zone(),
                           state_.settings.with([](const state::Settings& s) { return s.lang; }));
}

void return_displaced_ring(state::AppState& state, state::ShellServices& shell, DispatchHooks& hooks) {
  Context c{state, shell, hooks, state.settings.copy(), hooks.in_quiet_hours()};
  ring_waiting(c);
}

Notice missed_call_notice(std::string_view lang, const std::optional<std::string>& caller) {
  // The caller by name; a call nobody named gets the sentence made for it, never the card's title.
  return {state::ui_text(lang, "n_missed_call"), !caller || caller->empty()
                                                     ? state::ui_text(lang, "n_academy_called_you")
                                                     : state::ui_text(lang, "n_called_you", {{"name", *caller}})};
}

std::string class_sentence(std::string_view lang, const ClassName& name, std::string_view with_title,
                           std::string_view plain) {
  if (name.title.empty()) return state::ui_text(lang, plain);
  if (name.child.empty()) return state::ui_text(lang, with_title, {{"title", name.title}});
  return state::ui_text(lang, std::string(with_title) + "_child", {{"child", name.child}, {"title", name.title}});
}

Notice missed_class_notice(std::string_view lang, const ClassName& name) {
  return {state::ui_text(lang, kMissedTitle), class_sentence(lang, name, "n_missed_ring", "n_missed_ring_plain")};
}

ClassName class_name_of(const feed::Session& s) { return {s.title, s.child ? s.child->first_name : std::string()}; }

ClassName class_name_of(state::AppState& state, const std::string& key) {
  ClassName from_feed = state.feed_cache.with([&key](const state::FeedCache& cache) {
    if (!cache.feed) return ClassName{};
    const auto& sessions = cache.feed->sessions;
    const auto found = std::find_if(sessions.begin(), sessions.end(), [&key](const feed::Session& s) { return s.key == key; });
    return found == sessions.end() ? ClassName{} : class_name_of(*found);
  });
  if (!from_feed.title.empty()) return from_feed;
  return state.history.with([&key](const std::vector<history::Item>& items) {
    const auto found = std::find_if(items.begin(), items.end(), [&key](const history::Item& i) { return i.key == key; });
    return found == items.end() ? ClassName{} : ClassName{found->title, found->child_name.value_or("")};
  });
}

void return_displaced_ring(state::AppState& state, state::ShellServices& shell, Executor& executor) {
  AppDispatchHooks hooks(state, shell.clock(), executor);
  return_displaced_ring(state, shell, hooks);
}

void dispatch_schedule_action(state::AppState& state, state::ShellServices& shell, Executor& executor,
                              const ScheduleAction& action) {
  AppDispatchHooks hooks(state, shell.clock(), executor);
  dispatch_schedule_action(state, shell, hooks, action);
}

void dispatch_schedule_action(state::AppState& state, state::ShellServices& shell, DispatchHooks& hooks,
                              const ScheduleAction& action) {
  Context c{state, shell, hooks, state.settings.copy(), hooks.in_quiet_hours()};
  switch (action.kind) {
    case ScheduleKind::Reminder:
      reminder(c, action.session());
      break;
    case ScheduleKind::ClassStart:
    case ScheduleKind::ClassLive:
      class_ring(c, action.session());
      break;
    case ScheduleKind::Missed:
      missed(c, action.session());
      break;
    case ScheduleKind::IncomingCall:
      incoming_call(c, action.call());
      break;
    case ScheduleKind::CallEnded:
      call_ended(c, action.call_id());
      break;
    case ScheduleKind::Alert:
      alert(c, action.alert_record());
      break;
    case ScheduleKind::Unanswered:
      unanswered_rings(c, action.rings());
      break;
    case ScheduleKind::ClassAhead:
      class_ahead(c, action.session());
      break;
  }
}

}  // namespace ql::server
