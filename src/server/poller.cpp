/*
 * Keeps this device's copy of the academy's feed current from one worker thread. run repeats
 * run_cycle, which makes one poll and turns the Wait it returns into a sleep on wake_poller. poll
 * takes the token together with its account generation, sends the request and hands the outcome to
 * apply; a usable feed goes on to accept_feed, which merges and stores it, then runs the extended
 * fetch and, when asked, a token rotation. A sign-out or pairing can happen while a request is
 * out, so the generation is checked again before an answer is stored.
 */
#include "src/server/poller.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <span>
#include <utility>

#include "core/crypto/random.h"
#include "core/history/history.h"
#include "core/ids/device_token.h"
#include "core/schedule/schedule_timing.h"
#include "core/text/utf8.h"
#include "core/time/rfc3339.h"
#include "src/platform/thread_name.h"
#include "src/server/api.h"
#include "src/server/notifications.h"
#include "src/server/scheduler.h"
#include "src/state/app_state.h"
#include "src/state/credentials.h"
#include "src/state/feed_cache_file.h"
#include "src/state/history_files.h"
#include "src/state/install.h"
#include "src/state/log_writer.h"
#include "src/state/shell_services.h"
#include "src/state/sign_out.h"
#include "src/state/snapshot.h"

namespace ql::server {

namespace {

constexpr std::string_view kFeedPath = "/desktop/v1";
constexpr std::string_view kRotatePath = "/desktop/v1/rotate";

// Compares whole entries of a comma-separated list: "schedule" is found in "attendance,schedule"
// but not in "schedules". Spaces are not trimmed, and an empty list holds no word.
bool has_word(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    const std::size_t comma = list.find(',');
    if (list.substr(0, comma) == word) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// Judges an answer whose status arrived, even when its body did not. Only a 200 depends on a
// complete body; a 401 that broke off afterwards still counts as a 401.
FetchOutcome outcome_of_answer(const HttpResult& sent) {
  const Response& r = sent.response;
  const std::optional<std::uint64_t> next_poll = header_u64(r.headers, "X-Next-Poll");
  switch (r.status) {
    case 200:
      if (!sent.ok()) return fetch::Network{"body"};
      return fetch::Ok{next_poll, text::decode_lossy(r.body), entity_tag(r.headers)};
    case 304: return fetch::NotModified{next_poll};
    case 401: return fetch::Unauthorized{};
    case 403: return fetch::Forbidden{};
    case 404: return fetch::NotFound{};
    // The minimum version is an extra: a body that is cut off, does not parse or holds no text
    // there still gives the upgrade outcome, with the version left empty.
    case 426: {
      fetch::UpgradeRequired upgrade;
      if (sent.ok()) {
        if (auto body = parse_body(r.body); body.ok()) {
          if (const json::Value* v = body->find("min_version"); v != nullptr && v->is_string()) {
            upgrade.min_version = v->as_string();
          }
        }
      }
      return upgrade;
    }
    case 429: return fetch::RateLimited{header_u64(r.headers, "Retry-After").value_or(kDefaultRetryAfterSeconds)};
    default: return fetch::Server{r.status};
  }
}

// The install status, changed and saved only while the account it was learnt for is current.
void set_status_if_current(state::AppState& state, std::string_view status, std::uint64_t generation) {
  // Carries the result out of the locked step, so the file is written after it and only when the
  // status really changed.
  bool changed = false;
  state.install.with([&](state::Install& install) {
    if (!state.is_current_generation(generation) || install.status == status) return;
    install.status = std::string(status);
    changed = true;
  });
  if (changed) state::save_install(state);
}

// The first poll of this start has ended, with the academy's feed or without it: the rings
// nobody answered before the program ended, which waited for it, are judged now.
void end_first_poll(state::AppState& state, state::FirstPoll how) {
  // The value leaves Pending once and stays. poll can therefore report Failed after every answer
  // without overwriting an earlier Answered, and the scheduler is woken for the first report only.
  const bool first = state.first_poll.with([how](state::FirstPoll& p) {
    if (p != state::FirstPoll::Pending) return false;
    p = how;
    return true;
  });
  if (first) state.wake_scheduler.signal();
}

std::uint64_t clamp_u64(std::uint64_t v, std::uint64_t lo, std::uint64_t hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

// ---- fetch_feed

FetchOutcome fetch_feed(const HttpClient& client, std::string_view token, const std::optional<std::string>& etag,
                        const std::optional<std::string>& cursor, const std::optional<std::string>& include,
                        std::uint32_t days) {
  Request request = api_request(Method::Get, std::string(kFeedPath), token);
  request.max_body_bytes = kMaxFeedBytes;
  if (etag) request.add_header("If-None-Match", *etag);
  if (cursor) request.query.emplace_back("cursor", *cursor);
  if (include) {
    request.query.emplace_back("include", *include);
    // The number of days goes along only when the schedule is asked for, and is brought into the
    // range 1 to kMaxScheduleDays first.
    if (has_word(*include, "schedule")) {
      request.query.emplace_back("days", std::to_string(std::clamp<std::uint32_t>(days, 1, kMaxScheduleDays)));
    }
  }
  const HttpResult sent = client.send(request);
  // A received status outweighs a later failure: a request that times out in the body is still
  // judged by its status. Only without a usable head does it count as a network failure.
  if (!sent.ok() && !(sent.head_received && sent.response.status != 0)) {
    return fetch::Network{sent.failure == Failure::Timeout ? "timeout" : "network"};
  }
  return outcome_of_answer(sent);
}

// ---- timing rules

std::uint64_t jittered_seconds(std::uint64_t s, std::uint32_t r) {
  s = std::min(s, kLongestWaitSeconds);  // the product below must fit back into 64 bits
  // Turns r into a factor from 0.9 to just under 1.1. For 60 s, r = 0 gives 54 s and the largest r
  // gives 65.99 s, rounded to 66 s.
  const double f = std::min(static_cast<double>(r) / 4'294'967'295.0, 0.999999) * 0.2 + 0.9;
  double d = std::round(static_cast<double>(s) * f);
  // The cast below drops the half, so 13 s is the shortest result: an s of 10 gives at most 11
  // after the factor and comes out as 13.
  if (d < 13.5) d = 13.5;
  return static_cast<std::uint64_t>(d);
}

// Doubles with each failure: 15, 30, 60, 120 and 240 s for one to five, then 240 s for more. A
// count of 0 is treated as 1, and the upper bound also keeps the shift small.
std::uint64_t backoff_seconds(std::uint32_t failures) {
  const std::uint32_t n = std::clamp<std::uint32_t>(failures, 1, 5);
  return 15ULL << (n - 1);
}

bool is_allowed_role(std::string_view role) {
  static constexpr std::array<std::string_view, 9> kRoles = {
      "student", "parent", "teacher", "admin", "owner", "hr", "quality_monitor", "finance_officer", "staff"};
  return std::find(kRoles.begin(), kRoles.end(), role) != kRoles.end();
}

// The member's presence is enough, whatever its type. apply uses this to tell a role the program
// does not serve, which signs the device out, from a body that lacks one, which only leads to
// another try later.
bool names_user_role(std::string_view body) {
  Result<json::Value> tree = parse_body(body);
  if (!tree.ok() || !tree->is_object()) return false;
  const json::Value* user = tree->find("user");
  return user != nullptr && user->is_object() && user->find("role") != nullptr;
}

// The earliest time is inside the range, the latest is not.
bool is_plausible_server_time(time::Instant t) {
  return t.seconds >= kEarliestServerTime && t.seconds < kLatestServerTime;
}

std::optional<std::uint32_t> os_random_u32() {
  std::array<std::uint8_t, 4> bytes{};
  if (!crypto::random_bytes(bytes).ok()) return std::nullopt;
  // The first byte is the lowest: 1, 2, 0, 0 gives 513. Each byte is widened to an unsigned 32-bit
  // value before its shift, because a promoted int could not hold a last byte of 128 or more
  // shifted by 24.
  return static_cast<std::uint32_t>(bytes[0]) | static_cast<std::uint32_t>(bytes[1]) << 8 |
         static_cast<std::uint32_t>(bytes[2]) << 16 | static_cast<std::uint32_t>(bytes[3]) << 24;
}

// ---- state steps

void set_feed_status(state::AppState& state, std::string_view status) {
  // Takes the generation of this moment, so the status goes to whichever account is current at the
  // call, not to one an earlier request was sent for.
  set_status_if_current(state, status, state.account_generation());
}

// Fetches attendance marks and schedule rows in a request of their own, as far as the cached
// feed's features and role allow. A parent with both features asks for "attendance,schedule", a
// teacher for "schedule" at most. The generation must be the one the token was read with.
void sync_extended_feed(state::AppState& state, const time::Clock& clock, const std::string& token,
                        std::uint64_t generation) {
  const time::Instant now = clock.utc_now();
  std::string include;
  std::optional<std::string> etag;
  std::uint32_t days = kMaxScheduleDays;
  {
    // The lock ends with this block, before the request, so a slow network does not hold up other
    // users of the cache. The references f and role must not be used after it.
    auto cache = state.feed_cache.lock();
    if (!cache->feed) return;
    const feed::Feed& f = *cache->feed;
    const std::string& role = f.user.role;
    if (f.features.attendance_marks && (role == "parent" || role == "student")) include = "attendance";
    if (f.features.schedule_days_max && (role == "parent" || role == "student" || role == "teacher")) {
      if (!include.empty()) include += ',';
      include += "schedule";
    }
    if (include.empty()) return;
    // A changed list is fetched at once, whatever the age of the last answer; the same list waits
    // until kExtendedPeriodSeconds have passed.
    const bool due = include != cache->ext_include || !cache->ext_at ||
                     time::diff_seconds(now, *cache->ext_at) >= kExtendedPeriodSeconds;
    if (!due) return;
    days = f.features.schedule_days_max.value_or(kMaxScheduleDays);
    // An entity tag stands for the answer to one list. Sent with another list, it could bring a
    // 304 for rows that were never stored.
    if (include == cache->ext_include) etag = cache->ext_etag;
  }
  if (!state.client()) return;

  FetchOutcome outcome = fetch_feed(*state.client(), token, etag, std::nullopt, include, days);

  auto stamp_ext_at = [&](time::Instant at) {
    state.feed_cache.with([&](state::FeedCache& c) {
      if (state.is_current_generation(generation)) c.ext_at = at;
    });
  };
  if (auto* ok = std::get_if<fetch::Ok>(&outcome)) {
    Result<feed::Feed> parsed = feed::parse_feed(ok->body);
    if (!parsed.ok()) return;
    bool stored = false;
    state.feed_cache.with([&](state::FeedCache& c) {
      if (!state.is_current_generation(generation)) return;
      c.ext_etag = ok->etag;
      c.ext_include = include;
      c.ext_at = now;
      // If the schedule was asked for and the answer has none, the stored rows are emptied; if it
      // was not asked for, they stay as they are.
      if (has_word(include, "schedule")) c.schedule = parsed->schedule.value_or(feed::ScheduleRows{});
      stored = true;
    });
    if (!stored) return;
    state::save_feed_cache(state);
    if (!parsed->attendance) return;
    const time::Instant server_time = state::server_now(state, clock);
    const bool changed = state::update_history(
        state,
        [&](std::vector<history::Item>& items) {
          // The whole list is compared after both steps, so a mark that is merged and pruned again
          // counts as no change and causes no file write.
          const std::vector<history::Item> before = items;
          history::merge_attendance_marks(items, parsed->attendance->marks);
          history::prune_history(items, server_time);
          return items != before;
        },
        [&] { return state.is_current_generation(generation); });
    if (changed) state::save_history(state);
  } else if (std::holds_alternative<fetch::NotModified>(outcome)) {
    stamp_ext_at(now);
  } else {
    // Dates the stamp back so that the next try is due after kExtendedRetrySeconds, not the whole
    // period: with a period of 100 s and a retry of 10 s the stamp would be 90 s old already. A
    // 401 also ends here; signing out is left to the main poll.
    stamp_ext_at(time::add_seconds(now, -(kExtendedPeriodSeconds - kExtendedRetrySeconds)));
  }
}

// ---- the poller

FeedPoller::FeedPoller(state::AppState& state, state::ShellServices& shell, const state::LogWriter& log,
                       RandomSource random)
    : state_(state), shell_(shell), log_(log), random_(std::move(random)) {}

// Makes one poll and works out the sleep after it. A Backoff raises failures_ and a Delay clears
// it, while Park and Fixed leave it alone. The starting value of seconds is the one a Park keeps.
std::chrono::seconds FeedPoller::run_cycle() {
  const Wait wait = poll();
  std::uint64_t seconds = kParkSeconds;
  if (std::holds_alternative<Backoff>(wait)) {
    // Raised before it is used, so the first failure waits 15 s and the second 30 s.
    ++failures_;
    seconds = backoff_seconds(failures_);
  } else if (const auto* fixed = std::get_if<Fixed>(&wait)) {
    seconds = fixed->seconds;
  } else if (const auto* delay = std::get_if<Delay>(&wait)) {
    failures_ = 0;
    std::optional<std::uint32_t> r = random_ ? random_() : std::nullopt;
    // Without a random number the factor is the lowest: a delay of 300 s becomes 270 s.
    seconds = jittered_seconds(delay->seconds, r.value_or(0));
  }
  state::emit_state(state_, shell_);
  // Needed after the jitter too, which can lift a wait near the limit above it by up to a tenth.
  return std::chrono::seconds(std::min(seconds, kLongestWaitSeconds));
}

void FeedPoller::run(std::stop_token stop) {
  // The stop is looked at between cycles, so a request already under way is finished first.
  while (!stop.stop_requested()) {
    const std::chrono::seconds sleep = run_cycle();
    (void)state_.wake_poller.wait_for(sleep, stop);
  }
}

// The thread holds its own share of the poller, which therefore lives until run returns even if
// the caller lets go of it. Destroying the returned jthread requests the stop and waits for the
// thread to end.
std::jthread start_feed_poller(std::shared_ptr<FeedPoller> poller) {
  return std::jthread([poller = std::move(poller)](std::stop_token stop) {
    platform::name_this_thread("ql-poller");
    poller->run(stop);
  });
}

// Tries to load the token of a paired device that has none in memory. An empty result can mean
// that the device is not paired, that the last try was too recent, or that there is still no
// token.
std::optional<std::string> FeedPoller::retry_credential_store() {
  const bool paired = state_.install.with([](const state::Install& i) { return i.paired; });
  if (!paired) return std::nullopt;
  const std::chrono::nanoseconds mono = shell_.clock().monotonic();
  if (last_store_try_ && mono - *last_store_try_ < std::chrono::seconds(kStoreRetrySeconds)) return std::nullopt;
  // Set before the read, so a failed try also starts the waiting time. The monotonic clock keeps a
  // changed system time from shortening or stretching it.
  last_store_try_ = mono;
  // Warned once per spell of failures (start-up has warned already), not once a minute.
  const std::optional<state::StoredToken> read =
      state::load_device_token(state_, shell_.secrets(), store_failing_ ? nullptr : &log_);
  // Only StoreFailed counts as a failure. A store that answers but holds no token ends the spell
  // as well.
  const bool failing = read && read->outcome == state::StoredToken::Outcome::StoreFailed;
  if (store_failing_ && !failing) log_.log_line("info", "app", "credential store readable again");
  store_failing_ = failing;
  return state::current_token(state_).token;
}

// Makes at most one main feed request and says how to wait afterwards. The paths that give up
// before the request on a paired device also end the first poll, because the scheduler waits for
// that before it judges old rings.
FeedPoller::Wait FeedPoller::poll() {
  if (state_.demo_role.copy()) return Park{};
  state::TokenAndGeneration held = state::current_token(state_);
  if (!held.token) {
    if (!retry_credential_store()) {
      const bool paired = state_.install.with([](const state::Install& i) { return i.paired; });
      // Paired but the store could not be read: ask it again in a minute. The academy cannot
      // be asked meanwhile.
      if (paired) {
        end_first_poll(state_, state::FirstPoll::Failed);
        return Fixed{kStoreRetrySeconds};
      }
      return Park{};
    }
    // Read again instead of using the returned token, so that token and generation belong
    // together. A sign-out in between leaves no token here.
    held = state::current_token(state_);
    if (!held.token) return Park{};
  }
  const std::string token = *held.token;
  const std::uint64_t generation = held.generation;

  const time::Instant now = shell_.clock().utc_now();
  const std::optional<time::Instant> disabled_until =
      state_.install.with([](const state::Install& i) { return i.disabled_until; });
  if (disabled_until && *disabled_until > now) {
    // The test above makes the difference positive, which the unsigned type needs. The lower limit
    // keeps a remainder of a second or two from causing another cycle almost at once.
    const auto remaining = static_cast<std::uint64_t>(time::diff_seconds(*disabled_until, now));
    end_first_poll(state_, state::FirstPoll::Failed);
    return Delay{std::max(remaining, kDisabledMinWaitSeconds)};
  }
  if (!state_.client()) {
    end_first_poll(state_, state::FirstPoll::Failed);
    return Park{};
  }

  std::optional<std::string> etag;
  std::optional<std::string> cursor;
  state_.feed_cache.with([&](const state::FeedCache& c) {
    // Without a cached feed neither the tag nor the cursor is sent: a 304 would confirm a feed
    // this device does not have.
    if (!c.feed) return;
    etag = c.etag;
    cursor = c.feed->cursor;
  });
  state_.net.with([](state::NetStatus& n) { n.syncing = true; });
  FetchOutcome outcome = fetch_feed(*state_.client(), token, etag, cursor, std::nullopt, 0);
  state_.net.with([](state::NetStatus& n) { n.syncing = false; });

  // A sign-out or a pairing while the request was out: the answer belongs to an account
  // that is gone. The next cycle starts from the new account (pairing wakes the poller).
  if (!state_.is_current_generation(generation)) return Park{};

  // apply clears this for a network failure and for a role that is not served. Other answers,
  // error statuses included, prove that the academy was reached.
  bool touch_net = true;
  Wait wait = apply(std::move(outcome), token, generation, touch_net);
  // Any answer but the academy's feed (an error, a time-out, a body that does not read): the
  // cached feed is all there is. Not for an account that is gone meanwhile.
  if (state_.is_current_generation(generation)) end_first_poll(state_, state::FirstPoll::Failed);
  if (touch_net) {
    // The old value comes back from the same locked step that sets the new one, so the log line
    // appears only when the state goes from offline to online.
    const bool was_offline = state_.net.with([](state::NetStatus& n) {
      const bool before = !n.online;
      n.online = true;
      n.last_error.reset();
      return before;
    });
    if (was_offline) log_.log_line("info", "net", "online again");
  }
  return wait;
}

// Turns an outcome into state changes and the next wait. Error statuses lead to a Delay, or to
// Park after a 401; a Network outcome, which includes a 200 whose body broke off, leads to
// Backoff. The account can change while this runs, so the steps check the generation for
// themselves.
FeedPoller::Wait FeedPoller::apply(FetchOutcome outcome, const std::string& token, std::uint64_t generation,
                                   bool& touch_net) {
  const time::Clock& clock = shell_.clock();
  if (auto* ok = std::get_if<fetch::Ok>(&outcome)) {
    Result<feed::Feed> parsed = feed::parse_feed(ok->body);
    if (!parsed.ok()) {
      log_.log_line("warn", "feed", "bad feed body: " + parsed.error());
      return Delay{kBadFeedDelaySeconds};
    }
    if (!is_allowed_role(parsed->user.role)) {
      // Only the academy naming a role this program does not serve signs the computer out.
      if (!names_user_role(ok->body)) {
        log_.log_line("warn", "feed", "bad feed body: no user role");
        return Delay{kBadFeedDelaySeconds};
      }
      touch_net = false;
      if (state_.is_current_generation(generation)) state::local_sign_out(state_, shell_, state::kSignedOutByServer);
      return Park{};
    }
    return accept_feed(std::move(*parsed), *ok, token, generation);
  }
  if (const auto* nm = std::get_if<fetch::NotModified>(&outcome)) {
    // Stays empty when the account has changed or nothing is cached; the first poll is then not
    // marked as answered.
    std::optional<feed::Feed> cached;
    state_.feed_cache.with([&](state::FeedCache& c) {
      if (!state_.is_current_generation(generation)) return;
      c.last_sync = clock.utc_now();
      cached = c.feed;
    });
    // The academy says the cached feed is still its feed.
    if (cached) end_first_poll(state_, state::FirstPoll::Answered);
    set_status_if_current(state_, "ok", generation);
    sync_extended_feed(state_, clock, token, generation);
    const time::Instant server_time = state::server_now(state_, clock);
    return Delay{schedule::next_poll_delay(nm->next_poll.has_value(), nm->next_poll.value_or(0), cached, server_time)};
  }
  if (std::holds_alternative<fetch::Unauthorized>(outcome)) {
    log_.log_line("warn", "feed", "device revoked; signed out");
    // A 401 for a token that has been replaced meanwhile must not sign out the account that came
    // after it.
    if (state_.is_current_generation(generation)) {
      state::local_sign_out(state_, shell_, state::kSignedOutByServer);
      notify_signed_out_by_academy(state_, shell_);
    }
    return Park{};
  }
  if (std::holds_alternative<fetch::Forbidden>(outcome)) {
    // The device stays paired and keeps its token, so a later poll that succeeds sets the status
    // back to "ok".
    set_status_if_current(state_, "academy_unavailable", generation);
    return Delay{kForbiddenDelaySeconds};
  }
  if (std::holds_alternative<fetch::NotFound>(outcome)) {
    set_status_if_current(state_, "not_enabled", generation);
    bool set = false;
    state_.install.with([&](state::Install& i) {
      if (!state_.is_current_generation(generation)) return;
      // poll reads this time before it sends anything, so an early wake-up does not bring an early
      // request. A new pairing clears it.
      i.disabled_until = time::add_seconds(clock.utc_now(), static_cast<std::int64_t>(kSwitchedOffSeconds));
      set = true;
    });
    if (set) state::save_install(state_);
    return Delay{kSwitchedOffSeconds};
  }
  if (auto* upgrade = std::get_if<fetch::UpgradeRequired>(&outcome)) {
    log_.log_line("warn", "feed", "426 update_required min " + upgrade->min_version.value_or(""));
    set_status_if_current(state_, "update_required", generation);
    state_.install.with([&](state::Install& i) {
      // An answer without a version clears the one stored before.
      if (state_.is_current_generation(generation)) i.min_version = upgrade->min_version;
    });
    shell_.start_update();
    return Delay{kSwitchedOffSeconds};
  }
  if (const auto* limited = std::get_if<fetch::RateLimited>(&outcome)) {
    // A Retry-After of 5 becomes 15 s and one of 3600 becomes 600 s; run_cycle then applies its
    // jitter.
    return Delay{clamp_u64(limited->retry_after, 15, 600)};
  }
  if (std::holds_alternative<fetch::Server>(outcome)) return Delay{kServerErrorDelaySeconds};

  // The other outcomes have returned by now. A new kind of outcome needs its own branch above, or
  // this get throws.
  const auto& failure = std::get<fetch::Network>(outcome);
  touch_net = false;
  bool was_online = false;
  state_.net.with([&](state::NetStatus& n) {
    was_online = n.online;
    n.online = false;
    n.last_error = failure.text;
  });
  if (was_online) log_.log_line("warn", "net", "offline: " + failure.text);
  return Backoff{};
}

// Stores a feed whose role apply has already accepted. The cache is filled first because the
// scheduler, the history merge, the capture protection and the extended fetch come after it and
// work from the stored state.
FeedPoller::Wait FeedPoller::accept_feed(feed::Feed feed, const fetch::Ok& answer, const std::string& token,
                                         std::uint64_t generation) {
  const time::Clock& clock = shell_.clock();
  const time::Instant now = clock.utc_now();
  // Server time minus local time: a server five seconds ahead gives 5000. A feed without a server
  // time sets the offset to 0.
  std::int64_t offset_ms = feed.server_time ? time::diff_ms(*feed.server_time, now) : 0;
  if (feed.server_time && !is_plausible_server_time(*feed.server_time)) {
    // The last offset measured from a plausible time stays.
    offset_ms = state_.feed_cache.with([](const state::FeedCache& c) { return c.offset_ms; });
    log_.log_line("warn", "feed",
                  "server_time " + time::format_rfc3339(*feed.server_time) + " is not plausible; clock offset kept");
  }

  std::vector<feed::Alert> previous =
      state_.feed_cache.with([](const state::FeedCache& c) { return c.feed ? c.feed->alerts : std::vector<feed::Alert>{}; });
  // Cached alerts that the new feed does not list are added behind its own, and for an id in both
  // the new version wins. New alerts C, B with cached B, A give C, B, A.
  for (feed::Alert& alert : previous) {
    const bool known = std::any_of(feed.alerts.begin(), feed.alerts.end(),
                                   [&](const feed::Alert& a) { return a.id == alert.id; });
    if (!known) feed.alerts.push_back(std::move(alert));
  }
  // Cuts from the end, so the alerts carried over from the cache are dropped before those of the
  // new feed.
  if (feed.alerts.size() > kMaxCachedAlerts) feed.alerts.resize(kMaxCachedAlerts);

  // Read now because the feed is moved into the cache further down and must not be used after
  // that.
  const bool rotate = feed.rotate;
  // The header goes before the value in the feed's body. When both are absent, the 0 passed below
  // is only a filler, marked as such by the first argument.
  const std::optional<std::uint64_t> hint = answer.next_poll ? answer.next_poll : feed.next_poll_seconds;
  const std::uint64_t delay =
      schedule::next_poll_delay(hint.has_value(), hint.value_or(0), &feed, time::add_ms(now, offset_ms));

  // Demo mode owns the feed cache while it lasts; a poll that was out when it began keeps away.
  if (state_.demo_role.copy()) return Delay{delay};
  bool stored = false;
  // Tag, offset and feed change in one locked step, so the tag sent by the next poll belongs to
  // the feed stored beside it.
  state_.feed_cache.with([&](state::FeedCache& c) {
    if (!state_.is_current_generation(generation)) return;
    c.etag = answer.etag;
    c.last_sync = now;
    c.offset_ms = offset_ms;
    c.feed = std::move(feed);
    stored = true;
  });
  if (!stored) return Park{};
  // Before the file is written: a call or an emergency rings now, not at the next tick.
  wake_scheduler_if_due(state_, clock);
  state::save_feed_cache(state_);
  // Before the extended fetch and a token rotation, each a request more.
  end_first_poll(state_, state::FirstPoll::Answered);

  // A copy, because the parameter has been moved from and the history merge should not run under
  // the cache lock.
  std::optional<feed::Feed> cached = state_.feed_cache.with([](const state::FeedCache& c) { return c.feed; });
  if (cached) {
    const time::Instant server_time = state::server_now(state_, clock);
    const bool changed = state::update_history(
        state_, [&](std::vector<history::Item>& items) { return history::merge_feed_into_history(items, *cached, server_time); },
        [&] { return state_.is_current_generation(generation); });
    if (changed) state::save_history(state_);
  }
  shell_.apply_capture_protection();

  {
    // Both locks are held here, the install before the cache. Code that needs the two together
    // must keep this order, or two threads could wait for each other for ever.
    auto install = state_.install.lock();
    auto cache = state_.feed_cache.lock();
    if (state_.is_current_generation(generation)) {
      install->min_version = cache->feed ? cache->feed->min_version : std::nullopt;
    }
  }
  set_status_if_current(state_, "ok", generation);
  sync_extended_feed(state_, clock, token, generation);
  // Comes last because the extended fetch above is still sent with the old token.
  if (rotate) rotate_token(token, generation);
  return Delay{delay};
}

// Exchanges the token for a new one. A failed request or an unusable answer leaves the current
// token in place, and the caller is not told: the delay it already worked out stands.
void FeedPoller::rotate_token(const std::string& token, std::uint64_t generation) {
  // The answer carries the next token: api_request takes it from the academy's own origin only.
  Request request = api_request(Method::Post, std::string(kRotatePath), token);
  request.max_body_bytes = kMaxTokenAnswerBytes;
  const HttpResult sent = state_.client()->send(request);
  if (!sent.ok() || sent.response.status < 200 || sent.response.status > 299) return;
  Result<json::Value> body = parse_body(sent.response.body);
  if (!body.ok() || !body->is_object()) return;
  const json::Value* member = body->find("token");
  if (member == nullptr || !member->is_string()) return;
  const std::string& fresh = member->as_string();
  // Checked before anything is written. A token that no request can carry would replace a working
  // one and leave the device unable to poll.
  if (!ids::is_device_token(fresh)) {
    // Said without the word the log's redaction scrubs, and without the refused text itself.
    log_.log_line("warn", "feed",
                  "rotation refused: the new credential (" + std::to_string(fresh.size()) +
                      " bytes) is not one a request can carry; the current one stays in use");
    return;
  }

  const std::string install_id = state_.install.with([](const state::Install& i) { return i.install_id; });
  // The store write runs under the credential-write lock, not the token lock: a sign-out or
  // pairing takes turns with it and starts a new generation, which the check below and the
  // conditional replacement honour, while readers of the token carry on during the write.
  auto writes = state_.lock_credential_writes();
  // Checked with the lock held, since the account may have changed during the request or the wait
  // for the lock. Otherwise the old account's new token could overwrite the one a fresh pairing
  // has just stored.
  if (!state_.is_current_generation(generation)) return;
  // A refused write does not end the rotation: the new token still replaces the old one in memory
  // below and serves for the rest of this run.
  if (!state::store_device_token(shell_.secrets(), install_id, fresh)) {
    log_.log_line("warn", "feed", "credential store refused the rotated device token; kept in memory");
  }
  (void)state::replace_token_if_current(state_, generation, fresh);
}

}  // namespace ql::server
