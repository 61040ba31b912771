// The Secret Service store against a real gnome-keyring. The test makes its own world: a
// throw-away HOME and runtime folder, a private session bus (dbus-daemon) and a keyring daemon
// unlocked with a throw-away password, so it never touches a developer's own keyring and runs
// the same under ctest, CI and a desktop session. It skips only when dbus-daemon or
// gnome-keyring-daemon is not installed. The bus is stopped at the end; the keyring daemon
// leaves with its bus.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/vault/vault.h"
#include "src/platform/headless/headless_app.h"
#include "src/shell/offline/offline_store.h"
#include "src/state/app_state.h"
#include "src/state/credentials.h"
#include "src/state/install.h"
#include "src/state/secret_service.h"
#include "unit/state/fake_shell_services.h"

extern char** environ;

namespace ql::state {
namespace {

namespace fs = std::filesystem;
using Status = platform::SecretLookup::Status;

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    std::size_t end = dirs.find(':', start);
    if (end == std::string::npos) end = dirs.size();
    fs::path candidate = fs::path(dirs.substr(start, end - start)) / program;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Waits for a child we started, giving up (and killing it) after `limit`.
std::optional<int> wait_child(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return std::nullopt;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

struct Bus {
  std::string address;
  pid_t pid = -1;
};

// dbus-daemon --fork prints the bus address and the daemon's pid, one line each, to a pipe.
std::optional<Bus> start_bus(const std::vector<std::string>& extra_args) {
  int out[2];
  if (::pipe(out) != 0) return std::nullopt;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  std::vector<std::string> args = {"dbus-daemon", "--fork", "--print-address=1", "--print-pid=1"};
  args.insert(args.end(), extra_args.begin(), extra_args.end());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t launcher = -1;
  int rc = ::posix_spawnp(&launcher, "dbus-daemon", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  if (rc != 0) {
    ::close(out[0]);
    return std::nullopt;
  }
  // The forked daemon may keep the pipe open: read two lines, not to the end.
  std::string text;
  char buf[256];
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);
  while (std::count(text.begin(), text.end(), '\n') < 2 && std::chrono::steady_clock::now() < deadline) {
    ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n > 0) text.append(buf, static_cast<std::size_t>(n));
    else if (n == 0) break;
    else std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::close(out[0]);
  wait_child(launcher, std::chrono::seconds(20));
  auto nl = text.find('\n');
  if (nl == std::string::npos) return std::nullopt;
  Bus bus;
  bus.address = text.substr(0, nl);
  bus.pid = static_cast<pid_t>(std::atoi(text.c_str() + nl + 1));
  if (bus.address.empty() || bus.pid <= 0) return std::nullopt;
  return bus;
}

void stop_bus(Bus& bus) {
  if (bus.pid > 0) ::kill(bus.pid, SIGTERM);
  bus.pid = -1;
}

// gnome-keyring-daemon --unlock reads the password from stdin, creates and unlocks the login
// keyring and stays behind as a daemon on the session bus.
bool start_keyring() {
  int in[2];
  if (::pipe(in) != 0) return false;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_addclose(&fa, in[1]);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  std::vector<std::string> args = {"gnome-keyring-daemon", "--unlock", "--components=secrets"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  int rc = ::posix_spawnp(&pid, "gnome-keyring-daemon", &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  if (rc != 0) {
    ::close(in[1]);
    return false;
  }
  const char pw[] = "throw-away";
  bool wrote = ::write(in[1], pw, sizeof pw - 1) == static_cast<ssize_t>(sizeof pw - 1);
  ::close(in[1]);
  return wrote && wait_child(pid, std::chrono::seconds(20)) == 0;
}

fs::path make_home() {
  std::string tmpl = (fs::temp_directory_path() / "ql-keyring-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return {};
  fs::path home = tmpl;
  fs::create_directories(home / "data");
  fs::create_directories(home / "run");
  fs::permissions(home / "run", fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);
  return home;
}

// Locks the default (login) collection as a screen lock or a fresh auto-login session leaves it;
// true when the service reports it locked.
bool lock_default_collection() {
  GError* e = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &e);
  if (!service) {
    if (e) g_error_free(e);
    return false;
  }
  SecretCollection* login =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &e);
  bool ok = false;
  if (login) {
    GList* objects = g_list_append(nullptr, login);
    const gint count = secret_service_lock_sync(service, objects, nullptr, nullptr, &e);
    g_list_free(objects);
    ok = count == 1 && !e;
    g_object_unref(login);
  }
  if (e) g_error_free(e);
  g_object_unref(service);
  return ok;
}

class SecretServiceStoreTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!on_path("dbus-daemon") || !on_path("gnome-keyring-daemon")) {
      skip_reason_ = "dbus-daemon or gnome-keyring-daemon is not installed";
      return;
    }
    home_ = make_home();
    ASSERT_FALSE(home_.empty());
    auto bus = start_bus({"--session"});
    ASSERT_TRUE(bus) << "no private session bus";
    bus_ = *bus;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address.c_str(), 1);
    ASSERT_TRUE(start_keyring()) << "gnome-keyring-daemon --unlock failed";
  }
  static void TearDownTestSuite() {
    stop_bus(bus_);
    std::error_code ec;
    if (!home_.empty()) fs::remove_all(home_, ec);
  }
  void SetUp() override {
    if (!skip_reason_.empty()) GTEST_SKIP() << skip_reason_;
  }

  static inline std::string skip_reason_;
  static inline fs::path home_;
  static inline Bus bus_;
};

TEST_F(SecretServiceStoreTest, StoresReadsReplacesAndRemoves) {
  SecretServiceStore store;
  const std::string account = "device-token:lin-integration01";
  EXPECT_EQ(store.get(account).status, Status::NoEntry);

  ASSERT_TRUE(store.set(account, "qld_first"));
  auto found = store.get(account);
  EXPECT_EQ(found.status, Status::Found) << found.error;
  EXPECT_EQ(found.secret, "qld_first");

  const std::string unicode = "qld_\xC3\xA9\xE2\x9C\x93 with spaces";
  ASSERT_TRUE(store.set(account, unicode));
  EXPECT_EQ(store.get(account).secret, unicode);

  // The service is part of the name: another service does not see the item.
  SecretServiceStore other("Some Other Program");
  EXPECT_EQ(other.get(account).status, Status::NoEntry);
  EXPECT_EQ(store.get("device-token:lin-integration02").status, Status::NoEntry);

  ASSERT_TRUE(store.remove(account));
  EXPECT_EQ(store.get(account).status, Status::NoEntry);
  EXPECT_TRUE(store.remove(account));  // removing nothing succeeds
}

TEST_F(SecretServiceStoreTest, CredentialEntriesAndStartupTokenOnTheRealStore) {
  SecretServiceStore store;
  const std::string id = "lin-integration03";
  EXPECT_EQ(read_device_token(store, id).outcome, StoredToken::Outcome::NoEntry);
  ASSERT_TRUE(store_device_token(store, id, "qld_realtoken"));
  auto key = open_credential_entry(store, offline_key_account(id));
  ASSERT_TRUE(key);
  ASSERT_TRUE(key->store("offline-key-bytes"));

  auto read = read_device_token(store, id);
  EXPECT_EQ(read.outcome, StoredToken::Outcome::Token);
  EXPECT_EQ(read.token, "qld_realtoken");

  fs::path data = home_ / "app-data";
  fs::create_directories(data);
  AppState state(data, nullptr);
  Install install;
  install.install_id = id;
  install.paired = true;
  state.install.set(install);
  auto loaded = load_device_token(state, store);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->outcome, StoredToken::Outcome::Token);
  EXPECT_EQ(state.device_token.copy(), "qld_realtoken");
  EXPECT_TRUE(state.install.copy().paired);

  delete_credentials(store, id);
  EXPECT_EQ(read_device_token(store, id).outcome, StoredToken::Outcome::NoEntry);
  EXPECT_EQ(key->read().status, Status::NoEntry);
}

// A locked keyring (no unlock prompt can be shown here) is a store failure: the entry may well
// exist, so start-up must keep the pairing and the poller asks again later.
// Its own suite, so its own bus and keyring: the login keyring stays locked afterwards.
using SecretServiceLockedKeyring = SecretServiceStoreTest;

TEST_F(SecretServiceLockedKeyring, LockedKeyringIsAFailureNotAMissingEntry) {
  SecretServiceStore store;
  const std::string id = "lin-integration04";
  ASSERT_TRUE(store_device_token(store, id, "qld_lockedaway"));
  ASSERT_EQ(store.get(device_token_account(id)).status, Status::Found);
  ASSERT_TRUE(lock_default_collection()) << "could not lock the login keyring";

  const std::string accounts[] = {device_token_account(id), "device-token:lin-never-stored"};
  for (const std::string& account : accounts) {
    auto got = store.get(account);
    EXPECT_EQ(got.status, Status::StoreFailed) << account;
    EXPECT_FALSE(got.error.empty()) << account;
    EXPECT_TRUE(got.secret.empty()) << account;
  }
  EXPECT_EQ(read_device_token(store, id).outcome, StoredToken::Outcome::StoreFailed);

  fs::path data = home_ / "locked-data";
  fs::create_directories(data);
  AppState state(data, nullptr);
  Install install;
  install.install_id = id;
  install.paired = true;
  state.install.set(install);
  auto loaded = load_device_token(state, store);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->outcome, StoredToken::Outcome::StoreFailed);
  EXPECT_TRUE(state.install.copy().paired);
  EXPECT_FALSE(state.device_token.copy());
  EXPECT_FALSE(fs::exists(data / "install.json")) << "nothing to save while the store cannot answer";

  // The keyring stays locked for the rest of this suite: no unlock prompt exists here.
}

// The offline store's key on the real store: made when absent, kept, a malformed one replaced,
// one in upper case used as it is.
TEST_F(SecretServiceStoreTest, OfflineKeyTableOnTheRealStore) {
  struct KeyShell final : testing::FakeShellServices {
    platform::Secrets& secrets() override { return real; }
    SecretServiceStore real;
  } shell;
  fs::path data = home_ / "offline-key-data";
  fs::create_directories(data);
  AppState state(data, nullptr);
  Install install;
  install.install_id = "lin-integration04";
  state.install.set(install);
  platform::headless::HeadlessFolders folders(home_);
  struct NoWorkers final : server::Executor {
    bool spawn(std::function<void()>) override { return false; }
  } workers;
  shell::OfflineStore store(state, shell, folders, workers);
  const std::string account = offline_key_account("lin-integration04");

  const std::string upper = std::string(32, 'A') + std::string(32, '7');
  struct Case {
    const char* what;
    std::optional<std::string> stored;
    bool replaced;
  };
  const Case cases[] = {
      {"no entry", std::nullopt, true},
      {"upper-case key", upper, false},
      {"63 characters", std::string(63, 'a'), true},
      {"not hexadecimal", std::string(63, 'a') + "x", true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(shell.real.remove(account));
    if (c.stored) {
      ASSERT_TRUE(shell.real.set(account, *c.stored));
    }
    auto key = store.offline_key();
    ASSERT_TRUE(key) << c.what << ": " << key.error();
    auto now = shell.real.get(account);
    ASSERT_EQ(now.status, Status::Found) << c.what;
    if (c.replaced) {
      EXPECT_EQ(now.secret, vault::key_to_text(*key)) << c.what;
      EXPECT_NE(std::optional<std::string>(now.secret), c.stored) << c.what;
    } else {
      EXPECT_EQ(now.secret, *c.stored) << c.what;
      EXPECT_EQ(vault::key_from_text(upper), *key) << c.what;
    }
    auto again = store.offline_key();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *key) << c.what << ": the key is kept";
  }
  ASSERT_TRUE(shell.real.remove(account));
}

// A bus without any Secret Service: every operation is a store failure, never "no entry".
// libsecret keeps its first bus for the life of the process, so this runs in a fresh child.
TEST(SecretServiceStoreNoService, MissingServiceIsAFailureNotAMissingEntry) {
  if (!on_path("dbus-daemon")) GTEST_SKIP() << "dbus-daemon is not installed";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        fs::path home = make_home();
        // No service folders: nothing can be activated on this bus.
        std::ofstream(home / "bus.conf") << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=)" << home.string() << R"(</listen>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
        auto bus = start_bus({"--config-file=" + (home / "bus.conf").string()});
        if (!bus) std::_Exit(10);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address.c_str(), 1);
        SecretServiceStore store;
        auto got = store.get("device-token:lin-nobody");
        bool set_failed = !store.set("device-token:lin-nobody", "qld_x");
        bool remove_failed = !store.remove("device-token:lin-nobody");
        platform::SecretLookup again = store.get("device-token:lin-nobody");
        stop_bus(*bus);
        std::error_code ec;
        fs::remove_all(home, ec);
        if (got.status != Status::StoreFailed || got.error.empty()) std::_Exit(11);
        if (!set_failed || !remove_failed) std::_Exit(12);
        if (again.status != Status::StoreFailed) std::_Exit(13);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace ql::state
