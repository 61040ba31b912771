#pragma once
// What the scheduler already did for an account, kept aside over a sign-out: the same account
// signing in again must not be rung again for a class it answered, shown an announcement it
// acknowledged, or told it missed a class it declined. Another account starts fresh.
//
// Nothing readable about the account stays behind. The account is known only by a keyed hash
// (HMAC-SHA-256) of its academy and user identifiers, and every fired key keeps its family
// ("ring", "alert", ...) in the clear but a keyed hash of the account and the key's identifier
// (a session key, a call or an alert id) in place of the identifier. The identifiers are short
// and few, so a plain hash of them would be undone by trying them all; the key is a random one
// kept in the credential store with the program's other secrets, never in a file, so the file
// alone tells nothing and the keys can be found again only with that key and the account's
// feed. Without the store (locked or absent keyring) nothing is kept: no file is written. Each
// kept key goes when the key it stands for would have gone from the scheduler's memory. What
// the file does show: how many accounts (at most eight) signed out lately, and for each the
// families of its kept keys and when each expires (so roughly when its classes ended and its
// alerts came) and how many of its rings nobody had answered, and whether each was shown; never
// whose they are, nor which class, call or alert. File: kept-moments.json
// in the data folder.
#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/feed/feed.h"
#include "core/json/record.h"
#include "core/result.h"
#include "core/schedule/schedule_timing.h"
#include "core/time/instant.h"
#include "src/platform/services.h"
#include "src/state/history_files.h"
#include "src/state/scheduler_state.h"

namespace ql::state {

class AppState;

inline auto describe(json::Tag<KeptAccount>) {
  using json::field;
  namespace d = scheduler_detail;
  return json::record<KeptAccount>(
      "KeptAccount", field("account", &KeptAccount::account).required(),
      field("fired", &KeptAccount::fired, json::custom<schedule::FiredMap>(d::read_fired, d::convert_fired, d::write_fired))
          .required(),
      field("unanswered", &KeptAccount::unanswered));
}

inline auto describe(json::Tag<KeptMoments>) {
  using json::field;
  return json::record<KeptMoments>("KeptMoments", field("accounts", &KeptMoments::accounts).required(),
                                   field("keyed", &KeptMoments::keyed));
}

inline constexpr std::string_view kKeptMomentsFileName = "kept-moments.json";
// Where a file far larger than the program writes is set aside, unread.
inline constexpr std::string_view kKeptMomentsSetAsideName = "kept-moments.json.too-large";
// Accounts kept at most; the one signed out longest ago goes first.
inline constexpr std::size_t kMaxKeptAccounts = 8;
// A signed-out account keeps a few hundred keys of under a hundred bytes each (a day's
// classes, its calls, three days of alerts): eight of them are a few hundred kilobytes. A file
// past this is none the program wrote, and is not read.
inline constexpr std::uint64_t kMaxKeptMomentsBytes = 16u << 20;

// The credential-store entry (service kCredentialService) of the kept hashes' key: 32 random
// bytes, base64. It is not the account's and outlives sign-outs and pairings.
inline constexpr std::string_view kKeptMomentsKeyAccount = "kept-moments-key";
using KeptMomentsKey = std::array<std::uint8_t, 32>;

// The key of the kept hashes from the credential store. With `make`, a store without a usable
// key gets a new one. None when the store cannot be asked or refuses the new key, or (without
// `make`) has none; `why` then says which, for the log.
std::optional<KeptMomentsKey> kept_moments_key(AppState& state, platform::Secrets& store, bool make,
                                               std::string* why = nullptr);

// What stands for the feed's account in the scheduler's memory (scheduler.json, beside the
// feed cache that names the account in full, and emptied at sign-out); none when the feed names
// no user. Never written to kept-moments.json as it is: kept_account stands for it there.
std::optional<std::string> account_of(const feed::Feed& feed);
// The keyed hash that stands for `account` (account_of) in kept-moments.json.
std::string kept_account(const KeptMomentsKey& key, std::string_view account);
// "<family>:<identifier>" as kept for `account`: "<family>:<keyed hash of account and
// identifier>"; none for a key without a family.
std::optional<std::string> kept_key(const KeptMomentsKey& key, std::string_view account, std::string_view fired_key);

Result<KeptMoments> read_kept_moments(std::string_view bytes);
std::string kept_moments_to_text(const KeptMoments& kept);
// The file without the keys expired by `now` (and the accounts left with none), written back
// when that dropped something. Empty when the file is missing, unreadable or does not read.
// A file of unkeyed hashes is removed (nothing can match them, and they are readable), and a
// file larger than kMaxKeptMomentsBytes is renamed to kKeptMomentsSetAsideName unread; each
// with a log line.
KeptMoments load_kept_moments(const std::filesystem::path& data_dir, time::Instant now);
// Writes the kept member through kept-moments.tmp with its lock held; failures are dropped.
void save_kept_moments(AppState& state);

// Sign-out: the fired keys of `memory` that are still alive at `now` (server time), and the
// rings nobody answered, kept for the account the memory belongs to, hashed under the store's
// key (made when there is none).
// A memory of no known account keeps nothing; without the store's key nothing is kept either,
// and a log line says so.
void keep_account_moments(AppState& state, platform::Secrets& store, const Scheduler& memory, time::Instant now);

// Before a pass over `feed`: the scheduler's memory becomes the feed's account's. A memory of
// another account is dropped; an account that comes back takes up what was kept for it, for the
// classes, call and alerts of this feed (the rest of it is dropped, a ring nobody answered with a
// log line). Nothing happens while the memory already is that account's, or when the feed names
// no user. The store is asked for the key only when something is kept; when it cannot answer,
// the account starts fresh (logged). True when it took up rings nobody answered: they are to be
// judged again, as at a start.
bool adopt_feed_account(AppState& state, platform::Secrets& store, const feed::Feed& feed, time::Instant now);

}  // namespace ql::state
