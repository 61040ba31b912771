#pragma once
// The one process-wide state record. Never locked as a whole: the data folder and the HTTP
// client are fixed at start-up and read freely, every other member has its own lock. Take one
// member at a time, copy or change what is needed, release, then do the slow work on the copy;
// only the file savers keep their member locked while they write. The allowed nestings follow
// one order, demo history < history < install < feed cache < demo role: a member of that list may be taken
// while holding only members before it (debug builds stop the program on a reversal).
#include <atomic>
#include <mutex>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/history/history.h"
#include "core/ring/ring_payload.h"
#include "core/sync/locked.h"
#include "core/sync/wake_poller.h"
#include "core/url/url.h"
#include "src/state/feed_cache.h"
#include "src/state/install.h"
#include "src/state/offline_index.h"
#include "src/state/scheduler_state.h"
#include "src/state/settings.h"

namespace ql::server {
class HttpClient;
}

namespace ql::state {

// Monotonic instants are readings of Clock::monotonic(): only differences mean something.
using MonotonicTime = std::chrono::nanoseconds;

// The browser sign-in under way: its verifier and when it was made.
struct PendingSignIn {
  std::string verifier;
  MonotonicTime created{0};
  friend bool operator==(const PendingSignIn&, const PendingSignIn&) = default;
};

// A class ring or an urgent alert waiting for the card.
struct WaitingRing {
  ring::RingPayload payload;
  // Its card was on screen before it was pushed aside: the academy has heard it was shown.
  bool shown = false;
  friend bool operator==(const WaitingRing&, const WaitingRing&) = default;
};

// The line follows the card's own rule: an urgent alert takes a class's card, so every waiting
// alert goes before every waiting class; within each, the order stays as it was.
void put_alerts_first(std::vector<WaitingRing>& line);

// The connection as the feed poller last saw it.
struct NetStatus {
  std::optional<std::string> last_error;
  bool online = true;
  bool syncing = false;
  friend bool operator==(const NetStatus&, const NetStatus&) = default;
};

// The first poll of this start, as the rings nobody answered before the program ended wait
// for it: they are judged on the academy's word, not on a feed cached before the end.
enum class FirstPoll : std::uint8_t {
  Pending,   // not ended yet
  Answered,  // the academy answered with its feed (or that the cached one is still its feed)
  Failed,    // it ended without the academy's feed: the cached one is all there is
};

// The last successful answer of a list request: its body as received and its entity tag.
struct ListCache {
  nlohmann::json body;
  std::optional<std::string> etag;
};

// One cached doubt photo or voice note; `key` is the media link before its first "?".
struct DoubtMediaEntry {
  std::string key;
  std::string mime;
  std::vector<std::uint8_t> bytes;
};

// A remote page's "save offline" request waiting for its download to start.
struct PendingOfflineSave {
  std::string url;  // fragment removed
  std::string title;
  MonotonicTime requested_at{0};
};

// The ranks of the members that may be nested (see above).
inline constexpr LockRank kDemoHistoryRank{1};
inline constexpr LockRank kHistoryRank{2};
inline constexpr LockRank kInstallRank{3};
inline constexpr LockRank kFeedCacheRank{4};
// Read under the feed cache's lock by its saver, and changed under it when demo mode ends.
inline constexpr LockRank kDemoRoleRank{5};

class AppState {
 public:
  AppState(std::filesystem::path data_dir, std::shared_ptr<server::HttpClient> client)
      : data_dir_(std::move(data_dir)), client_(std::move(client)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;

  // Set once at construction; read without a lock.
  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::shared_ptr<server::HttpClient>& client() const { return client_; }

  Locked<Settings> settings;
  // The person's own settings while demo mode is on: the example changes only `settings`,
  // and leaving it puts these back.
  Locked<std::optional<Settings>> settings_outside_demo;
  Locked<Install> install{kInstallRank};
  Locked<FeedCache> feed_cache{kFeedCacheRank};
  Locked<Scheduler> scheduler;
  // The scheduler's memories of signed-out accounts, for when one of them signs in again.
  Locked<KeptMoments> kept_moments;
  Locked<std::optional<std::string>> device_token;
  Locked<std::optional<PendingSignIn>> pending_sign_in;
  Locked<NetStatus> net;
  Locked<FirstPoll> first_poll;
  Locked<std::optional<ring::RingPayload>> current_ring;
  // The rings that reached the program while another card had the screen, in the order they
  // are to ring: a class or an urgent alert that a call, an alert or a test ring pushed off the
  // card or an announcement covered (first), and those that came while a card they may not
  // replace was up (after, as they came); urgent alerts before classes (put_alerts_first). Each
  // goes on the card when the cards before it have gone, judged again by what the feed then says.
  Locked<std::vector<WaitingRing>> waiting_rings;
  // The class the scheduler says rings next, whose card is kept ready unless one waits in line.
  Locked<std::optional<ring::RingPayload>> next_class_ring;
  Locked<std::optional<std::string>> demo_role{kDemoRoleRank};  // set: demo mode with that role
  // "Start at login" as the example shows it once switched there (unset: as the system has it).
  // Read only while a demo role is set; the person's own entry is never touched meanwhile.
  Locked<std::optional<bool>> example_autostart;
  WakePoller wake_poller;                         // synchronised by itself
  // Signalled when a poll stored a moment due at once, or one due before the scheduler's next
  // tick: the scheduler runs without waiting for its tick.
  WakePoller wake_scheduler;                      // synchronised by itself
  // The server time of the scheduler's next tick while its thread sleeps (unset: no thread plans).
  Locked<std::optional<time::Instant>> scheduler_next_tick;
  Locked<std::optional<MonotonicTime>> last_manual_refresh;
  Locked<std::optional<url::Url>> ui_base_url;
  Locked<std::vector<history::Item>> history{kHistoryRank};
  Locked<std::optional<std::vector<history::Item>>> demo_history_items{kDemoHistoryRank};
  // Questions sent while in demo mode, oldest first; kept in memory for the example's list only.
  Locked<std::vector<nlohmann::json>> demo_doubts;
  Locked<std::vector<offline::Entry>> offline_entries;  // newest first
  Locked<std::optional<ListCache>> devices_cache;
  Locked<std::optional<ListCache>> doubts_cache;
  Locked<std::vector<DoubtMediaEntry>> doubt_media_cache;
  Locked<std::vector<std::string>> seen_doubts;
  Locked<std::vector<PendingOfflineSave>> pending_offline_saves;
  Locked<std::optional<ring::RingPayload>> current_emergency;
  Locked<bool> pair_after_sign_in;
  Locked<bool> live_page_open;

  // ---- account generation
  // Local sign-out and pairing start a new generation while they hold the device-token lock.
  // Work that began under an older generation (a poll, the extended fetch, a token rotation,
  // an offline download) drops its result instead of writing it into the new account's state.
  using TokenGuard = Locked<std::optional<std::string>>::Guard<std::optional<std::string>>;

  std::uint64_t account_generation() const { return generation_.load(std::memory_order_acquire); }
  bool is_current_generation(std::uint64_t generation) const { return account_generation() == generation; }
  // The guard proves the caller holds the device-token lock.
  std::uint64_t bump_account_generation(const TokenGuard& held) {
    (void)held;
    return generation_.fetch_add(1, std::memory_order_acq_rel) + 1;
  }

  // ---- credential-store writes
  // Writing the device token to the credential store (pairing, token rotation) and the sign-out's
  // delete of it take turns under this lock, each checking the account generation inside it, so
  // an old account's token cannot land in the store after a sign-out or a new pairing. The store
  // may wait on D-Bus or on the user's unlock prompt: readers of the token never take this lock,
  // and it is taken before, never while holding, the device-token lock.
  [[nodiscard]] std::unique_lock<std::mutex> lock_credential_writes() { return std::unique_lock(credential_writes_); }

  // ---- state events
  // Several threads send the state event (the poller after each cycle, the workers after a
  // pairing, a save or a sign-out), and building one waits for the main thread. A snapshot built
  // before a change but sent after one built since would leave the pages and the bars with the
  // old state: each snapshot takes a ticket before it reads anything, and one whose ticket is
  // older than the last one sent is dropped.
  [[nodiscard]] std::uint64_t state_event_ticket() { return event_tickets_.fetch_add(1, std::memory_order_acq_rel) + 1; }
  template <class F>
  void send_state_event(std::uint64_t ticket, F&& send) {
    std::lock_guard lock(state_events_);
    if (ticket < state_event_sent_) return;
    state_event_sent_ = ticket;
    send();
  }

 private:
  std::filesystem::path data_dir_;
  std::shared_ptr<server::HttpClient> client_;
  std::atomic<std::uint64_t> generation_{0};
  std::mutex credential_writes_;
  std::atomic<std::uint64_t> event_tickets_{0};
  std::mutex state_events_;
  std::uint64_t state_event_sent_ = 0;
};

// The device token and the generation it belongs to, read in one lock period.
struct TokenAndGeneration {
  std::optional<std::string> token;
  std::uint64_t generation = 0;
};
TokenAndGeneration current_token(AppState& state);

// Pairing (a token) and local sign-out (none): replaces the device token and starts a new
// account generation in one lock period; returns the new generation.
std::uint64_t start_new_account(AppState& state, std::optional<std::string> token);

// Token rotation: replaces the token only when no sign-out or pairing happened since
// `generation` was read; false when the rotation belongs to an account that is gone.
bool replace_token_if_current(AppState& state, std::uint64_t generation, std::string token);

}  // namespace ql::state
