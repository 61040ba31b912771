// The main window's navigation helpers on the headless backend: routes as fragments of the local
// page, loads that bring the window forward, and what goes to the system's handler instead.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/url/url.h"
#include "src/platform/headless/headless_app.h"
#include "src/shell/navigation/navigation.h"
#include "src/shell/app/run.h"
#include "src/state/app_state.h"
#include "unit/state/fake_shell_services.h"

namespace ql::shell {
namespace {

using platform::headless::HeadlessApp;

// Calls the navigation helpers directly, without a started shell, and reads what they did from the
// headless app. Each test that needs a window builds this fixture, which creates a hidden main
// window on the local page; the test then looks at the window's address, visibility and focus, at
// what the fake opener and notifier recorded, or at the app's log. Both text tables and language
// are set before the window is made, as the payment notice is compared in English.
struct NavFixture {
  NavFixture() {
    state::testing::use_source_ui_texts();
    state::set_ui_lang("en");
    platform::WindowSpec main;
    main.label = std::string(kMainWindow);
    main.url = std::string(kMainPageUrl);
    main.visible = false;
    // ASSERT_ macros cannot be used in a constructor, so the result is kept for a test to check.
    created = app.create_window(std::move(main)).ok();
  }
  // Reads the window state without checking it, so it may only be called while the main window
  // exists.
  std::string main_url() { return app.window_state(kMainWindow)->url; }
  HeadlessApp app;
  state::AppState state{"/nonexistent-data", nullptr};
  bool created = false;
};

// Text that does not parse marks the test as failed but lets it go on with an empty address.
url::Url parsed(const std::string& text) {
  auto u = url::parse(text);
  EXPECT_TRUE(u) << text;
  return u ? *u : url::Url{};
}

TEST(ShellNavigation, RouteAddressKeepsTheRouteInTheFragment) {
  struct Case {
    std::optional<std::string> base;
    std::string route;
    std::string address;
  };
  // From the base, path, query and fragment are all replaced: "other.html?x=1#old" leaves no
  // trace. Leading "#" signs of the route are dropped, however many, so "##/signin" and "/signin"
  // lead to the same place. A "?" in the route stays behind the "#", as part of the fragment.
  const Case cases[] = {
      {"ql-app://localhost/other.html?x=1#old", "/home", "ql-app://localhost/index.html#/home"},
      {"ql-app://localhost/other.html?x=1#old", "##/signin?error=expired",
       "ql-app://localhost/index.html#/signin?error=expired"},
      {std::nullopt, "/home?welcome=1", "ql-app://localhost/index.html#/home?welcome=1"},
      {std::nullopt, "#/settings", "ql-app://localhost/index.html#/settings"},
      {"ql-app://localhost/index.html?lang=ur", "/device-check?reason=join",
       "ql-app://localhost/index.html#/device-check?reason=join"},
  };
  for (const auto& c : cases) {
    std::optional<url::Url> base;
    if (c.base) base = parsed(*c.base);
    EXPECT_EQ(main_route_address(base, c.route), c.address) << c.route;
  }
}

TEST(ShellNavigation, NavigateRestoresAHiddenWindowAndShowsTheRoute) {
  NavFixture f;
  ASSERT_TRUE(f.created);
  f.app.hide(kMainWindow);
  navigate(f.app, f.state, "/settings");
  auto w = f.app.window_state(kMainWindow);
  EXPECT_EQ(w->url, "ql-app://localhost/index.html#/settings");
  EXPECT_TRUE(w->visible);
  EXPECT_TRUE(w->focused);

  // A stored base address is used, its query dropped.
  f.state.ui_base_url.set(parsed("ql-app://localhost/index.html?first=1"));
  navigate(f.app, f.state, "/settings");
  EXPECT_EQ(f.main_url(), "ql-app://localhost/index.html#/settings");
}

TEST(ShellNavigation, PairingOutcomesShowTheirRoutes) {
  NavFixture f;
  go_home_welcome(f.app, f.state);
  EXPECT_EQ(f.main_url(), "ql-app://localhost/index.html#/home?welcome=1");
  show_pairing_error(f.app, f.state, "pair_code_invalid");
  EXPECT_EQ(f.main_url(), "ql-app://localhost/index.html#/signin?error=pair_code_invalid");
}

TEST(ShellNavigation, OpenUrlInAppByVerdict) {
  struct Case {
    std::string url;
    bool loads_in_app;
    bool opened_outside;
    bool payment_notice;
  };
  // A row of three false values is an address that is refused: nothing loads, opens or is
  // announced. Being on the app's host is not enough to load in the window: billing goes outside
  // with a notice, plain http goes outside without one, and a path with an encoded slash is
  // refused.
  const Case cases[] = {
      {"https://app.quillora.example/student/classes", true, false, false},
      {"https://app.quillora.example/parent/billing", false, true, true},
      {"https://elsewhere.example/page", false, true, false},
      {"http://app.quillora.example/student", false, true, false},
      {"mailto:help@quillora.example", false, true, false},
      {"tel:+923001234567", false, true, false},
      // External, but not a scheme the system handler is asked to open.
      {"whatsapp://send?text=hi", false, false, false},
      {"ql-app://localhost/index.html#/home", false, false, false},
      {"javascript:alert(1)", false, false, false},
      {"file:///etc/passwd", false, false, false},
      {"https://app.quillora.example/student/..%2Fadmin", false, false, false},
  };
  for (const auto& c : cases) {
    // A new fixture for each row keeps the opener's and notifier's lists empty at the start, so
    // what is found in them comes from this address alone.
    NavFixture f;
    const std::string before = f.main_url();
    open_url_in_app(f.app, parsed(c.url));
    EXPECT_EQ(f.main_url() != before, c.loads_in_app) << c.url;
    if (c.loads_in_app) {
      // Compared with the parsed form, since href() may write an address differently from the text
      // in the table.
      EXPECT_EQ(f.main_url(), parsed(c.url).href());
      EXPECT_TRUE(f.app.window_state(kMainWindow)->focused) << c.url;
    }
    const auto opened = f.app.fake_opener().opened();
    EXPECT_EQ(!opened.empty(), c.opened_outside) << c.url;
    if (c.opened_outside) {
      ASSERT_EQ(opened.size(), 1u);
      EXPECT_EQ(opened[0], "open " + parsed(c.url).href());
    }
    const auto notices = f.app.fake_notifier().shown();
    EXPECT_EQ(!notices.empty(), c.payment_notice) << c.url;
    if (c.payment_notice) {
      EXPECT_EQ(notices[0].first, "Payments open on the web");
      EXPECT_EQ(notices[0].second, "For your security, fees and invoices are handled in your browser.");
    }
  }
}

TEST(ShellNavigation, OpenerFailureStillShowsThePaymentNotice) {
  NavFixture f;
  f.app.fake_opener().fail = true;
  // The verdict is handed in rather than worked out from the address, so this tests only that the
  // notice does not depend on the opener's success.
  open_outside(f.app, parsed("https://app.quillora.example/parent/billing"), policy::LinkVerdict::Payment);
  EXPECT_EQ(f.app.fake_notifier().shown().size(), 1u);
}

TEST(ShellNavigation, WithoutAMainWindowNothingHappens) {
  NavFixture f;
  f.app.destroy(kMainWindow);
  ASSERT_FALSE(f.app.has_window(kMainWindow));
  // Creating and destroying the window may have left entries. With the log emptied here, an empty
  // log at the end shows that none of the five calls below acted on the app.
  f.app.clear_log();
  navigate(f.app, f.state, "/home");
  navigate_url(f.app, "https://app.quillora.example/student");
  focus_main_window(f.app);
  // The table above shows this host's student pages loading in the window, so here only the lack
  // of a window stops it.
  open_url_in_app(f.app, parsed("https://app.quillora.example/student"));
  go_home_welcome(f.app, f.state);
  EXPECT_FALSE(f.app.has_window(kMainWindow));
  EXPECT_EQ(f.app.log_text(), "");
}

}  // namespace
}  // namespace ql::shell
