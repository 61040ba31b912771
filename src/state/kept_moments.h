#pragma once
// What the scheduler already did for an account, kept aside over a sign-out: the same account
// signing in again must not be rung again for a class it answered, shown an announcement it
// acknowledged, or told it missed a class it declined. Another account starts fresh.
//
// Nothing readable about the account stays behind. The account is known only by a hash of its
// academy and user identifiers, and every fired key keeps its family ("ring", "alert", ...) in
// the clear but a hash of the account and the key's identifier (a session key, a call or an
// alert id) in place of the identifier: the keys can be found again only by someone who holds
// that account's feed. Each one goes when the key it stands for would have gone from the
// scheduler's memory. File: kept-moments.json in the data folder.
#include <cstddef>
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
          .required());
}

inline auto describe(json::Tag<KeptMoments>) {
  using json::field;
  return json::record<KeptMoments>("KeptMoments", field("accounts", &KeptMoments::accounts).required());
}

inline constexpr std::string_view kKeptMomentsFileName = "kept-moments.json";
// Accounts kept at most; the one signed out longest ago goes first.
inline constexpr std::size_t kMaxKeptAccounts = 8;

// The hash that stands for the feed's account; none when the feed names no user.
std::optional<std::string> account_of(const feed::Feed& feed);
// "<family>:<identifier>" as kept for `account`: "<family>:<hash of account and identifier>";
// none for a key without a family.
std::optional<std::string> kept_key(std::string_view account, std::string_view key);

Result<KeptMoments> read_kept_moments(std::string_view bytes);
std::string kept_moments_to_text(const KeptMoments& kept);
// The file without the keys expired by `now` (and the accounts left with none), written back
// when that dropped something. Empty when the file is missing, unreadable or does not read.
KeptMoments load_kept_moments(const std::filesystem::path& data_dir, time::Instant now);
// Writes the kept member through kept-moments.tmp with its lock held; failures are dropped.
void save_kept_moments(AppState& state);

// Sign-out: the fired keys of `memory` that are still alive at `now` (server time), kept for
// the account the memory belongs to. A memory of no known account keeps nothing.
void keep_account_moments(AppState& state, const Scheduler& memory, time::Instant now);

// Before a pass over `feed`: the scheduler's memory becomes the feed's account's. A memory of
// another account is dropped; an account that comes back takes up what was kept for it, for the
// classes, call and alerts of this feed (the rest of it is dropped). Nothing happens while the
// memory already is that account's, or when the feed names no user.
void adopt_feed_account(AppState& state, const feed::Feed& feed, time::Instant now);

}  // namespace ql::state
