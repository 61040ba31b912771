#include "src/state/kept_moments.h"

#include <algorithm>
#include <map>
#include <utility>

#include "core/crypto/hex.h"
#include "core/crypto/sha256.h"
#include "core/json/file.h"
#include "src/state/app_state.h"
#include "src/state/state_files.h"

namespace ql::state {

namespace {

std::string hex_sha256(std::string_view text) {
  const crypto::Sha256Digest digest = crypto::sha256(text);
  return crypto::to_hex(digest);
}

// What stands for a session key, call id or alert id of `account` in a kept key.
std::string identifier_hash(std::string_view account, std::string_view id) {
  std::string identity(account);
  identity += '\n';
  identity += id;
  return hex_sha256(identity);
}

// The identifiers a fired key of this feed can name: its session keys, its call and its alerts.
std::vector<std::string> feed_identifiers(const feed::Feed& feed) {
  std::vector<std::string> out;
  for (const feed::Session& s : feed.sessions) out.push_back(s.key);
  if (feed.call) out.push_back(std::to_string(feed.call->id));
  for (const feed::Alert& a : feed.alerts) {
    if (!a.id.empty()) out.push_back(a.id);
  }
  return out;
}

// Removes the keys whose expiry is at or before now − 1 s (the scheduler's own rule) and the
// accounts left without any; true when something went.
bool prune_kept(KeptMoments& kept, time::Instant now) {
  const std::int64_t cutoff = time::add_seconds(now, -1).seconds;
  bool changed = false;
  for (KeptAccount& a : kept.accounts) {
    changed |= std::erase_if(a.fired, [cutoff](const auto& entry) { return entry.second <= cutoff; }) > 0;
  }
  changed |= std::erase_if(kept.accounts, [](const KeptAccount& a) { return a.fired.empty(); }) > 0;
  return changed;
}

bool drop_account(KeptMoments& kept, std::string_view account) {
  return std::erase_if(kept.accounts, [account](const KeptAccount& a) { return a.account == account; }) > 0;
}

}  // namespace

std::optional<std::string> account_of(const feed::Feed& feed) {
  if (feed.user.id == 0) return std::nullopt;
  return hex_sha256("quillora account\n" + std::to_string(feed.academy.id) + "\n" + std::to_string(feed.user.id));
}

std::optional<std::string> kept_key(std::string_view account, std::string_view key) {
  const std::size_t colon = key.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  return std::string(key.substr(0, colon + 1)) + identifier_hash(account, key.substr(colon + 1));
}

Result<KeptMoments> read_kept_moments(std::string_view bytes) { return json::parse<KeptMoments>(bytes); }

std::string kept_moments_to_text(const KeptMoments& kept) { return json::to_json(kept); }

KeptMoments load_kept_moments(const std::filesystem::path& data_dir, time::Instant now) {
  const auto path = data_dir / kKeptMomentsFileName;
  auto bytes = read_small_file(path);
  if (!bytes) return {};
  auto read = read_kept_moments(*bytes);
  if (!read.ok()) return {};
  KeptMoments kept = std::move(*read);
  // What outlived its keys goes from the disk too, not only from memory.
  if (prune_kept(kept, now)) (void)json::write_file_atomic(path, kept_moments_to_text(kept));
  return kept;
}

void save_kept_moments(AppState& state) {
  const auto path = state.data_dir() / kKeptMomentsFileName;
  auto held = state.kept_moments.lock();
  (void)json::write_file_atomic(path, kept_moments_to_text(*held));
}

void keep_account_moments(AppState& state, const Scheduler& memory, time::Instant now) {
  if (!memory.account) return;
  KeptAccount mine{*memory.account, {}};
  for (const auto& [key, expiry] : memory.fired) {
    if (auto kept = kept_key(mine.account, key)) mine.fired.insert_or_assign(std::move(*kept), expiry);
  }
  const bool changed = state.kept_moments.with([&](KeptMoments& kept) {
    const KeptMoments before = kept;
    drop_account(kept, mine.account);
    kept.accounts.push_back(std::move(mine));
    prune_kept(kept, now);
    while (kept.accounts.size() > kMaxKeptAccounts) kept.accounts.erase(kept.accounts.begin());
    return kept != before;
  });
  if (changed) save_kept_moments(state);
}

void adopt_feed_account(AppState& state, const feed::Feed& feed, time::Instant now) {
  const std::optional<std::string> account = account_of(feed);
  if (!account) return;
  if (state.scheduler.with([&](const Scheduler& m) { return m.account == account; })) return;

  std::optional<schedule::FiredMap> kept = state.kept_moments.with([&](const KeptMoments& k) {
    const auto found = std::find_if(k.accounts.begin(), k.accounts.end(),
                                    [&](const KeptAccount& a) { return a.account == *account; });
    return found == k.accounts.end() ? std::nullopt : std::optional(found->fired);
  });

  // The identifiers this feed can bring back, by what stands for them.
  std::map<std::string, std::string> wanted;
  if (kept) {
    for (const std::string& id : feed_identifiers(feed)) wanted.emplace(identifier_hash(*account, id), id);
  }
  state.scheduler.with([&](Scheduler& m) {
    if (m.account == account) return;  // taken up meanwhile
    // Another account's memory says nothing about this one.
    if (m.account) m = Scheduler{};
    m.account = account;
    if (!kept) return;
    for (const auto& [key, expiry] : *kept) {
      const std::size_t colon = key.find(':');
      if (colon == std::string::npos) continue;
      const auto id = wanted.find(key.substr(colon + 1));
      if (id != wanted.end()) m.fired.emplace(key.substr(0, colon + 1) + id->second, expiry);
    }
  });
  // The memory reaches the disk before the kept copy goes: a crash between leaves both.
  save_scheduler_state(state);

  const bool changed = state.kept_moments.with([&](KeptMoments& k) {
    const bool dropped = drop_account(k, *account);
    return prune_kept(k, now) || dropped;
  });
  if (changed) save_kept_moments(state);
}

}  // namespace ql::state
