// install.json (exact bytes, loading rules, the identifier rule) and the credential entries on
// the in-memory store: "no entry", "malformed" and "store failed" stay distinct, and only the
// first two unpair the installation at start-up.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/ids/ids.h"
#include "core/time/rfc3339.h"
#include "src/platform/headless/headless_app.h"
#include "src/state/app_state.h"
#include "src/state/credentials.h"
#include "src/state/install.h"
#include "src/state/log_writer.h"
#include "unit/state/state_test_support.h"

namespace ql::state {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

// Callers pass fixed literals, so the parse result is unwrapped without a check; text that is not
// RFC 3339 is a mistake in the test, not a case it covers.
time::Instant at(std::string_view text) { return time::parse_rfc3339(text).value(); }

// "lin-" and 28 more characters, 32 in all: the same shape as an identifier that load_install
// makes itself.
constexpr std::string_view kValidId = "lin-AbCdEfGhIjKlMnOpQrStUvWxYz01";

// Both forms are compared as whole strings, so member order, the two-space indent, the explicit
// nulls and the missing newline at the end are all part of what is fixed here. The full form is
// then read back from disk, which shows that no field is lost on the way.
TEST(StateInstall, DefaultAndFullFormsAreTheExactFileBytes) {
  Install blank;
  blank.install_id = std::string(kValidId);
  EXPECT_EQ(install_to_text(blank), R"({
  "installId": "lin-AbCdEfGhIjKlMnOpQrStUvWxYz01",
  "paired": false,
  "deviceName": "",
  "deviceId": "",
  "academyName": "",
  "pairedAt": null,
  "status": "",
  "minVersion": null,
  "disabledUntil": null
})");

  Install full = blank;
  full.paired = true;
  full.device_name = "Linux PC (desk)";
  full.device_id = "dev-9";
  full.academy_name = "Acad\xC3\xA9mie \"Nord\"";
  full.paired_at = at("2026-02-03T04:05:06.250Z");
  full.status = "ok";
  full.min_version = "0.2.0";
  full.disabled_until = at("2026-02-04T00:00:00Z");
  const std::string full_text = R"x({
  "installId": "lin-AbCdEfGhIjKlMnOpQrStUvWxYz01",
  "paired": true,
  "deviceName": "Linux PC (desk)",
  "deviceId": "dev-9",
  "academyName": "Acad)x" "\xC3\xA9" R"x(mie \"Nord\"",
  "pairedAt": "2026-02-03T04:05:06.250Z",
  "status": "ok",
  "minVersion": "0.2.0",
  "disabledUntil": "2026-02-04T00:00:00Z"
})x";
  EXPECT_EQ(install_to_text(full), full_text);

  TempDir dir;
  write_file(dir.path() / "install.json", full_text);
  // The file was written by hand from the expected text, so this checks the reader on its own and
  // not merely against the writer's output.
  auto loaded = load_install(dir.path());
  EXPECT_FALSE(loaded.renewed_id);
  EXPECT_EQ(loaded.install, full);
}

// load_install has a side effect: when it has to make an identifier, it also saves the record.
// Without that write the next start would find no file and make yet another identifier.
TEST(StateInstall, NoFileMakesAnUnpairedRecordWithANewIdentifierWrittenAtOnce) {
  TempDir dir;
  auto loaded = load_install(dir.path());
  ASSERT_TRUE(loaded.renewed_id);
  const auto& id = loaded.install.install_id;
  // Four characters of prefix and 28 drawn from the token alphabet.
  ASSERT_EQ(id.size(), 32u);
  EXPECT_EQ(id.substr(0, 4), "lin-");
  for (char c : id.substr(4)) EXPECT_NE(ids::kTokenAlphabet.find(c), std::string_view::npos) << c;
  EXPECT_TRUE(is_valid_install_id(id));
  // Comparing with a blank record that has only the identifier set shows that the other fields are
  // at their defaults.
  Install want;
  want.install_id = id;
  EXPECT_EQ(loaded.install, want);
  EXPECT_EQ(read_file(dir.path() / "install.json"), install_to_text(want));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "install.tmp"));
  // Two installations never share an identifier.
  TempDir other;
  EXPECT_NE(load_install(other.path()).install.install_id, id);
}

// A bad identifier costs only the identifier: it is replaced and the file is rewritten, while the
// pairing and the names in the same file survive. That differs from a file that cannot be read as
// a whole, where everything is dropped.
TEST(StateInstall, IdentifierRuleKeepsOrRenewsAndKeepsTheOtherFields) {
  struct Case {
    std::string id;
    bool kept;
  };
  // The rule is 8 to 64 characters from letters, digits, hyphen and underscore, so the table has
  // both sides of each limit: 8 and 64 pass, 7 and 65 do not. The "lin-" prefix is not required.
  // The literal with the é is split because the "ef" after \xA9 would otherwise be read as further
  // hex digits.
  const std::vector<Case> cases = {
      {"abcdefgh", true},
      {std::string(64, 'x'), true},
      {"A-b_9-Z_", true},
      {"abcdefg", false},
      {std::string(65, 'x'), false},
      {"abcd efgh", false},
      {"abcd.efgh", false},
      {"abcd\xC3\xA9" "efgh", false},
      {"", false},
      {"abc", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(is_valid_install_id(c.id), c.kept);
    TempDir dir;
    // The unknown member and the one-line layout are there to reveal a write: any save would drop
    // the one and change the other.
    const std::string text = R"({"installId": ")" + c.id + R"(", "paired": true, "deviceName": "PC", "extra": [1]})";
    write_file(dir.path() / "install.json", text);
    auto loaded = load_install(dir.path());
    EXPECT_EQ(loaded.renewed_id, !c.kept);
    EXPECT_TRUE(loaded.install.paired);
    EXPECT_EQ(loaded.install.device_name, "PC");
    if (c.kept) {
      EXPECT_EQ(loaded.install.install_id, c.id);
      // A valid identifier causes no write: the file keeps its unknown key and layout.
      EXPECT_EQ(read_file(dir.path() / "install.json"), text);
    } else {
      EXPECT_EQ(loaded.install.install_id.substr(0, 4), "lin-");
      // After a renewal the file has the standard form, with the new identifier and without
      // "extra".
      EXPECT_EQ(read_file(dir.path() / "install.json"), install_to_text(loaded.install));
    }
  }
}

// The objects in this list carry a valid identifier, so its loss comes from the fault elsewhere in
// the file. One bad member is enough: "status": null is refused because that field is a plain
// text, whereas "pairedAt" may be null but not unparsable. A repeated member is refused even when
// both values agree, and so are a leading byte order mark, trailing text and an empty file.
TEST(StateInstall, UnusableFilesStartUnpairedWithANewIdentifier) {
  const std::vector<std::string> faulty = {
      R"({"installId": "abcdefgh", "paired": null})",
      R"({"installId": "abcdefgh", "paired": true, "paired": true})",
      R"({"installId": "abcdefgh", "paired": true, "status": null})",
      R"({"installId": "abcdefgh", "paired": true, "status": 1})",
      R"({"installId": "abcdefgh", "paired": true, "pairedAt": "yesterday"})",
      R"({"installId": "abcdefgh", "paired": true} trailing)",
      "\xEF\xBB\xBF{\"installId\": \"abcdefgh\", \"paired\": true}",
      R"(["abcdefgh", true])" "x",
      "",
  };
  for (const auto& text : faulty) {
    SCOPED_TRACE(text);
    TempDir dir;
    write_file(dir.path() / "install.json", text);
    auto loaded = load_install(dir.path());
    EXPECT_TRUE(loaded.renewed_id);
    EXPECT_FALSE(loaded.install.paired);
    EXPECT_NE(loaded.install.install_id, "abcdefgh");
    // Nothing is salvaged from a faulty file: apart from the new identifier the record equals a
    // blank one.
    Install want;
    want.install_id = loaded.install.install_id;
    EXPECT_EQ(loaded.install, want);
  }
}

// 05:30 at +05:30 is 00:00 UTC, and the offset itself is not kept: the later save writes the time
// with Z. The file also leaves out "paired" and the names, which is no fault.
TEST(StateInstall, TimesWithAnOffsetAreTakenAsUtcAndOptionalsAcceptNull) {
  TempDir dir;
  write_file(dir.path() / "install.json",
             R"({"installId": "abcdefgh", "pairedAt": "2026-01-01T05:30:00+05:30", "minVersion": null,
                 "disabledUntil": null, "unknown": {"x": null}})");
  auto loaded = load_install(dir.path());
  EXPECT_FALSE(loaded.renewed_id);
  EXPECT_EQ(loaded.install.paired_at, at("2026-01-01T00:00:00Z"));
  EXPECT_EQ(loaded.install.min_version, std::nullopt);

  // Unknown keys disappear with the next save.
  AppState state(dir.path(), nullptr);
  // save_install takes the record from the state, so the loaded one has to be put there first.
  state.install.set(loaded.install);
  save_install(state);
  const auto saved = read_file(dir.path() / "install.json");
  EXPECT_EQ(saved.find("unknown"), std::string::npos);
  EXPECT_NE(saved.find(R"("pairedAt": "2026-01-01T00:00:00Z")"), std::string::npos);
}

TEST(StateInstall, FailedWriteLeavesTheOldFile) {
  TempDir dir;
  const std::string old = R"({"installId": "abcdefgh"})";
  write_file(dir.path() / "install.json", old);
  // A directory that occupies the temporary file's name makes the write fail before install.json
  // is touched.
  std::filesystem::create_directory(dir.path() / "install.tmp");
  Install changed;
  changed.install_id = "abcdefgh";
  changed.paired = true;
  // The failure is not reported to the caller here; the old bytes, which have no "paired" member,
  // are the evidence that nothing was replaced.
  write_install_json(dir.path() / "install.json", changed);
  EXPECT_EQ(read_file(dir.path() / "install.json"), old);
}

// ---- credential entries

// Counts the calls that reach the store, to show when it is not consulted.
class CountingSecrets : public platform::Secrets {
 public:
  platform::SecretLookup get(std::string_view account) override {
    ++calls;
    return inner.get(account);
  }
  Result<void> set(std::string_view account, std::string_view secret) override {
    ++calls;
    return inner.set(account, secret);
  }
  Result<void> remove(std::string_view account) override {
    ++calls;
    return inner.remove(account);
  }
  // Public so that a test can fill the store directly without adding to the count.
  platform::headless::HeadlessSecrets inner;
  int calls = 0;
};

// The account names are spelled out because they are the lookup keys of stored credentials: with
// another prefix, entries saved earlier would no longer be found.
TEST(StateCredentials, AccountsAreThePrefixAndTheInstallIdentifier) {
  EXPECT_EQ(kCredentialService, "Quillora Desktop");
  EXPECT_EQ(device_token_account("lin-abc"), "device-token:lin-abc");
  EXPECT_EQ(offline_key_account("lin-abc"), "offline-key:lin-abc");
  platform::headless::HeadlessSecrets store;
  // An empty account name yields no entry object at all.
  EXPECT_FALSE(open_credential_entry(store, ""));
  auto e = open_credential_entry(store, "offline-key:lin-abc");
  ASSERT_TRUE(e);
  EXPECT_EQ(e->account(), "offline-key:lin-abc");
  ASSERT_TRUE(e->store("k1"));
  // Read from the store itself, not through the entry, to show that the entry uses the account
  // name unchanged.
  EXPECT_EQ(store.get("offline-key:lin-abc").secret, "k1");
}

TEST(StateCredentials, ReadOutcomesKeepNoEntryMalformedAndFailureApart) {
  using O = StoredToken::Outcome;
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool store_fails;
    O outcome;
  };
  // The test for a token is the exact, case-sensitive prefix "qld_" and nothing more, so the bare
  // prefix passes while "qld" does not. A stored empty text is Malformed and not NoEntry, because
  // an entry does exist.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, false, O::NoEntry},
      {"usable token", "qld_abc123", false, O::Token},
      {"just the prefix", "qld_", false, O::Token},
      {"three characters", "qld", false, O::Malformed},
      {"other prefix", "abcd_token", false, O::Malformed},
      {"prefix in another case", "QLD_abc", false, O::Malformed},
      {"empty text", "", false, O::Malformed},
      {"locked keyring", "qld_abc123", true, O::StoreFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::headless::HeadlessSecrets store;
    if (c.stored) {
      ASSERT_TRUE(store.set("device-token:lin-x", *c.stored));
    }
    // Set only after the token is stored, since a failing store refuses writes too. The locked
    // case therefore holds a usable token, and the outcome must still be StoreFailed.
    store.store_fails = c.store_fails;
    auto read = read_device_token(store, "lin-x");
    EXPECT_EQ(read.outcome, c.outcome);
    EXPECT_EQ(read.token.has_value(), c.outcome == O::Token);
    if (read.token) {
      EXPECT_EQ(*read.token, *c.stored);
    }
    // The error text is filled for StoreFailed alone; a missing or malformed entry is an answer,
    // not an error.
    EXPECT_EQ(read.error.empty(), c.outcome != O::StoreFailed);
  }
}

TEST(StateCredentials, StoreReportsWhetherTheStoreAcceptedTheToken) {
  platform::headless::HeadlessSecrets store;
  EXPECT_TRUE(store_device_token(store, "lin-x", "qld_one"));
  EXPECT_TRUE(store_device_token(store, "lin-x", "qld_two"));  // replaces
  EXPECT_EQ(read_device_token(store, "lin-x").token, "qld_two");
  EXPECT_EQ(read_device_token(store, "lin-y").outcome, StoredToken::Outcome::NoEntry);
  store.store_fails = true;
  EXPECT_FALSE(store_device_token(store, "lin-x", "qld_three"));
  store.store_fails = false;
  // The refused write left the previous token intact; the store has to work again before that can
  // be seen.
  EXPECT_EQ(read_device_token(store, "lin-x").token, "qld_two");
}

TEST(StateCredentials, DeleteRemovesBothEntriesAndIgnoresErrors) {
  platform::headless::HeadlessSecrets store;
  ASSERT_TRUE(store.set("device-token:lin-x", "qld_t"));
  ASSERT_TRUE(store.set("offline-key:lin-x", "key"));
  ASSERT_TRUE(store.set("device-token:lin-other", "qld_o"));
  delete_credentials(store, "lin-x");
  EXPECT_EQ(store.get("device-token:lin-x").status, platform::SecretLookup::Status::NoEntry);
  EXPECT_EQ(store.get("offline-key:lin-x").status, platform::SecretLookup::Status::NoEntry);
  EXPECT_EQ(store.get("device-token:lin-other").secret, "qld_o");
  delete_credentials(store, "lin-x");  // nothing left: still fine
  store.store_fails = true;
  // The failure is swallowed, so a caller cannot tell that the entry is still there, as the last
  // check shows.
  delete_credentials(store, "lin-other");
  store.store_fails = false;
  EXPECT_EQ(store.get("device-token:lin-other").secret, "qld_o");
}

// Start-up: what the stored token does to a paired install record.
TEST(StateCredentials, StartupTokenDecidesWhetherThePairingStays) {
  using O = StoredToken::Outcome;
  struct Case {
    const char* name;
    std::optional<std::string> stored;
    bool store_fails;
    O outcome;
    bool stays_paired;
    bool file_rewritten;
  };
  // NoEntry and Malformed are definite answers that end the pairing and save that at once. Token
  // and StoreFailed leave the record alone, so no file is written.
  const std::vector<Case> cases = {
      {"usable token", "qld_tok", false, O::Token, true, false},
      {"missing entry", std::nullopt, false, O::NoEntry, false, true},
      {"token without the prefix", "tok_qld", false, O::Malformed, false, true},
      // A locked or absent keyring says nothing about the pairing: it stays, without a token.
      {"store failed", "qld_tok", true, O::StoreFailed, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    AppState state(dir.path(), nullptr);
    Install install;
    install.install_id = "lin-abcdefgh";
    install.paired = true;
    install.device_name = "PC";
    // The record is placed in memory only. With no install.json on disk beforehand, its existence
    // after the call tells whether load_device_token saved.
    state.install.set(install);
    platform::headless::HeadlessSecrets store;
    if (c.stored) {
      ASSERT_TRUE(store.set("device-token:lin-abcdefgh", *c.stored));
    }
    store.store_fails = c.store_fails;

    std::filesystem::create_directories(dir.path() / "logs");
    report::LogFolderCell cell;
    cell.set(dir.path() / "logs");
    time::FakeClock clock;
    const LogWriter log(cell, clock);

    // A value comes back because the install is paired; for an unpaired one the result is nullopt.
    auto read = load_device_token(state, store, &log);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->outcome, c.outcome);
    // A store that cannot be read leaves a warning with its reason; the other answers leave none.
    std::ifstream logged(dir.path() / "logs" / "quillora.log");
    const std::string text((std::istreambuf_iterator<char>(logged)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("WARN  app: credential store unavailable, the device stays paired: the credential store is locked") !=
                  std::string::npos,
              c.store_fails)
        << text;
    // Only a usable token reaches the state. After a store failure the device is paired but has no
    // token in memory.
    EXPECT_EQ(state.device_token.copy(), c.outcome == O::Token ? c.stored : std::nullopt);
    EXPECT_EQ(state.install.copy().paired, c.stays_paired);
    EXPECT_EQ(state.install.copy().device_name, "PC");  // names stay either way
    EXPECT_EQ(std::filesystem::exists(dir.path() / "install.json"), c.file_rewritten);
    if (c.file_rewritten) {
      // Unpairing keeps the identifier: the saved file is valid, so reading it again does not
      // renew the identifier either.
      auto on_disk = load_install(dir.path());
      EXPECT_FALSE(on_disk.install.paired);
      EXPECT_EQ(on_disk.install.install_id, "lin-abcdefgh");
    }
  }
}

TEST(StateCredentials, UnpairedInstallNeverConsultsTheStore) {
  TempDir dir;
  AppState state(dir.path(), nullptr);
  Install install;
  install.install_id = "lin-abcdefgh";
  state.install.set(install);
  CountingSecrets store;
  // A usable token is waiting under the right account, so the nullopt below comes from the
  // unpaired record and not from an empty store. Filling it through inner keeps the count at zero.
  ASSERT_TRUE(store.inner.set("device-token:lin-abcdefgh", "qld_tok"));
  EXPECT_EQ(load_device_token(state, store), std::nullopt);
  EXPECT_EQ(store.calls, 0);
  EXPECT_EQ(state.device_token.copy(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "install.json"));
}

}  // namespace
}  // namespace ql::state
