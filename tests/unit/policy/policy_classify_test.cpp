// Address classification against the compiled-in allow-list, and the small path rules it is
// built from. Addresses are written with the placeholder HOST for the configured app host.
#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/policy/policy.h"
#include "core/url/url.h"

namespace {

using ql::policy::LinkVerdict;

// Turns a verdict into a word for the failure message, as a scoped enum has no readable text of
// its own.
const char* name_of(LinkVerdict v) {
  switch (v) {
    case LinkVerdict::InApp: return "InApp";
    case LinkVerdict::AppPage: return "AppPage";
    case LinkVerdict::Payment: return "Payment";
    case LinkVerdict::External: return "External";
    case LinkVerdict::Blocked: return "Blocked";
  }
  return "?";
}

// "HOST" → the configured application host.
std::string on_host(std::string_view text) {
  std::string out(text);
  const std::string& host = ql::policy::load_policy().app_host;
  // The search goes on behind the inserted host, so a host that itself contained the placeholder
  // would not be replaced again without end.
  for (auto at = out.find("HOST"); at != std::string::npos; at = out.find("HOST", at + host.size())) {
    out.replace(at, 4, host);
  }
  return out;
}

// A failed parse is recorded as a test failure and gives an empty Url, so the remaining rows of a
// table still run. value() is called only on a good result.
ql::url::Url must_parse(std::string_view text) {
  auto r = ql::url::parse(text);
  EXPECT_TRUE(r.ok()) << text;
  return r.ok() ? r.value() : ql::url::Url{};
}

struct ClassifyCase {
  const char* address;
  LinkVerdict want;
};

// The rows fix which rule wins. A climbing path is refused before payment is looked at, payment
// beats the allowed prefixes, and what no rule lets in goes to External. A path under a blocked
// prefix is also External, not Blocked: on the app host that verdict is for climbing paths.
TEST(PolicyClassify, Table) {
  using enum LinkVerdict;
  // Rules see the path after escapes are decoded. pay%6Dents becomes payments and gives Payment.
  // ..%2Fadmin is one segment to the parser but ../admin once decoded, so it is Blocked, while a
  // plain %2e%2e is resolved by the parser and leaves /admin, which is allowed. In /student%3Fx=1
  // the decoded question mark ends the prefix, so it stays InApp. The overlong bytes %C0%AE are
  // not read as dots, and that path is External.
  const ClassifyCase cases[] = {
      // The local interface, and what is not quite it.
      {"ql-app://localhost/index.html", AppPage},
      {"ql-app://localhost/side.html?x=1#y", AppPage},
      {"ql-app://other/index.html", Blocked},
      {"ql-app://LOCALHOST/index.html", Blocked},
      {"ql-app://localhost:8080/index.html", Blocked},
      {"ql-app://user@localhost/index.html", Blocked},
      {"http://localhost/index.html", External},
      // Schemes handed to the system or refused.
      {"tel:+441234567", External},
      {"mailto:someone@example.com", External},
      {"whatsapp://send?phone=1", External},
      {"javascript:alert(1)", Blocked},
      {"file:///etc/passwd", Blocked},
      {"data:text/html,hi", Blocked},
      {"about:blank", Blocked},
      {"blob:https://HOST/abc", Blocked},
      {"ws://HOST/socket", Blocked},
      {"wss://HOST/socket", Blocked},
      {"quillora://home", Blocked},
      // Host and scheme of the app.
      {"http://HOST/student", External},
      {"https://elsewhere.example/student", External},
      {"https://sub.HOST/student", External},
      {"https://HOST/student", InApp},
      {"HTTPS://HOST/student", InApp},
      {"https://HOST:443/student", InApp},
      {"https://HOST:8443/student", InApp},
      // Payment pages win over allowed prefixes, case-blind.
      {"https://HOST/parent/billing", Payment},
      {"https://HOST/PARENT/Billing", Payment},
      {"https://HOST/student/checkout-help", Payment},
      {"https://HOST/teacher/financial-report", Payment},
      {"https://HOST/unlisted/pay", Payment},
      {"https://HOST/student/pay%6Dents", Payment},
      {"https://HOST/student/paying", InApp},
      {"https://HOST/student/%C3%89l%C3%A8ve/BILLING", Payment},
      {"https://HOST/%C3%89L%C3%88VE", External},
      // Slashes are collapsed before matching.
      {"https://HOST/student//home", InApp},
      {"https://HOST//student", InApp},
      {"https://HOST///", InApp},
      // Climbing paths. "%2e%2e" alone is a dot segment the parser already removed.
      {"https://HOST/student/%2e%2e/admin", InApp},
      {"https://HOST/student/..%2Fadmin", Blocked},
      {"https://HOST/student/%2E%2E%2fadmin", Blocked},
      {"https://HOST/parent/..%2fbilling", Blocked},
      {"https://HOST/student/...", InApp},
      {"https://HOST/student/a..b", InApp},
      // Always-blocked prefixes are matched lower-cased and beat allowed ones.
      {"https://HOST/register", External},
      {"https://HOST/Register", External},
      {"https://HOST/register/teacher", External},
      {"https://HOST/registered", External},
      {"https://HOST/webhooks/x", External},
      {"https://HOST/ai-monitor/bot", External},
      {"https://HOST/ai-monitor/botanic", External},
      // Allowed exactly or by prefix, case-sensitively.
      {"https://HOST/", InApp},
      {"https://HOST", InApp},
      {"https://HOST/unlisted", External},
      {"https://HOST/Student", External},
      {"https://HOST/students", External},
      {"https://HOST/student%3Fx=1", InApp},
      {"https://HOST/parent-calls/screen/4", InApp},
      {"https://HOST/verify/phone", InApp},
      {"https://HOST/verify", External},
      {"https://HOST/favicon.ico", InApp},
      {"https://HOST/rtc/class_files/a.pdf", InApp},
      // The query and fragment play no part.
      {"https://HOST/student?next=/billing#checkout", InApp},
      {"https://HOST/unlisted?to=/student", External},
      // Invalid UTF-8 behind an escape does not break the decision.
      {"https://HOST/student/%FF%FE", InApp},
      {"https://HOST/%C0%AE%C0%AE/admin", External},
  };
  // The port and sub-domain cases assume a plain host name (a test deployment may name a port).
  const bool plain_host = ql::policy::load_policy().app_host.find(':') == std::string::npos;
  for (const auto& c : cases) {
    const std::string_view raw = c.address;
    if (!plain_host && (raw.find("HOST:") != raw.npos || raw.find(".HOST") != raw.npos)) continue;
    const std::string address = on_host(c.address);
    const LinkVerdict got = ql::policy::classify_url(must_parse(address));
    EXPECT_EQ(got, c.want) << address << ": got " << name_of(got) << ", want " << name_of(c.want);
  }
}

TEST(PolicyClassify, AppHostTest) {
  struct Case {
    const char* address;
    const char* app_host;
    bool want;
  };
  const Case cases[] = {
      {"https://app.example/x", "app.example", true},
      {"https://APP.Example/x", "app.example", true},
      {"https://app.example:8443/x", "app.example", true},
      {"https://app.example.evil/x", "app.example", false},
      {"https://127.0.0.1:8443/x", "127.0.0.1:8443", true},
      {"https://127.0.0.1/x", "127.0.0.1:8443", false},
      {"https://127.0.0.1:9443/x", "127.0.0.1:8443", false},
      {"https://127.0.0.1/x", "127.0.0.1:443", true},
      {"http://127.0.0.1/x", "127.0.0.1:80", true},
      {"https://127.0.0.1:8443/x", "127.0.0.1:", false},
      {"mailto:x@127.0.0.1", "127.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ql::policy::detail::on_app_host(must_parse(c.address), c.app_host), c.want) << c.address << " " << c.app_host;
  }
}

TEST(PolicyPaths, DotDotSegment) {
  // A segment counts only when it is exactly two dots between slashes or the ends of the path.
  // Three dots, a..b and b.. are ordinary names, and empty segments around it, as in //..//, do
  // not hide it.
  const std::pair<const char*, bool> cases[] = {
      {"..", true},         {"/..", true},       {"/a/../b", true},  {"/a/..", true},   {"../a", true},
      {"/a/...", false},    {"/a..b", false},    {"/a/..b", false},  {"/a/b..", false}, {"", false},
      {"/a/.", false},      {"//..//", true},    {"/a/. ./", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(ql::policy::has_dotdot_segment(path), want) << path;
}

TEST(PolicyPaths, PaymentPath) {
  // There are two ways to match: a whole segment equal to a listed word, or a listed text anywhere
  // in the path. So /student/payday is no match for pay, but /go/SafePay-return matches through
  // safepay. Case is ignored for ASCII letters, and other bytes stay part of their segment: fees
  // followed by an accented letter is another word. No query is cut off here, so pay?x is not pay.
  const std::pair<const char*, bool> cases[] = {
      {"/parent/billing", true},          {"/Parent/BILLING/", true},      {"/pay", true},
      {"/x/fees", true},                  {"/x/upload-slip/3", true},      {"/finance-ledger", true},
      {"/go/SafePay-return", true},       {"/financials", true},           {"/student/checkout-help", true},
      {"/student/payday", false},         {"/student/home", false},        {"/fee", false},
      {"/billing-info", false},           {"/", false},                    {"", false},
      {"/a/pay?x", false},                {"/\xC3\xA9l\xC3\xA8ve/CHECKOUT", true}, {"/\xC3\x89/Fees", true},
      {"/\xC3\x89/feeS\xC3\xA9", false},
  };
  for (const auto& [path, want] : cases) EXPECT_EQ(ql::policy::is_payment_path(path), want) << path;
}

TEST(PolicyPaths, PathUnder) {
  struct Case {
    const char* path;
    const char* prefix;
    bool want;
  };
  // The prefix must be followed by the end of the path, a slash or a question mark, which keeps
  // /parents and /parent-calls out of /parent. Letter case counts. A prefix that ends in a slash
  // does not match the same path without it.
  const Case cases[] = {
      {"/parent", "/parent", true},
      {"/parent/home", "/parent", true},
      {"/parent?x=1", "/parent", true},
      {"/parents", "/parent", false},
      {"/parent-calls", "/parent", false},
      {"/parent-calls/screen", "/parent-calls", true},
      {"/Parent", "/parent", false},
      {"/par", "/parent", false},
      {"", "/parent", false},
      {"/homework", "/homework/", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ql::policy::path_under(c.path, c.prefix), c.want) << c.path << " " << c.prefix;
}

TEST(PolicyPaths, AnyEqual) {
  // The whole text must be equal, with no folding of case and no forgiving of a trailing slash. An
  // empty list matches nothing, not even an empty text.
  const std::vector<std::string> list = {"/", "/a"};
  EXPECT_TRUE(ql::policy::any_equal(list, "/a"));
  EXPECT_FALSE(ql::policy::any_equal(list, "/A"));
  EXPECT_FALSE(ql::policy::any_equal(list, "/a/"));
  EXPECT_FALSE(ql::policy::any_equal({}, ""));
}

TEST(PolicyAppUrl, RefusalsAndResults) {
  // The path must begin with exactly one slash and hold no backslash. URL parsing reads
  // //evil.example as a new host, and for https it treats a backslash like a slash, so either
  // could lead away from the app host.
  const char* refused[] = {"", "student", "//evil.example/x", "/a\\b", "\\student", "///x"};
  for (const char* path : refused) EXPECT_FALSE(ql::policy::app_url(path).has_value()) << path;

  struct Case {
    const char* path;
    const char* href;
  };
  // The result is a parsed address, so a space becomes %20 and /x/../student is resolved to
  // /student. In /@evil.example the slash has already ended the host, so the at sign is just a
  // character of the path.
  const Case cases[] = {
      {"/", "https://HOST/"},
      {"/classroom/12?mode=observer", "https://HOST/classroom/12?mode=observer"},
      {"/a b#frag", "https://HOST/a%20b#frag"},
      {"/@evil.example", "https://HOST/@evil.example"},
      {"/x/../student", "https://HOST/student"},
  };
  for (const auto& c : cases) {
    auto u = ql::policy::app_url(c.path);
    // Stops the test here on a refusal, because the next line reads through the optional.
    ASSERT_TRUE(u.has_value()) << c.path;
    EXPECT_EQ(u->href(), on_host(c.href));
  }
  auto q = ql::policy::app_url("/classroom/12?mode=observer");
  ASSERT_TRUE(q.has_value());
  // The parsed address keeps path and query apart, and the query is stored without its question
  // mark.
  EXPECT_EQ(q->path_string(), "/classroom/12");
  EXPECT_EQ(q->query, "mode=observer");
}

TEST(PolicyParentLiveClass, Table) {
  // The path must match exactly, with no trailing slash and no change of case, and at least one
  // child parameter must consist of digits only. The search goes on past an empty or wrong value,
  // so child=x&child=3 passes. Values are decoded first: %34%32 is 42. The name is case-sensitive,
  // and a minus sign is not a digit.
  const std::pair<const char*, bool> cases[] = {
      {"https://HOST/parent/live-class?child=42", true},
      {"https://HOST/parent/live-class?x=1&child=7", true},
      {"https://HOST/parent/live-class?child=&child=3", true},
      {"https://HOST/parent/live-class?child=x&child=3", true},
      {"https://HOST/parent/live-class?child=", false},
      {"https://HOST/parent/live-class?child=4a", false},
      {"https://HOST/parent/live-class?child=-4", false},
      {"https://HOST/parent/live-class?child=%34%32", true},
      {"https://HOST/parent/live-class?Child=4", false},
      {"https://HOST/parent/live-class", false},
      {"https://HOST/parent/live-class/?child=42", false},
      {"https://HOST/parent/Live-class?child=42", false},
  };
  for (const auto& [address, want] : cases) {
    const std::string text = on_host(address);
    EXPECT_EQ(ql::policy::is_parent_live_class(must_parse(text)), want) << text;
  }
}

TEST(PolicyOfflineSavable, Table) {
  // The saving prefixes end in a slash, so /homework fails and /homework/ passes. Payment is still
  // checked by whole segments: billing.pdf is a different word from billing, but
  // /homework/billing/x.pdf is a payment path. Unlike in classify_url, doubled slashes are not
  // collapsed, so //homework/file.pdf is refused.
  const std::pair<const char*, bool> cases[] = {
      {"https://HOST/homework/file.pdf", true},
      {"https://HOST/homework-submissions/3/a.docx", true},
      {"https://HOST/class-notes/n.pdf", true},
      {"https://HOST/rtc/class_files/x.pptx?sig=1", true},
      {"https://HOST/homework", false},
      {"https://HOST/homework/", true},
      {"https://HOST/student/homework/x", false},
      {"http://HOST/homework/file.pdf", false},
      {"https://elsewhere.example/homework/file.pdf", false},
      {"https://HOST/homework/billing.pdf", true},
      {"https://HOST/homework/billing/x.pdf", false},
      {"https://HOST//homework/file.pdf", false},
  };
  for (const auto& [address, want] : cases) {
    const std::string text = on_host(address);
    EXPECT_EQ(ql::policy::is_offline_savable(must_parse(text)), want) << text;
  }
}

TEST(PolicyAppPage, OnlyTheLocalOrigin) {
  const std::pair<const char*, bool> cases[] = {
      {"ql-app://localhost/index.html", true},
      {"ql-app://localhost", true},
      {"ql-app://localhost.example/", false},
      {"ql-app://localhost:1/", false},
      {"ql-app://a:b@localhost/", false},
      {"ql-app:/index.html", false},
      {"https://localhost/index.html", false},
      {"http://ql-app.localhost/index.html", false},
  };
  for (const auto& [address, want] : cases) EXPECT_EQ(ql::policy::is_app_page(must_parse(address)), want) << address;
}

}  // namespace
