#include "src/state/kept_moments.h"

#include <algorithm>
#include <map>
#include <unordered_set>
#include <utility>

#include "core/crypto/base64.h"
#include "core/crypto/hex.h"
#include "core/crypto/random.h"
#include "core/crypto/sha256.h"
#include "core/json/file.h"
#include "src/state/app_state.h"
#include "src/state/credentials.h"
#include "src/state/log_writer.h"
#include "src/state/state_files.h"

namespace ql::state {

namespace {

std::string hex_sha256(std::string_view text) {
  const crypto::Sha256Digest digest = crypto::sha256(text);
  return crypto::to_hex(digest);
}

std::string hex_hmac(const KeptMomentsKey& key, std::string_view text) {
  return crypto::to_hex(crypto::hmac_sha256(key, text));
}

// What stands for a session key, call id or alert id of `account` in a kept key.
std::string identifier_hash(const KeptMomentsKey& key, std::string_view account, std::string_view id) {
  std::string identity("kept key\n");
  identity += account;
  identity += '\n';
  identity += id;
  return hex_hmac(key, identity);
}

std::optional<KeptMomentsKey> key_from_text(std::string_view text) {
  auto bytes = crypto::base64_decode(text);
  if (!bytes || bytes->size() != KeptMomentsKey{}.size()) return std::nullopt;
  KeptMomentsKey key{};
  std::copy(bytes->begin(), bytes->end(), key.begin());
  return key;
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
    // A ring goes with the key it rang under.
    changed |= std::erase_if(a.unanswered, [&a](const UnansweredRing& r) { return !a.fired.contains(r.key); }) > 0;
  }
  changed |= std::erase_if(kept.accounts, [](const KeptAccount& a) { return a.fired.empty(); }) > 0;
  // Nothing kept is nothing hashed: an empty record is the empty record, whatever wrote it.
  if (kept.accounts.empty()) kept.keyed = false;
  return changed;
}

bool drop_account(KeptMoments& kept, std::string_view account) {
  return std::erase_if(kept.accounts, [account](const KeptAccount& a) { return a.account == account; }) > 0;
}

}  // namespace

std::optional<KeptMomentsKey> kept_moments_key(AppState& state, platform::Secrets& store, bool make, std::string* why) {
  const auto say = [why](std::string text) {
    if (why) *why = std::move(text);
    return std::nullopt;
  };
  // Read or made under the credential-write lock, so two callers never make two keys.
  auto writes = state.lock_credential_writes();
  auto entry = open_credential_entry(store, kKeptMomentsKeyAccount);
  if (!entry) return say(entry.error());
  const platform::SecretLookup found = entry->read();
  if (found.status == platform::SecretLookup::Status::StoreFailed) return say("credential store unavailable: " + found.error);
  if (found.status == platform::SecretLookup::Status::Found) {
    if (auto key = key_from_text(found.secret)) return key;
  }
  if (!make) return say("no key in the credential store");
  KeptMomentsKey key{};
  if (!crypto::random_bytes(key)) return say("no random bytes for a key");
  if (auto stored = entry->store(crypto::base64_encode(key)); !stored) return say("credential store refused the key: " + stored.error());
  return key;
}

std::optional<std::string> account_of(const feed::Feed& feed) {
  if (feed.user.id == 0) return std::nullopt;
  return hex_sha256("quillora account\n" + std::to_string(feed.academy.id) + "\n" + std::to_string(feed.user.id));
}

std::string kept_account(const KeptMomentsKey& key, std::string_view account) {
  return hex_hmac(key, "kept account\n" + std::string(account));
}

std::optional<std::string> kept_key(const KeptMomentsKey& key, std::string_view account, std::string_view fired_key) {
  const std::size_t colon = fired_key.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  return std::string(fired_key.substr(0, colon + 1)) + identifier_hash(key, account, fired_key.substr(colon + 1));
}

Result<KeptMoments> read_kept_moments(std::string_view bytes) { return json::parse<KeptMoments>(bytes); }

std::string kept_moments_to_text(const KeptMoments& kept) { return json::to_json(kept); }

KeptMoments load_kept_moments(const std::filesystem::path& data_dir, time::Instant now) {
  const auto path = data_dir / kKeptMomentsFileName;
  LimitedRead bytes = read_file_up_to(path, kMaxKeptMomentsBytes);
  if (bytes.too_large) {
    std::error_code ec;
    std::filesystem::rename(path, data_dir / kKeptMomentsSetAsideName, ec);
    log_line("warn", "app", std::string(kKeptMomentsFileName) + " set aside unread: larger than " +
                                std::to_string(kMaxKeptMomentsBytes) + " bytes, more than this program writes" +
                                (ec ? " (the rename failed: " + ec.message() + ")" : std::string()));
    return {};
  }
  if (!bytes.bytes) return {};
  auto read = read_kept_moments(*bytes.bytes);
  if (!read.ok()) return {};
  KeptMoments kept = std::move(*read);
  if (!kept.keyed && !kept.accounts.empty()) {
    // Hashes without a key: no key matches them, and anyone can undo them by trying the few
    // identifiers possible. They go; the accounts they stood for start fresh when they sign in.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    log_line("info", "app", std::string(kKeptMomentsFileName) + " of unkeyed hashes removed");
    return {};
  }
  // What outlived its keys goes from the disk too, not only from memory.
  if (prune_kept(kept, now)) (void)json::write_file_atomic(path, kept_moments_to_text(kept));
  return kept;
}

void save_kept_moments(AppState& state) {
  const auto path = state.data_dir() / kKeptMomentsFileName;
  auto held = state.kept_moments.lock();
  (void)json::write_file_atomic(path, kept_moments_to_text(*held));
}

void keep_account_moments(AppState& state, platform::Secrets& store, const Scheduler& memory, time::Instant now) {
  if (!memory.account) return;
  std::string why;
  const std::optional<KeptMomentsKey> key = kept_moments_key(state, store, true, &why);
  if (!key) {
    // Without the key the hashes could be undone from the file alone: nothing is kept, and the
    // account starts fresh when it signs in again.
    log_line("warn", "app", "moments of the signed-out account not kept: " + why);
    return;
  }
  KeptAccount mine{kept_account(*key, *memory.account), {}, {}};
  for (const auto& [fired_key, expiry] : memory.fired) {
    if (auto kept = kept_key(*key, *memory.account, fired_key)) mine.fired.insert_or_assign(std::move(*kept), expiry);
  }
  // Each rings again when the account is back, the academy told "shown" no more than once.
  for (const UnansweredRing& r : memory.unanswered) {
    if (auto kept = kept_key(*key, *memory.account, r.key)) mine.unanswered.push_back(UnansweredRing{std::move(*kept), r.shown});
  }
  const bool changed = state.kept_moments.with([&](KeptMoments& kept) {
    const KeptMoments before = kept;
    kept.keyed = true;
    drop_account(kept, mine.account);
    kept.accounts.push_back(std::move(mine));
    prune_kept(kept, now);
    while (kept.accounts.size() > kMaxKeptAccounts) kept.accounts.erase(kept.accounts.begin());
    return kept != before;
  });
  if (changed) save_kept_moments(state);
}

bool adopt_feed_account(AppState& state, platform::Secrets& store, const feed::Feed& feed, time::Instant now) {
  const std::optional<std::string> account = account_of(feed);
  if (!account) return false;
  if (state.scheduler.with([&](const Scheduler& m) { return m.account == account; })) return false;

  // The store is asked only when something is kept, with no state lock held.
  std::optional<KeptMomentsKey> key;
  if (state.kept_moments.with([](const KeptMoments& k) { return !k.accounts.empty(); })) {
    std::string why;
    key = kept_moments_key(state, store, false, &why);
    if (!key) log_line("warn", "app", "kept moments not looked up, the account starts fresh: " + why);
  }
  const std::optional<std::string> kept_as = key ? std::optional(kept_account(*key, *account)) : std::nullopt;
  std::optional<KeptAccount> kept = state.kept_moments.with([&](const KeptMoments& k) {
    if (!kept_as) return std::optional<KeptAccount>();
    const auto found = std::find_if(k.accounts.begin(), k.accounts.end(),
                                    [&](const KeptAccount& a) { return a.account == *kept_as; });
    return found == k.accounts.end() ? std::nullopt : std::optional(*found);
  });

  // The identifiers this feed can bring back, by what stands for them.
  std::map<std::string, std::string> wanted;
  if (kept) {
    for (const std::string& id : feed_identifiers(feed)) wanted.emplace(identifier_hash(*key, *account, id), id);
  }
  // The key a kept key stands for in this feed; none when the feed no longer holds it.
  const auto found_again = [&wanted](const std::string& kept_key_text) -> std::optional<std::string> {
    const std::size_t colon = kept_key_text.find(':');
    if (colon == std::string::npos) return std::nullopt;
    const auto id = wanted.find(kept_key_text.substr(colon + 1));
    if (id == wanted.end()) return std::nullopt;
    return kept_key_text.substr(0, colon + 1) + id->second;
  };
  std::size_t rings_back = 0;
  std::size_t rings_gone = 0;
  state.scheduler.with([&](Scheduler& m) {
    if (m.account == account) return;  // taken up meanwhile
    // Another account's memory says nothing about this one.
    if (m.account) m = Scheduler{};
    m.account = account;
    if (!kept) return;
    for (const auto& [fired_key, expiry] : kept->fired) {
      if (auto key_now = found_again(fired_key)) m.fired.emplace(std::move(*key_now), expiry);
    }
    std::unordered_set<std::string> listed;
    for (const UnansweredRing& r : m.unanswered) listed.insert(r.key);
    for (const UnansweredRing& r : kept->unanswered) {
      std::optional<std::string> key_now = found_again(r.key);
      if (!key_now || m.unanswered.size() >= kMaxUnansweredRings) {
        ++rings_gone;
        continue;
      }
      if (!listed.insert(*key_now).second) continue;
      m.unanswered.push_back(UnansweredRing{std::move(*key_now), r.shown});
      ++rings_back;
    }
  });
  if (rings_gone > 0) {
    log_line("info", "ring", std::to_string(rings_gone) +
                                 " ring(s) nobody answered before the sign-out dropped: the feed no longer holds them");
  }
  // The memory reaches the disk before the kept copy goes: a crash between leaves both.
  save_scheduler_state(state);

  const bool changed = state.kept_moments.with([&](KeptMoments& k) {
    const bool dropped = kept_as && drop_account(k, *kept_as);
    return prune_kept(k, now) || dropped;
  });
  if (changed) save_kept_moments(state);
  return rings_back > 0;
}

}  // namespace ql::state
