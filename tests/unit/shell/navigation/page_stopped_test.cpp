// A page whose web process ends in the main or side window, through the started shell on the
// headless backend with a fake clock: the window is given a page again, never left blank.
#include "src/shell/navigation/page_stopped.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "core/policy/policy.h"
#include "core/time/rfc3339.h"
#include "src/shell/config/app_config.h"
#include "src/state/ui_texts.h"
#include "unit/shell/shell_fixture.h"

namespace ql::shell {
namespace {

using namespace std::chrono_literals;
using testing::ShellFixture;

std::string academy(std::string_view path) { return "https://" + policy::load_policy().app_host + std::string(path); }

struct PageStoppedTest : ::testing::Test {
  time::FakeClock clock{*time::parse_rfc3339("2026-06-10T12:00:00Z")};
  ShellFixture f{{"quillora"}, [this](Shell& shell, platform::headless::HeadlessApp&, const std::filesystem::path&) {
                   shell.set_clock(clock);
                 }};

  std::string url(std::string_view label) { return f.app->current_url(label).value_or(""); }
  std::string message(std::string_view label) {
    auto w = f.app->window_state(label);
    return w && w->url == "about:blank" ? w->message_html : std::string();
  }
  void stop(const std::string& label) {
    f.app->simulate_page_process_gone(label);
    f.app->pump();
  }
};

TEST_F(PageStoppedTest, TheMainWindowIsGivenItsPageAgainAndNeverInALoop) {
  ASSERT_TRUE(f.started) << f.started.error();
  const std::string main(kMainWindow);
  const std::string interface_page = url(main) + "#/settings";
  f.app->navigate(main, interface_page);
  f.app->clear_log();

  // The local interface: loaded again where it was.
  stop(main);
  EXPECT_NE(f.app->log_text().find("navigate main " + interface_page), std::string::npos) << f.app->log_text();
  EXPECT_TRUE(message(main).empty());

  // Stopped again at once: a short page of the program's, with the way back, not another load.
  clock.advance(3s);
  stop(main);
  const std::string shown = message(main);
  EXPECT_NE(shown.find("This page stopped working"), std::string::npos) << shown;
  EXPECT_NE(shown.find("href=\"" + interface_page + "\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("default-src 'none'"), std::string::npos) << "nothing runs in it";

  // Later, an academy page: the interface's own page says so, with "Try again" for it.
  clock.advance(kStoppedAgainWithin + 1s);
  f.app->navigate(main, academy("/classroom/5"));
  ASSERT_EQ(url(main), academy("/classroom/5"));
  stop(main);
  const std::string route = url(main);
  EXPECT_EQ(route.rfind("ql-app://localhost/index.html#/load-failed?", 0), 0u) << route;
  EXPECT_NE(route.find("stopped=1"), std::string::npos) << route;
  EXPECT_NE(route.find("url=https%3A%2F%2F"), std::string::npos) << route;
}

TEST_F(PageStoppedTest, TheSideWindowShowsAShortPageInTheReadersLanguage) {
  ASSERT_TRUE(f.started) << f.started.error();
  const std::string side(kSideWindow);
  const std::string page = academy("/classroom/5?live=1");
  ASSERT_TRUE(f.app->create_window(side_window_spec(page, {}, policy::load_policy().app_host)));
  stop(side);
  std::string shown = message(side);
  EXPECT_NE(shown.find("lang=\"en\" dir=\"ltr\""), std::string::npos) << shown;
  EXPECT_NE(shown.find("<a href=\"" + page + "\">Try again</a>"), std::string::npos) << shown;

  // In Urdu, right to left; the main window is left alone.
  f.shell->app_state()->settings.with([](state::Settings& s) { s.lang = "ur"; });
  clock.advance(kStoppedAgainWithin + 1s);
  f.app->navigate(side, page);
  const std::string main_before = url(std::string(kMainWindow));
  stop(side);
  shown = message(side);
  EXPECT_NE(shown.find("lang=\"ur\" dir=\"rtl\""), std::string::npos) << shown;
  EXPECT_NE(shown.find(state::ui_text("ur", "ps_title")), std::string::npos) << shown;
  EXPECT_EQ(url(std::string(kMainWindow)), main_before);
}

TEST(PageStoppedPage, AddressesAreWrittenAsTextNeverAsMarkup) {
  const std::string html = stopped_page_html("en", std::string("https://h/p?a=\"><script>x</script>&b='1'"));
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(html.find("href=\"https://h/p?a=&quot;&gt;&lt;script&gt;x&lt;/script&gt;&amp;b=&#39;1&#39;\""),
            std::string::npos)
      << html;
  EXPECT_EQ(stopped_page_html("en", std::nullopt).find("<a "), std::string::npos) << "no address, no link";
}

}  // namespace
}  // namespace ql::shell
