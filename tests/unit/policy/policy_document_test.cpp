// The compiled-in policy document (its layout and values) and the reading rules of the record.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/json/reader.h"
#include "core/policy/policy.h"
#include "core/sync/fatal.h"

namespace {

using ql::policy::Policy;
using Texts = std::vector<std::string>;

// Collects the member names in the order in which the parsed object holds them. The value must be
// an object, which the test asserts before calling this.
std::vector<std::string> keys_of(const ql::json::Value& v) {
  std::vector<std::string> keys;
  for (const auto& m : v.as_object()) keys.push_back(m.first);
  return keys;
}

TEST(PolicyDocument, KeysInOrderAndIgnoredMembers) {
  auto tree = ql::json::parse_value(ql::policy::policy_document());
  ASSERT_TRUE(tree.ok()) << tree.error();
  ASSERT_TRUE(tree->is_object());
  const Texts want = {"_comment",       "version",          "appHost",       "startUrl",     "webUrl",
                      "userAgentSuffix", "mediaOrigins",    "livekitHosts",  "allowExact",   "allowPrefixes",
                      "paymentSegments", "paymentPathContains", "alwaysBlockPrefixes", "livePrefixes",
                      "offlineSavePrefixes"};
  // Compares the whole list, so an added, dropped or moved key fails here, including members such
  // as _comment and version that have no place in the Policy record.
  EXPECT_EQ(keys_of(*tree), want);
  const auto* version = tree->find("version");
  ASSERT_NE(version, nullptr);
  // The kind is checked before the value is read as a number, as it is for the array further down.
  ASSERT_TRUE(version->is_uint());
  EXPECT_EQ(version->as_uint(), 3u);
  EXPECT_EQ(*tree->find("userAgentSuffix"), ql::json::Value("QuilloraDesktop/0.1"));
  const auto* live = tree->find("livekitHosts");
  ASSERT_NE(live, nullptr);
  ASSERT_TRUE(live->is_array());
  ASSERT_EQ(live->as_array().size(), 1u);
  // Only the presence of a host is checked, so its value can change without touching this test.
  EXPECT_FALSE(live->as_array()[0].as_string().empty());
}

TEST(PolicyDocument, RecordValues) {
  const Policy& p = ql::policy::load_policy();
  ASSERT_FALSE(p.app_host.empty());
  // The expected addresses are built from app_host, so a changed host passes only when the start
  // address, the web address and the media origin change with it.
  EXPECT_EQ(p.start_url, "https://" + p.app_host + "/login");
  EXPECT_EQ(p.web_url, "https://" + p.app_host + "/");
  EXPECT_EQ(p.media_origins, Texts{"https://" + p.app_host});
  EXPECT_EQ(p.allow_exact, Texts{"/"});
  const Texts allow = {"/login", "/logout", "/two-factor", "/forgot-password", "/reset-password", "/verify/phone",
                       "/consent", "/agreements", "/account", "/profile", "/sessions", "/dashboard", "/welcome",
                       "/start", "/theme", "/admin", "/teacher", "/parent", "/student", "/who-is-learning",
                       "/classroom", "/meeting", "/join", "/room", "/support/tickets", "/notifications",
                       "/livewire", "/filament", "/build", "/css", "/js", "/fonts", "/images", "/storage",
                       "/vendor", "/sounds", "/favicon.ico", "/desktop/connect", "/parent-calls", "/desktop/ring",
                       "/rtc/class_files", "/class-notes", "/homework", "/homework-submissions", "/class-record"};
  // Counts the test's own list, so an entry lost from it while editing is noticed apart from a
  // mismatch with the document.
  EXPECT_EQ(allow.size(), 45u);
  EXPECT_EQ(p.allow_prefixes, allow);
  const Texts segments = {"billing", "invoices", "invoice", "checkout", "safepay", "payment", "payments", "pay",
                          "payouts", "payout", "earnings", "fees", "upload-slip", "receipt", "teacher-payments",
                          "teacher-payouts", "academy-expenses", "academy-financial-hub", "financial-hub",
                          "finance", "finance-ledger", "ledger"};
  EXPECT_EQ(p.payment_segments, segments);
  EXPECT_EQ(p.payment_path_contains, (Texts{"safepay", "checkout", "financial"}));
  EXPECT_EQ(p.always_block_prefixes, (Texts{"/enter-academy", "/webhooks", "/register", "/ai-monitor/bot"}));
  // Of the allowed /parent-calls pages only those under /parent-calls/screen are live, so this
  // prefix is longer than its allowed one.
  EXPECT_EQ(p.live_prefixes, (Texts{"/classroom", "/meeting", "/join", "/room", "/parent-calls/screen"}));
  EXPECT_EQ(p.offline_save_prefixes,
            (Texts{"/rtc/class_files/", "/homework/", "/homework-submissions/", "/class-notes/"}));
}

TEST(PolicyDocument, LoadedOnceAndShared) {
  const Policy* seen[4] = {};
  std::vector<std::thread> threads;
  // Each thread writes only its own element, and slot is bound to that element, so the capture
  // stays valid as the loop moves on. The pointers are read after the joins, which rules out a
  // data race.
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = &ql::policy::load_policy(); });
  for (auto& t : threads) t.join();
  for (const Policy* p : seen) EXPECT_EQ(p, &ql::policy::load_policy());
}

// Holds the nine required fields and leaves out livePrefixes and offlineSavePrefixes. It starts
// with the opening brace, so a test can cut off that one character and put members of its own in
// front.
constexpr std::string_view kMinimal =
    R"({"appHost":"a.example","startUrl":"s","webUrl":"w","mediaOrigins":[],"allowExact":["/"],)"
    R"("allowPrefixes":["/p"],"paymentSegments":["pay"],"paymentPathContains":[],"alwaysBlockPrefixes":[]})";

TEST(PolicyRead, ObjectFormDefaultsAndUnknownKeys) {
  // Adds three members that the record does not have, which must be skipped without an error. The
  // two absent lists then come out empty.
  auto p = ql::policy::parse_policy(R"({"_comment":"x","version":3,"livekitHosts":["l"],)" + std::string(kMinimal.substr(1)));
  ASSERT_TRUE(p.ok()) << p.error();
  EXPECT_EQ(p->app_host, "a.example");
  EXPECT_EQ(p->allow_prefixes, Texts{"/p"});
  EXPECT_TRUE(p->live_prefixes.empty());
  EXPECT_TRUE(p->offline_save_prefixes.empty());
}

TEST(PolicyRead, PositionalForm) {
  // The array form gives the values in the order of the Policy fields, without names. Each element
  // here has a different text, so two swapped fields would show in the comparison below.
  auto p = ql::policy::parse_policy(
      R"(["h","s","w",["o"],["/"],["/a"],["pay"],["checkout"],["/b"],["/live"],["/save/"]])");
  ASSERT_TRUE(p.ok()) << p.error();
  const Policy want{"h", "s", "w", {"o"}, {"/"}, {"/a"}, {"pay"}, {"checkout"}, {"/b"}, {"/live"}, {"/save/"}};
  EXPECT_EQ(*p, want);

  // Nine elements are enough: the last two lists are optional in this form too.
  auto short_form = ql::policy::parse_policy(R"(["h","s","w",[],[],[],[],[],[]])");
  ASSERT_TRUE(short_form.ok()) << short_form.error();
  EXPECT_TRUE(short_form->live_prefixes.empty());
}

TEST(PolicyRead, Errors) {
  struct Case {
    std::string text;
    const char* error_starts;
  };
  const std::string minimal(kMinimal);
  // Optional fields may be absent but not given twice. A wrong type is reported as soon as it is
  // met, before the missing fields: {"appHost":5} complains about the integer. In the array form
  // too many elements count as trailing characters, and eight elements lack the ninth,
  // alwaysBlockPrefixes.
  const Case cases[] = {
      {R"({"startUrl":"s","webUrl":"w","mediaOrigins":[],"allowExact":[],"allowPrefixes":[],)"
       R"("paymentSegments":[],"paymentPathContains":[],"alwaysBlockPrefixes":[]})",
       "missing field `appHost`"},
      {R"({"appHost":"a","startUrl":"s","webUrl":"w","mediaOrigins":[],"allowExact":[],"allowPrefixes":[],)"
       R"("paymentSegments":[],"paymentPathContains":[]})",
       "missing field `alwaysBlockPrefixes`"},
      {R"({"appHost":"x",)" + minimal.substr(1), "duplicate field `appHost`"},
      {R"({"livePrefixes":[],"livePrefixes":[],)" + minimal.substr(1), "duplicate field `livePrefixes`"},
      {R"({"appHost":5})", "invalid type: integer `5`, expected a string"},
      {R"(["h","s","w",[],[],[],[],[],[],[],[],[]])", "trailing characters"},
      {R"(["h","s","w",[],[],[],[],[]])", "missing field `alwaysBlockPrefixes`"},
      {minimal + "x", "trailing characters"},
      {"", "EOF while parsing"},
  };
  for (const auto& c : cases) {
    auto p = ql::policy::parse_policy(c.text);
    ASSERT_FALSE(p.ok()) << c.text;
    // rfind with position 0 looks only at the start, so this tests for a prefix and leaves the
    // rest of the message, such as a line and column, open.
    EXPECT_EQ(p.error().rfind(c.error_starts, 0), 0u) << c.text << " → " << p.error();
  }
}

// A string_view need not end in a zero byte, so the length is passed as the precision, which
// printf wants as an int. The flush comes before the abort, which need not write out buffered
// text.
void print_hook(std::string_view message, std::string_view) {
  std::fprintf(stderr, "stopped: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
}

TEST(PolicyReadDeathTest, BrokenDocumentStopsTheProgram) {
  // This style runs the test program again for the child instead of only forking, since a fork of
  // a process with several threads can hang. The hook is set inside the statement and so affects
  // the child alone. Its output is matched as a regular expression, hence the escaped dot in
  // policy\.json.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        ql::set_crash_hook(print_hook);
        (void)ql::policy::detail::parse_policy_or_stop(R"({"appHost":"a"})");
      },
      ::testing::KilledBySignal(SIGABRT), "stopped: policy\\.json: missing field `startUrl` at line 1 column");
}

}  // namespace

// The end-to-end build's deployment: another document takes the compiled-in one's place, but
// only before anything has read it, so no part of the program can see two different policies.
TEST(PolicyDocument, ReplacedOnlyBeforeTheFirstRead) {
  // The child joins its checks into one flag and leaves with code 7 only if all hold: the
  // replacement is taken, the record and the text both show it, and a second replacement after the
  // read is refused. _Exit does not flush streams, so that is done just before it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Built from the compiled-in text without reading the document (the fresh process below runs
  // these lines too).
  std::string other(ql::policy::compiled_policy_document());
  // Parsing the copied text gives the host without calling load_policy, which would count as the
  // first read and make the child's replacement fail.
  const std::string host = ql::policy::parse_policy(other).value().app_host;
  // The host stands in several values, among them the start address and the media origin, so every
  // occurrence is replaced and not just appHost.
  for (std::size_t at = other.find(host); at != std::string::npos; at = other.find(host, at + 1)) {
    other.replace(at, host.size(), "127.0.0.1:4443");
  }
  // A fresh process (the test program run again for this test alone) has read nothing yet.
  EXPECT_EXIT(
      {
        bool ok = ql::policy::replace_policy_document(other);
        ok = ok && ql::policy::load_policy().app_host == "127.0.0.1:4443" &&
             ql::policy::load_policy().media_origins == std::vector<std::string>{"https://127.0.0.1:4443"} &&
             ql::policy::policy_document() == other && !ql::policy::replace_policy_document("{}");
        std::fflush(nullptr);
        std::_Exit(ok ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
  // Once the document has been read, nothing changes it.
  EXPECT_EQ(ql::policy::load_policy().app_host, host);
  // load_policy has just run in this process, so even a well-formed document is refused, and the
  // record and the text stay as compiled in.
  EXPECT_FALSE(ql::policy::replace_policy_document(other));
  EXPECT_EQ(ql::policy::load_policy().app_host, host);
  EXPECT_NE(ql::policy::policy_document(), other);
  EXPECT_EQ(ql::policy::policy_document(), ql::policy::compiled_policy_document());
}
