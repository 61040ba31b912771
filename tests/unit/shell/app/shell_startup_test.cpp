// Start-up pieces on the headless backend: the built-in configuration, the access table, the
// compiled-in assets and their serving rule, the main window and its close rule.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "core/crypto/base64.h"
#include "src/shell/config/app_config.h"
#include "src/shell/config/assets.h"
#include "src/shell/bridge/command_access.h"
#include "src/state/snapshot.h"
#include "unit/shell/shell_fixture.h"

namespace ql::shell {
namespace {

using nlohmann::json;
using platform::Reply;
using testing::ShellFixture;

// ---- configuration

TEST(ShellConfig, IdentityAndPlugins) {
  AppConfig c = make_app_config();
  EXPECT_EQ(c.product_name, "Quillora");
  EXPECT_EQ(c.version, "0.1.7");
  EXPECT_EQ(c.identifier, "com.quillora.desktop");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments;
  // the other braced lists with commas in these checks need them too.
  EXPECT_EQ(c.capabilities, (std::vector<std::string>{"local-ui", "ring-ui"}));
  EXPECT_EQ(deep_link_schemes(c), std::vector<std::string>{"quillora"});
  EXPECT_EQ(c.plugins.size(), 2u);
  // Indexing a non-const object adds a missing key, so the plug-in count is checked first: a
  // missing "updater" must not be created here and then counted.
  const json& up = c.plugins["updater"];
  std::set<std::string> keys;
  for (auto it = up.begin(); it != up.end(); ++it) keys.insert(it.key());
  // Comparing the whole key set makes an added setting fail as well as a dropped one.
  EXPECT_EQ(keys, (std::set<std::string>{"endpoints", "pubkey", "requireSignedVersion", "windows"}));
  EXPECT_EQ(up["endpoints"].size(), 1u);
  // The manifest lives at one path on the update host.
  EXPECT_EQ(update_endpoint(c), "https://downloads.quillora.example/download/desktop/latest.json");
  EXPECT_EQ(up["requireSignedVersion"], true);
  EXPECT_EQ(up["windows"], (json{{"installMode", "passive"}}));
  PackageInfo p = make_package_info();
  EXPECT_EQ(p.version.major, 0u);
  EXPECT_EQ(p.version.minor, 1u);
  EXPECT_EQ(p.version.patch, 7u);
  EXPECT_EQ(p.description, "Quillora Desktop");
  EXPECT_EQ(p.package_name, "quillora-desktop");
}

// An update key is a whole minisign public-key file in base64 (152 characters); gives the file.
std::string minisign_public_key_file(const std::string& key) {
  // These checks are non-fatal because the ASSERT macros return without a value and this function
  // returns a string. Each step that relies on an earlier one therefore needs its own guard.
  // Base64 packs 3 bytes into 4 characters, so 152 characters hold at most 114 bytes.
  EXPECT_EQ(key.size(), 152u);
  auto file = crypto::base64_decode(key);
  if (!file.ok()) {
    ADD_FAILURE() << file.error();
    return {};
  }
  const std::string text(file->begin(), file->end());
  const auto nl = text.find('\n');
  EXPECT_NE(nl, std::string::npos) << text;
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(text.rfind("untrusted comment: ", 0), 0u) << text;
  // Without this return, npos + 1 would wrap to 0 and the comment line would be decoded as the
  // key.
  if (nl == std::string::npos) return text;
  // Takes the second line without its newline: with newlines at 10 and 67 the length is 67 - 10 -
  // 1 = 56 characters, which decode to 42 bytes. If no second newline follows, the length becomes
  // huge and substr stops at the end of the text.
  const std::string line = text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1);
  auto raw = crypto::base64_decode(line);
  EXPECT_TRUE(raw.ok()) << line;
  if (raw.ok()) {
    EXPECT_EQ(raw->size(), 42u);  // "Ed", key identifier (8), Ed25519 key (32)
    // The size is tested again because a failed check above doesn't stop the function, and begin()
    // + 2 is valid only with two bytes present.
    EXPECT_EQ(raw->size() >= 2 ? std::string(raw->begin(), raw->begin() + 2) : std::string(), "Ed");
  }
  return text;
}

// The built-in key is the build's own (none: updates off); tests are started with the test-only
// key of tests/data/minisign whatever key the build holds.
TEST(ShellConfig, UpdateKeyIsAMinisignPublicKeyFile) {
  const std::string built = update_pubkey(make_app_config());
  if (!built.empty()) {
    // The trace lasts until the end of this block, so a failure inside the helper says which of
    // the two keys it was checking.
    SCOPED_TRACE("the built-in key");
    minisign_public_key_file(built);
  }
  std::ifstream in(std::filesystem::path(QUILLORA_SOURCE_DIR) / "tests/data/minisign/test.pub", std::ios::binary);
  // The parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string pub((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that can't be opened reads as empty, and the helper returns an empty string for a key
  // it can't decode. Without this stop the two could compare equal below.
  ASSERT_FALSE(pub.empty());
  SCOPED_TRACE("the key tests start the shell with");
  // The helper returns the decoded text, so the configured key must match the file byte for byte,
  // comment line included.
  EXPECT_EQ(minisign_public_key_file(update_pubkey(testing::test_context().config)), pub);
}

// Splits "a b; c d" into directive → sources.
std::map<std::string, std::string> parse_policy(const std::string& text) {
  std::map<std::string, std::string> out;
  std::stringstream ss(text);
  std::string part;
  // "a b; c d" splits into "a b" and " c d"; the leading space is trimmed below, and a part with
  // only spaces, as after a final "; ", is skipped.
  while (std::getline(ss, part, ';')) {
    auto start = part.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    part = part.substr(start);
    auto sp = part.find(' ');
    // emplace refuses a key that is already there, so a repeated directive fails here instead of
    // silently replacing the first. A directive without sources maps to an empty string.
    EXPECT_TRUE(out.emplace(part.substr(0, sp), sp == std::string::npos ? "" : part.substr(sp + 1)).second)
        << "repeated directive in " << text;
  }
  return out;
}

TEST(ShellConfig, PolicyHasTheNineDirectivesAndTheScriptHashes) {
  AppConfig c = make_app_config();
  // The map ignores the order of directives, but each source list is compared as one string. The
  // hashes must therefore follow 'self' in the order they are passed.
  auto policy = parse_policy(csp_text(c, {"'sha256-A'", "'sha256-B'"}));
  const std::map<std::string, std::string> expected{
      {"connect-src", "ql-app: ql-app://localhost"},
      {"default-src", "'self'"},
      {"font-src", "'self'"},
      {"frame-src", "blob:"},
      {"img-src", "'self' data: blob:"},
      {"media-src", "'self' mediastream: blob:"},
      {"object-src", "'none'"},
      {"script-src", "'self' 'sha256-A' 'sha256-B'"},
      {"style-src", "'self' 'unsafe-inline'"},
  };
  EXPECT_EQ(policy, expected);
}

TEST(ShellConfig, ScriptHashSourceIsBase64Sha256) {
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // A SHA-256 digest is 32 bytes, or 44 base64 characters; "sha256-" adds 7 and the two quotes 2,
  // which gives 53.
  EXPECT_EQ(script_hash_source(platform::bridge::bridge_script()).size(), 53u);
}

// ---- access table

TEST(ShellAccess, FortyFiveGrantsByWindow) {
  AccessTable t = build_access_table();
  EXPECT_EQ(t.entries().size(), 45u);
  for (const auto& [command, grants] : t.entries()) {
    // Fatal, because grants[0] is read next. With one grant per command, the ring commands' single
    // grant has to cover both "ring" and "emergency", as the loop below checks.
    ASSERT_EQ(grants.size(), 1u) << command;
    EXPECT_TRUE(grants[0].local_origin_only);
    EXPECT_TRUE(grants[0].webviews.empty());
  }
  for (const auto& desc : command_table()) {
    // These two commands belong to the ring and emergency windows and every other one in the table
    // to the main window. A new ring command has to be added to this condition.
    const bool ring = desc.name == "ring_action" || desc.name == "ring_payload";
    EXPECT_EQ(t.allows("main", desc.name), !ring) << desc.name;
    EXPECT_EQ(t.allows("ring", desc.name), ring) << desc.name;
    EXPECT_EQ(t.allows("emergency", desc.name), ring) << desc.name;
    EXPECT_FALSE(t.allows("side", desc.name)) << desc.name;
    // Labels are matched with regard to case, so "Main" is as unknown as "side".
    EXPECT_FALSE(t.allows("Main", desc.name)) << desc.name;
    // No grant admits a remote page.
    EXPECT_FALSE(t.allows("main", desc.name, "https://app.quillora.example/student")) << desc.name;
    // Naming the local page's address gives the same answer as leaving the address out.
    EXPECT_EQ(t.allows(ring ? "ring" : "main", desc.name, "ql-app://localhost/index.html"), true) << desc.name;
  }
  for (auto ev : {kEventListenCommand, kEventUnlistenCommand}) {
    EXPECT_TRUE(t.allows("main", ev));
    EXPECT_FALSE(t.allows("ring", ev));
    EXPECT_FALSE(t.allows("emergency", ev));
    EXPECT_FALSE(t.allows("side", ev));
  }
  // A facility's own command is granted to nobody.
  EXPECT_FALSE(t.allows("main", "open_url"));
}

TEST(ShellAccess, RefusalsThroughTheBridgeHappenBeforeTheDispatcher) {
  ShellFixture f;
  ASSERT_TRUE(f.started.ok());
  ASSERT_TRUE(f.app->create_window(testing::window_desc("ring", "ql-app://localhost/ring.html")).ok());
  ASSERT_TRUE(f.app->create_window(testing::window_desc("side", "https://app.quillora.example/x")).ok());
  // Atomic, so the count holds whichever thread a command's body runs on.
  std::atomic<int> ran{0};
  for (const auto& desc : command_table()) {
    // Puts a counting body in place of each command's own, so a call that gets through shows up as
    // one more run and has no other effect.
    f.shell->dispatcher().register_command(desc.name, [&](CommandCall&) -> Result<Answer> {
      ++ran;
      return Answer{json(nullptr)};
    });
  }
  struct Case {
    std::string window, command;
    bool allowed;
  };
  // The pairs cover each window with its own commands, the ring and main commands crossed over, a
  // window with no grants, and a command granted to nobody.
  const Case cases[] = {{"main", "app_state", true},     {"main", "ring_payload", false},
                        {"ring", "ring_payload", true},  {"emergency", "ring_action", true},
                        {"ring", "app_state", false},    {"side", "app_state", false},
                        {"side", "ring_payload", false}, {"main", "open_url", false}};
  ASSERT_TRUE(f.app->create_window(testing::window_desc("emergency", "ql-app://localhost/ring.html")).ok());
  for (const auto& c : cases) {
    const int before = ran.load();
    json args = c.command == "ring_action" ? json{{"outcome", "dismiss"}} : json::object();
    auto r = f.call(c.window, c.command, args);
    ASSERT_TRUE(r);
    if (c.allowed) {
      EXPECT_EQ(r->kind, Reply::Kind::Ok) << c.window << " " << c.command << ": " << r->error;
      // Exactly one more run: the call reached the body and was not repeated.
      EXPECT_EQ(ran.load(), before + 1);
    } else {
      // The refusal carries the bridge's own text, also for "open_url", which no window may call.
      EXPECT_EQ(r->error, platform::bridge::not_allowed_text(c.command, c.window));
      EXPECT_EQ(ran.load(), before) << "body ran for a refused call";
    }
  }
}

// ---- assets

std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  // The empty braces are the end-of-stream iterator. A file that can't be opened gives an empty
  // string, not an error.
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(ShellAssets, TheTableHoldsEveryFileUnderUiByteForByte) {
  const std::filesystem::path ui = std::filesystem::path(QUILLORA_SOURCE_DIR) / "ui";
  AssetTable t = make_asset_table({});
  std::size_t files = 0;
  for (const auto& e : std::filesystem::recursive_directory_iterator(ui)) {
    // The iterator also yields directories, which have no entry in the table and must not be
    // counted.
    if (!e.is_regular_file()) continue;
    ++files;
    // The key is the path below ui with forward slashes on every platform: ui/js/app.js becomes
    // "/js/app.js".
    const std::string key = "/" + std::filesystem::relative(e.path(), ui).generic_string();
    auto got = t.get(key);
    ASSERT_TRUE(got) << key << " is not in the table (rebuild after adding files)";
    // A plain truth check keeps a mismatch from printing both files in full.
    EXPECT_TRUE(*got == read_file(e.path())) << key << " differs from the file (rebuild after changing it)";
  }
  // Every file was found above, so equal counts mean the table holds nothing that is no longer
  // under ui.
  EXPECT_EQ(t.entries().size(), files);
}

const unsigned char kIndex[] = "<!doctype html><title>i</title>";
const unsigned char kSettings[] = "<p>settings</p>";
const unsigned char kDocsIndex[] = "<p>docs</p>";
const unsigned char kAppJs[] = "export {};";
const unsigned char kFlac[] = "fLaC";
// The arrays end in the literal's null byte, which is not content: kAppJs takes 11 bytes and its
// entry is 10 long.
const EmbeddedAsset kSample[] = {
    {"/index.html", kIndex, sizeof kIndex - 1},     {"/settings.html", kSettings, sizeof kSettings - 1},
    {"/docs/index.html", kDocsIndex, sizeof kDocsIndex - 1}, {"/js/app.js", kAppJs, sizeof kAppJs - 1},
    {"/sounds/alert.flac", kFlac, sizeof kFlac - 1},
};

TEST(ShellAssets, LookupRuleFallsBackToTheMainPage) {
  // The second argument holds hashes shared by all pages, the third those of single pages. The
  // shared ones are given out of order on purpose, for the sorting check below.
  AssetTable t(kSample, {"'sha256-Z'", "'sha256-A'"}, {{"/index.html", {}}, {"/settings.html", {"'sha256-P'"}}});
  // An exact path wins; "/settings" finds its .html file and "/docs" its directory's index. A
  // misspelt script or one in the wrong case gets the main page, not an error, so a wrong asset
  // name shows up as HTML.
  const std::pair<const char*, const char*> cases[] = {
      {"/js/app.js", "/js/app.js"},         {"/settings", "/settings.html"},  {"/docs", "/docs/index.html"},
      {"/", "/index.html"},                 {"/js/ap.js", "/index.html"},     {"/nothing/here", "/index.html"},
      {"/index.html", "/index.html"},       {"/JS/APP.JS", "/index.html"},    {"", "/index.html"},
  };
  for (const auto& [req, want] : cases) {
    auto got = resolve_asset_path(t, req);
    ASSERT_TRUE(got) << req;
    EXPECT_EQ(*got, want) << req;
  }
  // Shared hashes come back sorted. A page's own follow them and are not merged into that order:
  // 'sha256-P' stands after 'sha256-Z'.
  EXPECT_EQ(t.script_hashes("/index.html"), (std::vector<std::string>{"'sha256-A'", "'sha256-Z'"}));
  EXPECT_EQ(t.script_hashes("/settings.html"),
            (std::vector<std::string>{"'sha256-A'", "'sha256-Z'", "'sha256-P'"}));
  AssetTable empty({}, {}, {});
  // With no main page in the table there is nothing to fall back to, and the result is empty.
  EXPECT_FALSE(resolve_asset_path(empty, "/"));
}

TEST(ShellAssets, ContentTypesAndPolicyHeader) {
  AssetTable t(kSample, {"'sha256-A'"}, {{"/index.html", {}}});
  AppConfig c = make_app_config();
  auto page = serve_asset(t, c, "/settings");
  EXPECT_EQ(page.bytes, "<p>settings</p>");
  // The type comes from the file that was found: "/settings" itself has no extension and would
  // count as application/octet-stream.
  EXPECT_EQ(page.content_type, "text/html");
  ASSERT_TRUE(page.csp);
  // /settings.html has no hashes of its own in this table, so it gets just the shared one.
  EXPECT_EQ(parse_policy(*page.csp)["script-src"], "'self' 'sha256-A'");
  EXPECT_EQ(parse_policy(*page.csp).size(), 9u);
  auto js = serve_asset(t, c, "/js/app.js");
  EXPECT_EQ(js.content_type, "text/javascript");
  // The policy goes with the page; a script is served without one.
  EXPECT_FALSE(js.csp);
  EXPECT_EQ(serve_asset(t, c, "/sounds/alert.flac").content_type, "audio/flac");
  // The extension is compared without regard to case, and a dot in a directory's name, as in
  // "/dir.d/file", doesn't count as one.
  const std::pair<const char*, const char*> types[] = {
      {"/a.css", "text/css"},         {"/a.svg", "image/svg+xml"},     {"/f/x.woff2", "font/woff2"},
      {"/a.json", "application/json"}, {"/LICENSES.txt", "text/plain"}, {"/a.HTML", "text/html"},
      {"/noext", "application/octet-stream"}, {"/dir.d/file", "application/octet-stream"},
      {"/a.wav", "audio/wav"}};
  for (const auto& [p, type] : types) EXPECT_EQ(content_type_for(p), type) << p;
}

// The pages fetch sounds/<name>.flac; uncompressed chimes would be an eighth of the program.
TEST(ShellAssets, TheBuildCarriesEveryChimeAsFlacAndNoWav) {
  AssetTable t = make_asset_table({});
  if (!t.get("/index.html")) GTEST_SKIP() << "ui/index.html is not in this build";
  for (const char* name : {"ringtone", "ring-soft", "ring-calm", "alert", "reminder", "recording-notice"}) {
    auto bytes = t.get(std::string("/sounds/") + name + ".flac");
    ASSERT_TRUE(bytes) << name;
    // "fLaC" is the marker a FLAC stream starts with, so a file of another format under a .flac
    // name fails.
    EXPECT_TRUE(bytes->starts_with("fLaC")) << name;
    EXPECT_LT(bytes->size(), 40'000u) << name;
  }
  for (const auto& a : t.entries()) EXPECT_FALSE(a.path.ends_with(".wav")) << a.path;
}

TEST(ShellAssets, TheRunningShellServesTheMainPageWithTheBridgeHash) {
  ShellFixture f;
  ASSERT_TRUE(f.started.ok());
  AssetTable t = make_asset_table({});
  if (!t.get("/index.html")) GTEST_SKIP() << "ui/index.html is not in this build";
  auto r = f.app->serve_asset("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->content_type, "text/html");
  EXPECT_EQ(r->bytes, std::string(*t.get("/index.html")));
  ASSERT_TRUE(r->csp);
  // The exact match also shows that the main page brings no script hash besides the bridge's.
  EXPECT_EQ(parse_policy(*r->csp)["script-src"],
            "'self' " + script_hash_source(platform::bridge::bridge_script()));
}

// ---- start-up and the main window

TEST(ShellStartup, RecordsAreRegisteredEmpty) {
  // Before the setup hook both records exist and are empty; the setup's tray fills the items.
  bool empty_before_setup = false;
  // The hook looks at the records during construction, because by the time the fixture is built
  // the tray has filled them.
  ShellFixture f({"quillora"}, [&](Shell& shell, platform::headless::HeadlessApp&, const std::filesystem::path&) {
    auto items = shell.managed().get<TrayItems>();
    empty_before_setup = items && !items->autostart_item.copy() && !items->update_item.copy();
  });
  EXPECT_TRUE(empty_before_setup);
  auto tray = f.shell->managed().get<TrayItems>();
  auto updates = f.shell->managed().get<Updates>();
  ASSERT_TRUE(tray && updates);
  EXPECT_EQ(tray->autostart_item.copy(), std::optional<std::string>("autostart"));
  EXPECT_EQ(tray->update_item.copy(), std::optional<std::string>("update"));
  auto u = updates->state.copy();
  EXPECT_TRUE(u.status.empty());
  // Every optional field is still unset, so no update check has left a result yet.
  EXPECT_FALSE(u.pending || u.bytes || u.version || u.notes || u.last_check || u.checked_at);
}

// Without a tray host a hidden start could never be brought back: the window shows, and the
// interface is told there is no tray.
TEST(ShellStartup, HiddenStartWithoutATrayHostShowsTheWindow) {
  const struct {
    bool tray_host;
    std::vector<std::string> args;
    bool visible;
  } cases[] = {
      {true, {"quillora", "--hidden"}, false},
      {false, {"quillora", "--hidden"}, true},
      {false, {"quillora"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.tray_host ? "tray " : "no tray ") + c.args.back());
    ShellFixture f(c.args, [&](Shell&, platform::headless::HeadlessApp& app, const std::filesystem::path&) {
      // Set in the hook, since start-up decides whether to show the window before the constructor
      // returns.
      app.fake_tray().host_present = c.tray_host;
    });
    ASSERT_TRUE(f.started.ok()) << f.started.error();
    EXPECT_EQ(f.app->window_state("main")->visible, c.visible);
    EXPECT_EQ(state::build_state_snapshot(*f.shell->app_state(), *f.shell->services())["tray"], c.tray_host);
  }
}

TEST(ShellStartup, MainWindowIsShownUnlessHidden) {
  // Just the exact argument "--hidden" hides the window; a value or other case makes it a
  // different argument. The first element is the program's name and is skipped, and a real link
  // outweighs the option.
  const std::pair<std::vector<std::string>, bool> cases[] = {
      {{"quillora"}, true},
      {{"quillora", "--hidden"}, false},
      {{"quillora", "quillora:home", "--hidden"}, false},  // not a link: no host
      {{"quillora", "quillora://home", "--hidden"}, true},  // a link shows the window
      {{"quillora", "--hidden=1"}, true},
      {{"quillora", "--HIDDEN"}, true},
      {{"--hidden"}, true},  // the program's own name is not an argument
  };
  for (const auto& [args, visible] : cases) {
    // Each case needs a fresh shell, because visibility is decided once, at start.
    ShellFixture f(args);
    ASSERT_TRUE(f.started.ok()) << f.started.error();
    auto w = f.app->window_state("main");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->visible, visible) << args.back();
    EXPECT_EQ(w->desc.url, "ql-app://localhost/index.html");
    EXPECT_EQ(w->desc.title, "Quillora");
    EXPECT_EQ(w->desc.width, 1320);
    EXPECT_EQ(w->desc.height, 860);
    EXPECT_EQ(w->desc.min_width, 1024);
    EXPECT_EQ(w->desc.min_height, 660);
    EXPECT_TRUE(w->desc.center);
  }
}

// The threads of this process by id, with the names the system shows for them.
std::map<std::string, std::string> thread_names() {
  std::map<std::string, std::string> out;
  std::error_code ec;
  // With the error code, a directory that can't be opened gives an empty range instead of an
  // exception.
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream in(task.path() / "comm");
    std::string name;
    // A thread can end between the listing and this read; it then gives no name and is left out.
    if (std::getline(in, name)) out[task.path().filename().string()] = name;
  }
  return out;
}

// Each thread the program starts carries a name of its own, so a thread that wakes too often
// or hangs can be told apart from the others (an unnamed one shows the program's name).
TEST(ShellStartup, TheThreadsItStartsCarryTheirOwnNames) {
  // Taken before the shell exists, so threads the test process already had are not counted as the
  // shell's.
  const auto before = thread_names();
  const auto started_names = [&] {
    // A multiset, because the pool's workers share one name and their number matters.
    std::multiset<std::string> names;
    for (const auto& [id, name] : thread_names()) {
      if (!before.contains(id)) names.insert(name);
    }
    return names;
  };
  ShellFixture f({"quillora", "--hidden"});
  ASSERT_TRUE(f.started.ok()) << f.started.error();
  // Three single threads and four workers make seven names. Linux keeps at most 15 characters of a
  // thread's name, so a longer one would be cut and not match.
  std::multiset<std::string> expected{"ql-poller", "ql-scheduler", "ql-updates"};
  // The fixture's pool has four workers.
  for (int i = 0; i < 4; ++i) expected.insert("ql-tasks");
  // A new Linux thread bears its creator's name until it sets its own, so the names are polled
  // until they settle. The check after it prints the difference if they never do; an extra thread
  // fails it too.
  f.pump_until([&] { return started_names() == expected; });
  EXPECT_EQ(started_names(), expected);
}

TEST(ShellStartup, BuilderThreadBuildsTheContext) {
  AppContext c = build_context_on_builder_thread();
  EXPECT_EQ(c.access.entries().size(), 45u);
  EXPECT_EQ(c.config.identifier, "com.quillora.desktop");
  // The one hash matches the running shell, whose main page allows the bridge script alone.
  EXPECT_EQ(c.assets.script_hashes("/index.html").size(), 1u);
}

TEST(ShellClose, KeepInTrayHidesTheMainWindow) {
  ShellFixture f;
  ASSERT_TRUE(f.started.ok());
  // False means the close was refused: the window lives on, hidden. A window that really closes
  // gives true.
  EXPECT_FALSE(f.app->simulate_close_request("main"));
  auto w = f.app->window_state("main");
  ASSERT_TRUE(w);
  EXPECT_FALSE(w->visible);
  EXPECT_FALSE(f.app->exit_code());
  // Shown again later, with its page untouched.
  f.app->focus("main");
  // The focus request is carried out when the event queue is pumped.
  f.app->pump();
  EXPECT_TRUE(f.app->window_state("main")->visible);
  EXPECT_EQ(f.app->window_state("main")->url, "ql-app://localhost/index.html");
}

TEST(ShellClose, WithoutKeepInTrayClosingQuitsWithZero) {
  ShellFixture f;
  ASSERT_TRUE(f.started.ok());
  bool keep = true;
  // The callback reads the variable by reference, so the test can change the setting between two
  // closes of the same shell.
  f.shell->set_keep_in_tray([&] { return keep; });
  // A second window stays open, so the exit below comes from closing the main window and not from
  // the last window going away.
  ASSERT_TRUE(f.app->create_window(testing::window_desc("ring", "ql-app://localhost/ring.html")).ok());
  EXPECT_FALSE(f.app->simulate_close_request("main"));
  EXPECT_FALSE(f.app->exit_code());
  keep = false;  // changed setting takes effect at the next close
  f.app->simulate_close_request("main");
  // An unset exit code doesn't equal 0, so this also proves that the program was told to quit.
  EXPECT_EQ(f.app->exit_code(), 0);
}

TEST(ShellClose, OtherWindowsCloseNormally) {
  ShellFixture f;
  ASSERT_TRUE(f.started.ok());
  // Both settings are tried, since keeping in the tray concerns the main window alone. The second
  // round reuses the labels of windows closed in the first.
  for (bool keep : {true, false}) {
    f.shell->set_keep_in_tray([keep] { return keep; });
    for (std::string label : {"ring", "emergency", "side"}) {
      ASSERT_TRUE(f.app->create_window(testing::window_desc(label, "ql-app://localhost/ring.html")).ok());
      EXPECT_TRUE(f.app->simulate_close_request(label)) << label;
      EXPECT_FALSE(f.app->window_state(label)) << label;
    }
  }
  // Even with the setting off, closing these windows must not quit the program.
  EXPECT_FALSE(f.app->exit_code());
  EXPECT_TRUE(f.app->window_state("main")->visible);
}

TEST(ShellStartup, SecondLaunchBringsTheMainWindowForward) {
  ShellFixture f({"quillora", "--hidden"});
  ASSERT_TRUE(f.started.ok());
  EXPECT_FALSE(f.app->window_state("main")->visible);
  // The second launch passes "--hidden" too, yet the window comes forward: the option counts for a
  // program's own start, not for a hand-over.
  f.app->simulate_second_instance({"quillora", "--hidden"}, "/tmp");
  f.app->pump();
  EXPECT_TRUE(f.app->window_state("main")->visible);
}

// Launches handed over while this one is still starting, before its state exists (three starts
// at once, the link sent while the program reads its credentials): none is lost. Each is
// followed once the main window exists, after this launch's own link and in the order they came.
TEST(ShellStartup, LinksHandedOverDuringStartAreFollowedOnceTheWindowExists) {
  bool handed = false;
  ShellFixture f({"quillora", "quillora://open?path=/student/classes"},
                 [&handed](Shell& shell, platform::headless::HeadlessApp& app, const std::filesystem::path& root) {
                   std::filesystem::create_directories(root / "data");
                   // Written before start-up so that the shell finds a paired installation. The
                   // hand-overs below hang on its credential read, and the check on "handed"
                   // catches a start without one.
                   std::ofstream(root / "data" / "install.json") << R"({"installId":"lin-handover","paired":true})";
                   app.fake_secrets().before_get = [&shell, &app, &handed] {
                     // Acts once, and on the main thread alone, where the event queue is pumped.
                     // The flag is set before the pump, so a credential read during it can't hand
                     // over the launches again.
                     if (handed || !app.is_main_thread()) return;
                     handed = true;
                     // Confirms the timing this test is about: the launches arrive while there is
                     // no state to act on.
                     EXPECT_FALSE(shell.app_state());
                     app.simulate_second_instance({"quillora"}, "/tmp");
                     app.simulate_second_instance({"quillora", "quillora://home"}, "/home/someone");
                     // Delivers both launches in the middle of start-up, so they have to be kept
                     // for later rather than dropped.
                     app.pump();
                   };
                 });
  ASSERT_TRUE(f.started.ok()) << f.started.error();
  ASSERT_TRUE(handed) << "the credential store was not read during start-up";
  f.app->pump();
  // The links are followed in turn, so the last one handed over decides the final page.
  EXPECT_EQ(f.app->window_state("main")->url, "ql-app://localhost/index.html#/home");
  std::vector<std::string> moves;
  // Keeps just the main window's navigations and focuses, in the order they happened.
  for (const std::string& line : f.app->log()) {
    if (line.starts_with("navigate main ") || line == "focus main") moves.push_back(line);
  }
  // Two for this launch's own link (navigate, focus), one focus for the launch without a link, and
  // two for the home link.
  ASSERT_EQ(moves.size(), 5u) << f.app->log_text();
  EXPECT_TRUE(moves[0].starts_with("navigate main https://")) << moves[0];
  EXPECT_TRUE(moves[0].ends_with("/student/classes")) << moves[0];
  EXPECT_EQ(moves[1], "focus main");
  EXPECT_EQ(moves[2], "focus main");  // the launch without a link
  EXPECT_EQ(moves[3], "navigate main ql-app://localhost/index.html#/home");
  EXPECT_EQ(moves[4], "focus main");

  // From then on a hand-over is acted on as it comes.
  f.app->simulate_second_instance({"quillora", "quillora://open?path=/student/classes"}, "/tmp");
  // The window stood at #/home, so an address ending in the class path shows that this link was
  // followed without a restart.
  f.app->pump();
  EXPECT_TRUE(f.app->window_state("main")->url.ends_with("/student/classes")) << f.app->window_state("main")->url;
}

}  // namespace
}  // namespace ql::shell
