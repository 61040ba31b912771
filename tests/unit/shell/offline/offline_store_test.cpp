// The offline store on its own: pending saves on a fake clock, the key in an in-memory
// credential store, the limits at their edges, concurrent stores at the quota edge, the read
// errors and the download road (captured, failed, completed).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/crypto/hex.h"
#include "core/ids/ids.h"
#include "core/text/utf8.h"
#include "core/vault/vault.h"
#include "src/platform/download_latch.h"
#include "src/platform/headless/headless_app.h"
#include "src/shell/offline/offline_store.h"
#include "src/state/app_state.h"
#include "src/state/credentials.h"
#include "src/state/offline_index.h"
#include "src/state/sign_out.h"
#include "src/state/ui_texts.h"
#include "unit/state/fake_shell_services.h"
#include "unit/state/state_test_support.h"

namespace ql::shell {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using state::offline::Entry;
using state::testing::read_file;
using state::testing::TempDir;
using state::testing::write_file;

// SetUp puts this value into the install record and key_account() builds the account name from it,
// so the tests look under the same credential entry that the store uses. If the two drifted apart,
// the key checks would inspect an entry nobody writes.
constexpr std::string_view kInstallId = "lin-0123456789abcdefghijklmnopqr";

// Credential store whose reads and writes fail independently.
class ScriptedSecrets final : public platform::Secrets {
 public:
  platform::SecretLookup get(std::string_view account) override {
    // The hook runs before mu_ is taken. A hook that blocks therefore does not stop another thread
    // from calling stored() or set(), and a hook may touch the state without holding this mutex.
    if (before_get) before_get(account);  // a slow store (an unlock prompt, a busy D-Bus)
    std::lock_guard lock(mu_);
    ++reads;
    // A scripted read failure wins over an existing entry, so a test can keep a valid key in the
    // map and still see the store fail. That differs from the plain default result below for an
    // absent entry: KeyTable expects a new key after "absent" and none after "failed".
    if (get_fails) return {platform::SecretLookup::Status::StoreFailed, "", "locked"};
    auto it = entries.find(std::string(account));
    if (it == entries.end()) return {};
    return {platform::SecretLookup::Status::Found, it->second, ""};
  }
  Result<void> set(std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mu_);
    // The map is left untouched on refusal, which lets a test compare the entry before and after a
    // failed write.
    if (set_fails) return err("refused");
    entries[std::string(account)] = std::string(secret);
    return {};
  }
  Result<void> remove(std::string_view account) override {
    // Removal passes through the same hook as reading, so the sign-out case can be held up at this
    // point in the same way as a key lookup.
    if (before_get) before_get(account);
    std::lock_guard lock(mu_);
    entries.erase(std::string(account));
    return {};
  }
  // Looks into the map directly, without the hook or the failure flags, so a test can inspect the
  // entry while get() is scripted to fail or to block.
  std::optional<std::string> stored(std::string_view account) {
    std::lock_guard lock(mu_);
    auto it = entries.find(std::string(account));
    if (it == entries.end()) return std::nullopt;
    return it->second;
  }
  std::mutex mu_;
  std::map<std::string, std::string> entries;
  bool get_fails = false;
  bool set_fails = false;
  int reads = 0;
  std::function<void(std::string_view account)> before_get;
};

class SecretsShell final : public state::testing::FakeShellServices {
 public:
  platform::Secrets& secrets() override { return scripted; }
  ScriptedSecrets scripted;
};

// Runs the task on the caller's thread before spawn() returns. A test that reports a finished
// download can check the entries, the notices and the removed temporary file on the next line
// without waiting.
class InlineExecutor final : public server::Executor {
 public:
  bool spawn(std::function<void()> task) override {
    ++spawned;
    task();
    return true;
  }
  int spawned = 0;
};

// Fills n bytes with seed + i * 131 modulo 256: seed 1 gives 1, 132, 7 and so on (1 + 262 = 263,
// which wraps to 7). As 131 is odd, the sequence repeats only after 256 bytes, and two different
// seeds differ at every position, so swapped contents are noticed.
std::vector<std::uint8_t> pattern(std::size_t n, std::uint8_t seed = 1) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(seed + i * 131);
  return v;
}

class OfflineStoreTest : public ::testing::Test {
 protected:
  // The root has to be set before the first store or download, as the tests expect the runtime
  // folder below tmp. The install id must be there too, because the key's account name is built
  // from it.
  void SetUp() override {
    folders.set_root(tmp.path());
    state.install.with([](state::Install& i) { i.install_id = std::string(kInstallId); });
  }

  std::string key_account() const { return state::offline_key_account(kInstallId); }
  fs::path offline_folder() const { return tmp.path() / "data" / "offline"; }
  fs::path bin_of(const std::string& id) const { return offline_folder() / (id + ".bin"); }

  // Entries that already use `bytes` of the quota (no files behind them).
  void seed_usage(std::uint64_t bytes) {
    // set() replaces the whole list, so usage afterwards is exactly `bytes`, whatever the test
    // stored earlier. Entries stored before the call drop out of the list although their files
    // stay on disk; tests that call this must not rely on the earlier entries.
    Entry e;
    e.id = "ffffffffffffffffffffffffffffffff";
    e.size = bytes;
    state.offline_entries.set({e});
  }

  // Reads the account generation at the moment of the call, so a store made through this helper
  // belongs to the current account. A test of a store that began before a sign-out has to call
  // store_offline_bytes itself with a generation taken earlier. The empty second argument is the
  // source path.
  Result<void> store(std::span<const std::uint8_t> bytes, std::string title = "Notes", std::string name = "n.pdf") {
    return store_.store_offline_bytes(bytes, "", title, name, state.account_generation());
  }

  // Keeps the recorded calls that start with "notify " and cuts off those 7 characters, leaving
  // "title | body" in the order the notices were given.
  std::vector<std::string> notifications() {
    std::vector<std::string> out;
    for (const auto& c : shell.calls()) {
      if (c.rfind("notify ", 0) == 0) out.push_back(c.substr(7));
    }
    return out;
  }

  // Members are built in this order and destroyed in reverse: state needs the path of tmp, and
  // store_ is handed state, shell, folders and workers, so it must stay last. Moving it up would
  // give it objects that do not exist yet.
  TempDir tmp;
  state::AppState state{tmp.path() / "data", nullptr};
  SecretsShell shell;
  platform::headless::HeadlessFolders folders;
  InlineExecutor workers;
  OfflineStore store_{state, shell, folders, workers};
};

// ---- pending saves

TEST(PendingSaves, MatchTableOnAFakeClock) {
  struct Record {
    std::string url;
    int added_at;  // seconds on the monotonic clock
  };
  struct Case {
    const char* what;
    std::vector<Record> records;
    int now;
    std::string download;
    std::optional<std::string> taken_title;  // titles are "t<index>"
    std::size_t left;
  };
  const std::string a = "https://app.quillora.example/homework/1/file";
  const std::string b = "https://app.quillora.example/homework/2/file";
  const std::string other = "https://cdn.quillora.example/x.pdf";
  // A record's age is now minus added_at. The upper edge lies between the fifth and sixth rows:
  // 219 - 100 = 119 s is still matched, 220 - 100 = 120 s is pruned. In the sixth row the record
  // for b is 70 s old, so it survives as the one left, but it is not handed out for address a.
  const Case cases[] = {
      {"exact address beats a newer record", {{a, 100}, {b, 105}}, 106, a, "t0", 1},
      {"two records for one address: the older goes first", {{a, 100}, {a, 101}}, 102, a, "t0", 1},
      {"another address takes nothing, however new the record", {{a, 100}, {b, 101}}, 102, other, std::nullopt, 2},
      {"a newest record of 15 s is not taken", {{a, 100}, {b, 101}}, 116, other, std::nullopt, 2},
      {"an exact match may be 119 s old", {{a, 100}}, 219, a, "t0", 0},
      {"records of 120 s are pruned before matching", {{a, 100}, {b, 150}}, 220, a, std::nullopt, 1},
      {"nothing pending", {}, 10, a, std::nullopt, 0},
  };
  // Every row gets its own folder, state and clock, so records left over from one row cannot
  // satisfy the next.
  for (const Case& c : cases) {
    TempDir tmp;
    state::AppState st(tmp.path(), nullptr);
    time::FakeClock clock;
    std::vector<state::PendingOfflineSave> list;
    for (std::size_t i = 0; i < c.records.size(); ++i) {
      list.push_back({c.records[i].url, "t" + std::to_string(i), std::chrono::seconds(c.records[i].added_at)});
    }
    st.pending_offline_saves.set(list);
    clock.set_monotonic(std::chrono::seconds(c.now));
    auto taken = take_pending_save(st, clock, c.download);
    // This has to be an ASSERT: the comparison below dereferences taken_title whenever something
    // was taken, which is valid only if both sides agree.
    ASSERT_EQ(taken.has_value(), c.taken_title.has_value()) << c.what;
    if (taken) {
      EXPECT_EQ(taken->title, *c.taken_title) << c.what;
    }
    EXPECT_EQ(st.pending_offline_saves.copy().size(), c.left) << c.what;
  }
  // The asked-for address answered from elsewhere (a redirect to storage): still its download.
  TempDir tmp;
  state::AppState st(tmp.path(), nullptr);
  time::FakeClock clock;
  // The fourth argument is the other end of a redirect chain, and a match on either end is enough.
  // The first call must leave both records in place, or the second could not find "asked" through
  // that argument while its download address matches nothing.
  st.pending_offline_saves.set({{a, "asked", std::chrono::seconds(100)}, {b, "other", std::chrono::seconds(101)}});
  clock.set_monotonic(std::chrono::seconds(102));
  EXPECT_FALSE(take_pending_save(st, clock, other, other)) << "neither end of the chain was asked for";
  auto taken = take_pending_save(st, clock, "https://app.quillora.example/go/1", a);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->title, "asked");
}

TEST(PendingSaves, RegisterPrunesCleansAndCutsTheTitle) {
  TempDir tmp;
  state::AppState st(tmp.path(), nullptr);
  time::FakeClock clock;
  clock.set_monotonic(10s);
  register_pending_save(st, clock, "https://app.quillora.example/a", "old");
  // The first record is now 119.999 s old and must survive this registration. At 130 s it reaches
  // 120 s and is dropped by the third call, while the second, 1 ms old, stays; hence two records
  // both times.
  clock.set_monotonic(10s + 119s + 999ms);
  register_pending_save(st, clock, "https://app.quillora.example/b", "Week\n2\x01 notes");
  ASSERT_EQ(st.pending_offline_saves.copy().size(), 2u) << "119.999 s is still 119 whole seconds";
  clock.set_monotonic(130s);
  std::string long_title;
  // 130 characters alternating between one and two bytes in UTF-8 make 195 bytes. The limit of 120
  // counts characters: a cut at 120 bytes would leave just 80 of them, and a cut at an odd place
  // could split a "ü".
  for (int i = 0; i < 130; ++i) long_title += (i % 2) ? "ü" : "x";
  register_pending_save(st, clock, "https://app.quillora.example/c", long_title);
  const auto list = st.pending_offline_saves.copy();
  ASSERT_EQ(list.size(), 2u);
  // The line break and the control character are removed, not turned into spaces, so "Week" and
  // "2" close up. The space before "notes" was in the input.
  EXPECT_EQ(list[0].title, "Week2 notes");
  EXPECT_EQ(text::count_chars(list[1].title), 120u);
  EXPECT_EQ(list[1].requested_at, 130s);
}

// ---- the key

TEST_F(OfflineStoreTest, KeyTable) {
  const std::string good(64, 'a');
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    bool get_fails;
    bool set_fails;
    bool ok;
    bool replaced;
  };
  // A missing or malformed key is replaced, but a store that cannot be read must not lead to a new
  // key: overwriting a good one would make the files sealed under it unreadable, as
  // ReadErrorsTable shows with a lost key.
  const Case cases[] = {
      {"no entry: a new key is stored", std::nullopt, false, false, true, true},
      {"a valid key is used", good, false, false, true, false},
      {"upper-case hexadecimal is a valid key", std::string(64, 'C'), false, false, true, false},
      {"63 characters are replaced", std::string(63, 'a'), false, false, true, true},
      {"a character outside hexadecimal is replaced", std::string(63, 'a') + "g", false, false, true, true},
      {"the store cannot be read", good, true, false, false, false},
      {"a new key the store refuses", std::nullopt, false, true, false, false},
  };
  // One store_ object serves all the rows while the entry is swapped underneath it. The expected
  // results hold only if offline_key() consults the credential store on each call; a key cached
  // from an earlier row would break them.
  for (const Case& c : cases) {
    shell.scripted.entries.clear();
    if (c.stored) shell.scripted.entries[key_account()] = *c.stored;
    shell.scripted.get_fails = c.get_fails;
    shell.scripted.set_fails = c.set_fails;
    auto key = store_.offline_key();
    EXPECT_EQ(key.ok(), c.ok) << c.what;
    const auto now_stored = shell.scripted.stored(key_account());
    if (!c.ok) {
      EXPECT_EQ(key.error(), "key_unavailable") << c.what;
      EXPECT_EQ(now_stored, c.stored) << c.what << ": the stored secret is left alone";
      continue;
    }
    ASSERT_TRUE(now_stored) << c.what;
    // key_to_text() writes lower case. For a replaced key the result must equal the new entry; for
    // a kept key it must equal the old text in lower case, so 64 times 'C' compares as 64 times
    // 'c'. The stored text itself is not rewritten, which the last branch checks.
    EXPECT_EQ(vault::key_to_text(*key), c.replaced ? *now_stored : [&] {
      std::string lower = *c.stored;
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      return lower;
    }()) << c.what;
    if (c.replaced) {
      EXPECT_NE(now_stored, c.stored) << c.what;
      EXPECT_EQ(now_stored->find_first_not_of("0123456789abcdef"), std::string::npos) << c.what;
    } else {
      EXPECT_EQ(now_stored, c.stored) << c.what;
    }
  }
  // The last row left set_fails on, so the flags are reset first. With an empty store the first
  // call makes and stores a key, and the second must read that one back instead of making another.
  shell.scripted.get_fails = false;
  shell.scripted.set_fails = false;
  shell.scripted.entries.clear();
  auto first = store_.offline_key();
  auto second = store_.offline_key();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, *second) << "a made key is kept";
}

// The credential store may take seconds to answer. Meanwhile the scheduler's tick and the
// state snapshot read the install record: no state lock may wait on the store.
TEST_F(OfflineStoreTest, NoStateLockIsHeldWhileTheCredentialStoreAnswers) {
  struct Case {
    const char* what;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"reading the key", [this] { (void)store_.offline_key(); }},
      {"signing out deletes the key", [this] { state::local_sign_out(state, shell, "signed_out"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // The hook may run more than once for one action, and a second set_value() on the same promise
    // would throw. The exchange lets just the first matching call block; other accounts return
    // earlier in the condition and do not use up the flag.
    std::atomic<bool> first{true};
    shell.scripted.before_get = [&](std::string_view account) {
      if (account != key_account() || !first.exchange(false)) return;
      entered.set_value();
      released.wait();
    };
    std::thread caller(c.run);
    // The reader may start only once the caller is known to be inside the credential store.
    // Without this wait it could finish before the critical moment, and the test would pass
    // without having tested anything.
    entered.get_future().wait();
    // As the scheduler's tick does: a look at the install record.
    auto reader = std::async(std::launch::async, [&] { return state.install.with([](const state::Install& i) { return i.paired; }); });
    // If the caller held the install lock, the reader could not finish before the release below,
    // so the timeout turns a deadlock into a recorded result. The assertion waits until both
    // threads have ended, since leaving early would destroy a joinable std::thread and terminate
    // the program.
    const bool answered = reader.wait_for(2s) == std::future_status::ready;
    release.set_value();
    caller.join();
    reader.wait();
    // The hook captures this iteration's promise, future and flag by reference, so it must be gone
    // before they go out of scope.
    shell.scripted.before_get = nullptr;
    EXPECT_TRUE(answered) << "the install record waited for the credential store";
  }
}

// ---- storing

TEST_F(OfflineStoreTest, StoresAnEncryptedEntryFirstInTheList) {
  shell.fake_clock.set_utc(time::Instant{1'790'000'000, 0});
  const auto plain = pattern(5000);
  // An empty title and a Windows path in one call: the folder part is cut at the backslash even on
  // this platform, the cut name then stands in as the title, and the upper-case extension is still
  // recognised as a PDF.
  ASSERT_TRUE(store(plain, "", "C:\\Users\\x\\Week 2.PDF"));
  ASSERT_TRUE(store(pattern(10), "Second", "b.webm"));
  const auto entries = state.offline_entries.copy();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].title, "Second");
  const Entry& e = entries[1];
  EXPECT_TRUE(ids::is_vault_id(e.id));
  EXPECT_EQ(e.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(e.file_name, "Week 2.PDF");
  EXPECT_EQ(e.title, "Week 2.PDF") << "an empty title becomes the file name";
  EXPECT_EQ(e.mime, "application/pdf");
  EXPECT_EQ(e.kind, "pdf");
  EXPECT_EQ(e.size, 5000u);
  EXPECT_EQ(e.saved_at, (time::Instant{1'790'000'000, 0}));
  EXPECT_EQ(e.source_path, "");
  EXPECT_EQ(entries[0].mime, "audio/webm");
  EXPECT_EQ(entries[0].kind, "audio");

  // The file on disk: the container under the stored key, private, in a private folder.
  const std::string sealed = read_file(bin_of(e.id));
  // The container is 32 bytes longer than its content, 5000 + 32 = 5032, while the entry's size
  // keeps the plain 5000. Quota sums therefore count plain bytes, not bytes on disk.
  ASSERT_EQ(sealed.size(), 5032u);
  const auto key = vault::key_from_text(*shell.scripted.stored(key_account()));
  ASSERT_TRUE(key);
  // Opening takes the entry's id as well as the key, so a container belongs to one entry.
  // ReadErrorsTable relies on this when it puts another entry's file in its place.
  auto opened = vault::open_container(*key, e.id, std::vector<std::uint8_t>(sealed.begin(), sealed.end()));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);
  struct stat st {};
  ASSERT_EQ(::stat(bin_of(e.id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(offline_folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The index on disk lists both, newest first; the success notices name the entries' titles.
  EXPECT_EQ(state::read_index_entries(tmp.path() / "data"), entries);
  EXPECT_EQ(notifications(), (std::vector<std::string>{
                                 "Saved for offline | Week 2.PDF is now on this computer (encrypted).",
                                 "Saved for offline | Second is now on this computer (encrypted).",
                             }));
  EXPECT_EQ(shell.events.size(), 2u);
}

TEST_F(OfflineStoreTest, PerFileLimitIsInclusive) {
  const auto exact = pattern(kOfflineFileLimit);
  ASSERT_TRUE(store(exact)) << "60 MiB exactly is stored";
  // One byte over gives the same "quota" code and the same notice as a full store, although just
  // 60 of the 750 MiB are in use.
  const auto over = pattern(kOfflineFileLimit + 1);
  auto refused = store(over);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "quota");
  EXPECT_EQ(state.offline_entries.copy().size(), 1u);
  EXPECT_EQ(notifications().back(), "Offline storage is full | Remove some saved files in Quillora > Offline files.");
  EXPECT_EQ(shell.events.size(), 2u) << "the state is sent after a refusal too";
}

TEST_F(OfflineStoreTest, TotalQuotaIsInclusive) {
  // With 100 bytes left, 101 must fail and 100 must pass. The second store also shows that the
  // refused one kept nothing reserved, and the empty one afterwards that the comparison allows a
  // total equal to the quota.
  seed_usage(kOfflineQuota - 100);
  auto over = store(pattern(101));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "quota");
  ASSERT_TRUE(store(pattern(100))) << "a store that reaches 750 MiB exactly is accepted";
  EXPECT_EQ(state.offline_entries.copy().size(), 2u);
  auto full = store({});
  EXPECT_TRUE(full) << "an empty file still fits a full store";
}

TEST_F(OfflineStoreTest, TwoConcurrentStoresCannotPassTheQuota) {
  for (int round = 0; round < 20; ++round) {
    // 1000 bytes are left and each thread brings 600: either one fits alone, both together need
    // 1200. If a store checked the space without reserving it, both could pass the check before
    // either entry was added.
    seed_usage(kOfflineQuota - 1000);
    std::barrier start(2);
    std::atomic<int> accepted{0};
    std::atomic<int> refused{0};
    auto one = [&] {
      // The bytes are made before the barrier, so the two store calls start as close together as
      // possible and their quota checks are likely to overlap.
      const auto bytes = pattern(600);
      start.arrive_and_wait();
      auto r = store(bytes);
      if (r) {
        ++accepted;
      } else if (r.error() == "quota") {
        // An error other than "quota" raises neither counter, so an unrelated failure shows up as
        // a wrong count and cannot pass for the expected refusal.
        ++refused;
      }
    };
    std::thread t1(one), t2(one);
    t1.join();
    t2.join();
    ASSERT_EQ(accepted.load(), 1) << "round " << round;
    ASSERT_EQ(refused.load(), 1) << "round " << round;
    const auto entries = state.offline_entries.copy();
    std::uint64_t total = 0;
    for (const auto& e : entries) total += e.size;
    ASSERT_LE(total, kOfflineQuota);
  }
  // The reservations are all released: the space that is left can still be used.
  seed_usage(kOfflineQuota - 1000);
  EXPECT_TRUE(store(pattern(1000)));
}

TEST_F(OfflineStoreTest, FailuresLeaveTheIndexAndTheFolderUnchanged) {
  shell.scripted.get_fails = true;
  auto r = store(pattern(10));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "key_unavailable");
  EXPECT_TRUE(state.offline_entries.copy().empty());
  EXPECT_EQ(notifications(), std::vector<std::string>{"Could not save offline | Please try again."});
  EXPECT_EQ(shell.events.size(), 1u);
  shell.scripted.get_fails = false;
  // The space held by the failed store was released.
  seed_usage(kOfflineQuota - 10);
  EXPECT_TRUE(store(pattern(10)));
}

// The disk fills up between the encrypted file and the index: the save failed, and nothing of
// it may stay behind uncounted.
TEST_F(OfflineStoreTest, AFailedIndexWriteFailsTheSave) {
  ASSERT_TRUE(store(pattern(10), "Kept", "k.pdf"));
  const auto before = state.offline_entries.copy();
  const std::string index_before = read_file(offline_folder() / "index.json");
  // A folder in the temporary file's place makes the index write fail, as a full disk does.
  fs::create_directory(offline_folder() / "index.tmp");
  auto r = store(pattern(20), "Lost", "l.pdf");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "save_failed") << "a code the interface explains, not the system's words and a path";
  EXPECT_EQ(state.offline_entries.copy(), before) << "the entry is taken out again";
  EXPECT_EQ(read_file(offline_folder() / "index.json"), index_before);
  // Container names without their extension are entry ids. Filtering on ".bin" keeps index.json
  // and the planted index.tmp folder out of the comparison.
  std::set<std::string> bins;
  for (const auto& f : fs::directory_iterator(offline_folder())) {
    if (f.path().extension() == ".bin") bins.insert(f.path().stem().string());
  }
  EXPECT_EQ(bins, std::set<std::string>{before[0].id}) << "the new container is removed";
  EXPECT_EQ(notifications().back(), "Could not save offline | Please try again.");
  // Its space is free again.
  fs::remove(offline_folder() / "index.tmp");
  seed_usage(kOfflineQuota - 20);
  EXPECT_TRUE(store(pattern(20)));
}

TEST_F(OfflineStoreTest, AStoreFromBeforeASignOutIsDropped) {
  // The generation is taken before the account changes and passed in afterwards, which is what a
  // slow download that outlives a sign-out would do. Reading it after start_new_account would make
  // the store valid again.
  const auto generation = state.account_generation();
  state::start_new_account(state, std::nullopt);
  auto r = store_.store_offline_bytes(pattern(10), "", "t", "a.pdf", generation);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "signed_out");
  EXPECT_TRUE(state.offline_entries.copy().empty());
  std::size_t bins = 0;
  // directory_iterator throws if the folder does not exist, so this loop also depends on the
  // offline folder being there after a dropped store. Adding the comparison counts 1 for each
  // container.
  for (const auto& f : fs::directory_iterator(offline_folder())) bins += f.path().extension() == ".bin";
  EXPECT_EQ(bins, 0u) << "its encrypted file is removed";
}

// ---- reading, deleting, opening

// Something other than a regular file in place of a stored file or a captured download: a
// FIFO would block the reader until someone writes to it. Each is refused at once.
TEST_F(OfflineStoreTest, NonRegularFilesAreRefusedWithoutWaiting) {
  ASSERT_TRUE(store(pattern(40), "A", "a.pdf"));
  const std::string id = state.offline_entries.copy()[0].id;
  const fs::path temp = tmp.path() / "download.part";
  struct Case {
    const char* what;
    fs::path path;
    bool fifo;
    std::function<std::string()> read;
    // Just the beginning of the error is compared, so a code may be followed by further detail.
    std::string error_start;
  };
  const Case cases[] = {
      {"a FIFO as the stored file", bin_of(id), true,
       [&] { auto r = store_.read_offline_file(id); return r ? std::string("read") : r.error(); }, "missing"},
      {"a folder as the stored file", bin_of(id), false,
       [&] { auto r = store_.read_offline_file(id); return r ? std::string("read") : r.error(); }, "missing"},
      {"a FIFO as the captured download", temp, true,
       [&] {
         auto r = store_.store_offline_file(temp, "", "t", "a.pdf", state.account_generation());
         return r ? std::string("stored") : r.error();
       },
       "save_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the stored container or whatever the previous row left, as mkfifo fails on an
    // existing path. The entry stays in the list, which is why the store answers "missing" and not
    // "not found".
    fs::remove_all(c.path);
    if (c.fifo) {
      ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0);
    } else {
      fs::create_directory(c.path);
    }
    // Reading runs on its own thread so that a hang can be noticed. The future returned by
    // std::async waits for its task when destroyed, so if a blocked reader were not released
    // below, even the failing ASSERT could not leave the test.
    auto reading = std::async(std::launch::async, c.read);
    const bool finished = reading.wait_for(3s) == std::future_status::ready;
    if (!finished) {
      // Lets a blocked open go so the test can end; the case has failed already.
      const int w = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
      if (w >= 0) ::close(w);
    }
    ASSERT_TRUE(finished) << "the reader waited on the FIFO";
    const std::string got = reading.get();
    EXPECT_EQ(got.rfind(c.error_start, 0), 0u) << got;
    fs::remove_all(c.path);
  }
  EXPECT_EQ(state.offline_entries.copy().size(), 1u);
}

TEST_F(OfflineStoreTest, ReadErrorsTable) {
  ASSERT_TRUE(store(pattern(40), "A", "a.pdf"));
  ASSERT_TRUE(store(pattern(50), "B", "b.pdf"));
  const auto entries = state.offline_entries.copy();
  // The list is newest first, so index 0 is B and index 1 is A.
  const std::string b = entries[0].id;
  const std::string a = entries[1].id;
  std::string upper_a = a;
  for (char& c : upper_a) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  auto read = store_.read_offline_file(a);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->second, pattern(40));
  EXPECT_EQ(read->first.title, "A");
  auto by_upper = store_.read_offline_file(upper_a);
  ASSERT_TRUE(by_upper) << "identifiers are compared in lower case";
  EXPECT_EQ(by_upper->second, pattern(40));

  struct Case {
    const char* what;
    std::function<void()> damage;
    std::string id;
    std::string error;
  };
  const std::string a_bin = read_file(bin_of(a));
  // The rows follow the stages of a read: the shape of the id, the entry in the list, the file on
  // disk, the container's length and first bytes, and last the decryption. An error from a later
  // stage means the earlier ones passed; 31 bytes is one less than the 32 that a container adds to
  // its content.
  const Case cases[] = {
      {"31 characters", [] {}, a.substr(0, 31), "bad id"},
      {"33 characters", [] {}, a + "0", "bad id"},
      {"a letter beyond f", [] {}, a.substr(0, 31) + "g", "bad id"},
      {"no such entry", [] {}, std::string(32, '0'), "not found"},
      {"file removed by hand", [&] { fs::remove(bin_of(a)); }, a, "missing"},
      {"cut to 31 bytes", [&] { write_file(bin_of(a), a_bin.substr(0, 31)); }, a, "format"},
      {"wrong magic", [&] { write_file(bin_of(a), "QLV2" + a_bin.substr(4)); }, a, "format"},
      {"one byte changed",
       [&] {
         // Flips one bit and leaves the length and the first four bytes alone, so the format
         // checks pass and the change has to be caught while decrypting.
         std::string f = a_bin;
         f[20] ^= 0x40;
         write_file(bin_of(a), f);
       },
       a, "decrypt"},
      {"another entry's file under this id", [&] { fs::copy_file(bin_of(b), bin_of(a), fs::copy_options::overwrite_existing); },
       a, "decrypt"},
  };
  for (const Case& c : cases) {
    // Restores the intact container before each row, so that damage does not add up and the
    // removed file exists again.
    write_file(bin_of(a), a_bin);
    c.damage();
    auto r = store_.read_offline_file(c.id);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
  write_file(bin_of(a), a_bin);
  ASSERT_TRUE(store_.read_offline_file(a));

  // With the key gone, the file no longer opens and a new key is stored.
  const auto old_key = *shell.scripted.stored(key_account());
  shell.scripted.entries.clear();
  // Even a read goes through the path that makes a missing key, so it fails with "decrypt" and not
  // with "key_unavailable". From here on the old containers stay unreadable, unless the old key is
  // put back.
  auto after = store_.read_offline_file(a);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "decrypt");
  ASSERT_TRUE(shell.scripted.stored(key_account()));
  EXPECT_NE(*shell.scripted.stored(key_account()), old_key);

  shell.scripted.get_fails = true;
  auto locked = store_.read_offline_file(b);
  ASSERT_FALSE(locked);
  EXPECT_EQ(locked.error(), "key_unavailable");
}

TEST_F(OfflineStoreTest, DeleteAndListJson) {
  const auto empty = store_.offline_list_json();
  // 786432000 is 750 * 1024 * 1024. The keys come out in alphabetical order, which the exact text
  // comparisons here and below depend on.
  EXPECT_EQ(empty.dump(), R"({"entries":[],"quota":786432000,"total":0})");

  shell.fake_clock.set_utc(time::Instant{1'790'000'000, 0});
  ASSERT_TRUE(store(pattern(7), "Week 2", "w.pdf"));
  ASSERT_TRUE(store(pattern(9), "Week 3", "x.png"));
  const auto entries = state.offline_entries.copy();
  const auto list = store_.offline_list_json();
  EXPECT_EQ(list["total"], 16);
  ASSERT_EQ(list["entries"].size(), 2u);
  EXPECT_EQ(list["entries"][1].dump(),
            R"({"fileName":"w.pdf","id":")" + entries[1].id +
                R"(","kind":"pdf","mime":"application/pdf","savedAt":"2026-09-21T14:13:20Z","size":7,"sourcePath":"","title":"Week 2"})");

  // The three ids are one character short, one too long, and of the right length with a letter
  // outside hexadecimal. All are refused by their shape before the list is changed.
  for (const std::string& bad : {entries[0].id.substr(1), entries[0].id + "a", std::string(31, 'a') + "z"}) {
    auto r = store_.offline_delete(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "bad id");
  }
  auto unknown = store_.offline_delete(std::string(32, 'b'));
  ASSERT_TRUE(unknown);
  EXPECT_EQ((*unknown)["entries"].size(), 2u) << "a well-formed unknown id changes nothing";

  // Upper case names the same entry and its file, never another file.
  std::string upper = entries[0].id;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // A successful delete answers with the new list, so the caller need not ask for it again. The
  // container's name is in lower case, so the id must be lowered before the path is built, or the
  // file would stay on a case-sensitive disk.
  auto deleted = store_.offline_delete(upper);
  ASSERT_TRUE(deleted);
  ASSERT_EQ((*deleted)["entries"].size(), 1u);
  EXPECT_EQ((*deleted)["entries"][0]["id"], entries[1].id);
  EXPECT_FALSE(fs::exists(bin_of(entries[0].id)));
  EXPECT_TRUE(fs::exists(bin_of(entries[1].id)));
  EXPECT_EQ(state::read_index_entries(tmp.path() / "data").size(), 1u);

  // An entry whose file went missing still deletes.
  fs::remove(bin_of(entries[1].id));
  auto last = store_.offline_delete(entries[1].id);
  ASSERT_TRUE(last);
  EXPECT_TRUE((*last)["entries"].empty());
}

TEST_F(OfflineStoreTest, OpenExternalWritesAPrivateCopyAndOpensIt) {
  // The name carries a parent-folder step, a space and a percent sign. The step must vanish, so
  // that the copy lands inside the entry's own folder; the other two stay in the file name and are
  // escaped only in the address, as %20 and %25.
  ASSERT_TRUE(store(pattern(33), "Sheet", "../week 2%.pdf"));
  const std::string id = state.offline_entries.copy()[0].id;
  platform::headless::HeadlessOpener opener;
  ASSERT_TRUE(store_.offline_open_external(id, opener));
  const fs::path copy = tmp.path() / "runtime" / "Quillora-open" / id / "week 2%.pdf";
  const std::string content = read_file(copy);
  EXPECT_EQ(std::vector<std::uint8_t>(content.begin(), content.end()), pattern(33));
  struct stat st {};
  ASSERT_EQ(::stat(copy.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "never executable";
  ASSERT_EQ(opener.opened().size(), 1u);
  EXPECT_EQ(opener.opened()[0],
            "open file://" + (tmp.path() / "runtime" / "Quillora-open" / id).string() + "/week%202%25.pdf");

  // Opening again replaces the copy; the opener's refusal is the answer.
  opener.fail = true;
  auto refused = store_.offline_open_external(id, opener);
  EXPECT_FALSE(refused);
  auto missing = store_.offline_open_external(std::string(32, 'c'), opener);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "not found");
}

// Deleting a file takes its plain copy with it, and only its own: another file of the same name
// keeps its copy until the program ends.
TEST_F(OfflineStoreTest, DeletingAFileRemovesItsOpenedCopy) {
  // Same file name, different seeds: the copies can only be told apart by folder and content. Each
  // entry's copy has its own folder named after the id, so opening the second file does not
  // overwrite the first.
  ASSERT_TRUE(store(pattern(10, 1), "First", "sheet.pdf"));
  ASSERT_TRUE(store(pattern(10, 2), "Second", "sheet.pdf"));
  const auto entries = state.offline_entries.copy();
  ASSERT_EQ(entries.size(), 2u);
  platform::headless::HeadlessOpener opener;
  ASSERT_TRUE(store_.offline_open_external(entries[0].id, opener));
  ASSERT_TRUE(store_.offline_open_external(entries[1].id, opener));
  const fs::path runtime = tmp.path() / "runtime";
  const fs::path gone = open_copy_folder(runtime, entries[0].id) / "sheet.pdf";
  const fs::path kept = open_copy_folder(runtime, entries[1].id) / "sheet.pdf";
  ASSERT_TRUE(fs::exists(gone));
  ASSERT_TRUE(fs::exists(kept));
  // Newest first: the first entry is the second file.
  EXPECT_EQ(read_file(kept), std::string(reinterpret_cast<const char*>(pattern(10, 1).data()), 10));

  ASSERT_TRUE(store_.offline_delete(entries[0].id));
  EXPECT_FALSE(fs::exists(gone.parent_path())) << "the copy went with the file";
  EXPECT_TRUE(fs::exists(kept));

  // The program's end: every copy and unfinished download goes.
  write_file(runtime / "Quillora-dl" / "x.part", "partial");
  write_file(runtime / "elsewhere", "not ours");
  remove_temp_folders(runtime);
  EXPECT_FALSE(fs::exists(runtime / "Quillora-open"));
  EXPECT_FALSE(fs::exists(runtime / "Quillora-dl"));
  EXPECT_TRUE(fs::exists(runtime / "elsewhere"));
}

// While the example runs the person's store is out of reach, whichever way it is asked: no file
// or entry added (picked or downloaded), none deleted, no key made. Afterwards it works again.
TEST_F(OfflineStoreTest, TheExampleReachesNothingOfTheStore) {
  ASSERT_TRUE(store(pattern(20), "Mine", "mine.pdf"));
  const Entry mine = state.offline_entries.copy()[0];
  const fs::path index = offline_folder() / state::offline::kIndexFileName;
  const std::string index_before = read_file(index);
  const auto key_before = shell.scripted.stored(key_account());
  ASSERT_TRUE(key_before);
  // Marks where the notices from before the example end, so that the comparison further down sees
  // just those that came after.
  const std::size_t told_before = notifications().size();
  state.demo_role.set(std::string("student"));

  auto picked = store(pattern(5), "Example", "e.pdf");
  ASSERT_FALSE(picked);
  EXPECT_EQ(picked.error(), "example");

  shell.fake_clock.set_monotonic(10s);
  register_pending_save(state, shell.fake_clock, "https://app.quillora.example/homework/3/file", "Page save");
  // The capture itself still goes ahead in the example: the pending save is taken and a temporary
  // path handed out. The refusal comes when the download finishes, so the removal of the plain
  // bytes has to happen on that path too.
  auto redirect = store_.on_download_starting("main", {"https://app.quillora.example/homework/3/file", "p.pdf"});
  ASSERT_TRUE(redirect);
  write_file(redirect->path, "downloaded bytes");
  platform::DownloadLatch latch(std::move(redirect->on_finished));
  latch.finished();
  EXPECT_FALSE(fs::exists(redirect->path)) << "the downloaded plain bytes do not stay";

  auto deleted = store_.offline_delete(mine.id);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error(), "example");

  ASSERT_EQ(state.offline_entries.copy().size(), 1u);
  EXPECT_EQ(state.offline_entries.copy()[0].id, mine.id);
  EXPECT_TRUE(fs::exists(bin_of(mine.id)));
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(offline_folder())) ++files;
  // One container plus the index file. A sealed file that was refused but left behind would make
  // it three.
  EXPECT_EQ(files, 2u) << "the person's container and the list: no container was added";
  EXPECT_EQ(read_file(index), index_before);
  EXPECT_EQ(shell.scripted.stored(key_account()), key_before);
  const std::string refused = "Could not save offline | " + state::ui_text("en", "off_example_native");
  const auto told = notifications();
  // Two refusals are announced, one for the picked file and one for the download. The refused
  // delete reports through its result and adds no notice.
  EXPECT_EQ(std::vector<std::string>(told.begin() + static_cast<std::ptrdiff_t>(told_before), told.end()),
            (std::vector<std::string>{refused, refused}));

  // Without a key, reading in the example makes none.
  shell.scripted.entries.clear();
  auto read = store_.read_offline_file(mine.id);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "example");
  EXPECT_FALSE(shell.scripted.stored(key_account()));

  state.demo_role.set(std::nullopt);
  // The entry was cleared above, so the old key is put back first. Otherwise the next store would
  // make a new one, and the container sealed earlier could no longer be opened.
  shell.scripted.entries[key_account()] = *key_before;
  EXPECT_TRUE(store(pattern(5), "After", "a.pdf"));
  EXPECT_TRUE(store_.offline_delete(mine.id));
  EXPECT_EQ(state.offline_entries.copy().size(), 1u);
}

// The example may begin while a file is being sealed (the key store can take seconds): the
// decision is made again where the entry goes in, and the sealed file does not stay.
TEST_F(OfflineStoreTest, AnExampleThatBeginsDuringAStoreKeepsItsFileOut) {
  // The role is set from inside the key lookup, after the store has already begun without one. A
  // check made just at the start would let this file in, so the "example" error below must come
  // from the later check.
  shell.scripted.before_get = [this](std::string_view) { state.demo_role.set(std::string("teacher")); };
  auto r = store(pattern(30));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "example");
  EXPECT_TRUE(state.offline_entries.copy().empty());
  std::error_code ec;
  // The folder may never have been made or may be empty again; both are fine. The first test must
  // stay in front, as is_empty reports an error for a missing folder.
  EXPECT_TRUE(!fs::exists(offline_folder()) || fs::is_empty(offline_folder(), ec));
  EXPECT_FALSE(fs::exists(offline_folder() / state::offline::kIndexFileName));
}

// ---- downloads

TEST_F(OfflineStoreTest, DownloadRoadFailedThenFinishedStoresNothing) {
  time::FakeClock& clock = shell.fake_clock;
  clock.set_monotonic(1000s);
  register_pending_save(state, clock, "https://app.quillora.example/homework/1/file", "Worksheet");
  // The request carries a "#page=2" that the registered address lacks, and it must still match:
  // the fragment plays no part in the comparison.
  platform::DownloadRequest req{"https://app.quillora.example/homework/1/file#page=2", "sheet.pdf"};

  // This refusal must come before the pending save is taken, since the "main" window's request
  // right after still has to find it.
  EXPECT_FALSE(store_.on_download_starting("ring", req)) << "only the main and side windows are captured";
  auto redirect = store_.on_download_starting("main", req);
  ASSERT_TRUE(redirect);
  EXPECT_TRUE(state.pending_offline_saves.copy().empty()) << "the pending save is consumed";
  const fs::path temp = redirect->path;
  EXPECT_EQ(temp.parent_path(), tmp.path() / "runtime" / "Quillora-dl");
  EXPECT_EQ(temp.extension(), ".part");
  struct stat st {};
  // The temporary file already exists with private rights before the webview writes a byte. lstat
  // looks at the path itself, so a symbolic link there would not be judged by its target's rights.
  ASSERT_EQ(::lstat(temp.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(temp.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // The webview wrote part of the file, then reported the failure.
  write_file(temp, "partial");
  platform::DownloadLatch latch(std::move(redirect->on_finished));
  // The first report decides: failed() runs the callback, and the finished() after it has no
  // effect. If the second one counted, the partial file would be stored as if it were complete.
  latch.failed();
  latch.finished();
  EXPECT_EQ(workers.spawned, 0) << "no store was started";
  EXPECT_FALSE(fs::exists(temp));
  EXPECT_TRUE(state.offline_entries.copy().empty());
  EXPECT_EQ(notifications(),
            std::vector<std::string>{"Could not save offline | The download was interrupted. Please try again."});

  // No pending save: the download is left to the webview.
  EXPECT_FALSE(store_.on_download_starting("main", req));
}

TEST_F(OfflineStoreTest, DownloadRoadCompletedStoresTheFileUnderItsTitle) {
  time::FakeClock& clock = shell.fake_clock;
  clock.set_monotonic(50s);
  register_pending_save(state, clock, "https://app.quillora.example/homework/9/attachment", "Chapter 4");
  clock.set_monotonic(60s);
  // The asked-for address, sent on to storage: its answer comes from there.
  platform::DownloadRequest req{"https://app.quillora.example/homework/9/attachment", "",
                                "https://files.quillora.example/blob/abc?sig=1"};
  auto redirect = store_.on_download_starting("side", req);
  ASSERT_TRUE(redirect);
  const auto served = pattern(3000, 7);
  write_file(redirect->path, std::string(served.begin(), served.end()));
  platform::DownloadLatch latch(std::move(redirect->on_finished));
  // The store runs inline here and must read the temporary file before it is removed; the checks
  // below see both steps completed. The late failure afterwards would otherwise add a second
  // notice.
  latch.finished();
  latch.failed();  // a late failure report changes nothing
  EXPECT_EQ(workers.spawned, 1);
  EXPECT_FALSE(fs::exists(redirect->path)) << "the temporary file is always removed";
  const auto entries = state.offline_entries.copy();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].title, "Chapter 4");
  EXPECT_EQ(entries[0].file_name, "file") << "no proposed name";
  EXPECT_EQ(entries[0].source_path, "/homework/9/attachment");
  auto read = store_.read_offline_file(entries[0].id);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->second, served);
  EXPECT_EQ(notifications(),
            std::vector<std::string>{"Saved for offline | Chapter 4 is now on this computer (encrypted)."});
}

TEST_F(OfflineStoreTest, OversizedDownloadIsRefusedWithoutReadingIt) {
  shell.fake_clock.set_monotonic(5s);
  register_pending_save(state, shell.fake_clock, "https://app.quillora.example/v/1/file", "Video");
  auto redirect = store_.on_download_starting("main", {"https://app.quillora.example/v/1/file", "v.mp4"});
  ASSERT_TRUE(redirect);
  {
    // The inner block closes the stream, so the file has its full size on disk before the download
    // is reported as finished. Offsets start at 0, so one byte written at offset kOfflineFileLimit
    // gives a length of the limit plus one.
    std::ofstream out(redirect->path, std::ios::binary | std::ios::trunc);
    out.seekp(static_cast<std::streamoff>(kOfflineFileLimit));
    out.put('x');  // a sparse file one byte over the limit
  }
  platform::DownloadLatch latch(std::move(redirect->on_finished));
  latch.finished();
  EXPECT_TRUE(state.offline_entries.copy().empty());
  EXPECT_FALSE(fs::exists(redirect->path));
  EXPECT_EQ(notifications(),
            std::vector<std::string>{"Offline storage is full | Remove some saved files in Quillora > Offline files."});
}

}  // namespace
}  // namespace ql::shell
