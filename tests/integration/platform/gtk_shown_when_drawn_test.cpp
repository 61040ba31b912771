// A window of the GTK backend built to be shown when its page has drawn (a ring card) stays off
// the screen while its page loads and draws, and comes on screen with the page when the page says
// it has drawn; a page that never says so is shown anyway. The screen is read back where the
// window stands.
// Needs an X display: run under `xvfb-run -a dbus-run-session --`.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#ifdef QUILLORA_HAVE_GTK_BACKEND
#include <gtk/gtk.h>

#include "src/platform/gtk/gtk_run.h"
#include "tests/integration/screen_pixels.h"
#endif
#include "tests/integration/isolated_home.h"

namespace {

#ifdef QUILLORA_HAVE_GTK_BACKEND
using namespace ql::platform;
using Clock = std::chrono::steady_clock;

constexpr guint8 kPage[3] = {40, 160, 90};
constexpr int kX = 300, kY = 200, kWidth = 240, kHeight = 150;
constexpr const char* kPainted = "https://report.invalid/painted";

// A page of one colour that, two frames after its first, tells the navigation hook it has drawn
// (frames with it were produced).
std::string page() {
  return std::string("data:text/html,<html><body style='margin:0;background:rgb(40,160,90)'><script>"
                     "requestAnimationFrame(() => requestAnimationFrame(() => { location.href = '") +
         kPainted + "'; }));</script></body></html>";
}

// True when every pixel of the screen in the window's place has the page's colour.
bool page_on_screen() { return ql::testing::screen_is(GdkRectangle{kX, kY, kWidth, kHeight}, kPage); }

// The program's own window of that label (the window the view is kept in meanwhile has none).
GtkWidget* window_of(const char* label) {
  GtkWidget* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l; l = l->next) {
    const char* role = gtk_window_get_role(GTK_WINDOW(l->data));
    if (role && std::string(role) == label) found = GTK_WIDGET(l->data);
  }
  g_list_free(all);
  return found;
}

// The card's window, shown when its page has drawn; `visible` false builds it unseen, held.
WindowSpec card_spec(const char* label, bool visible) {
  WindowSpec w;
  w.label = label;
  w.title = "card";
  w.url = page();
  w.width = kWidth;
  w.height = kHeight;
  w.position = std::make_pair(kX, kY);
  w.decorations = false;
  w.bridge = false;
  w.visible = visible;
  w.show_when_drawn = true;
  return w;
}

struct Seen {
  bool painted = false;        // the page has produced frames
  bool mapped_then = true;     // the window was mapped at that moment
  bool on_screen_then = true;  // the page's colour was on the screen at that moment
  bool visible_then = false;   // the program counted the window as visible then
  bool shown_after = false;    // later: mapped, with the page on the screen
  std::string stuck;           // what never came
  App* app = nullptr;
  Clock::time_point begun = Clock::now();
};

gboolean look(gpointer data) {
  Seen& s = *static_cast<Seen*>(data);
  GtkWidget* win = window_of("card");
  if (s.painted && win && gtk_widget_get_mapped(win) && page_on_screen()) {
    s.shown_after = true;
    s.app->quit(0);
    return G_SOURCE_REMOVE;
  }
  // Generous: the first page process of an instrumented build on a busy machine is slow.
  if (Clock::now() - s.begun > std::chrono::seconds(90)) {
    s.stuck = s.painted ? "the window with its page on the screen" : "the page's frames";
    s.app->quit(3);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// Builds the card window and notes what the screen shows once its page has drawn; then, with
// `tell`, the page says it has drawn. Ends when the page is on the screen in the window.
Seen run_card(const char* app_id, bool tell) {
  Seen seen;
  RunConfig cfg;
  cfg.app_id = app_id;
  cfg.args = {"quillora"};
  cfg.setup = [&](App& a) -> ql::Result<void> {
    seen.app = &a;
    a.on_navigation([&](const std::string&, const NavigationRequest& r) {
      if (r.url != kPainted) return r.url.rfind("data:", 0) == 0;
      if (seen.painted) return false;
      seen.painted = true;
      GtkWidget* w = window_of("card");
      seen.mapped_then = w && gtk_widget_get_mapped(w);
      seen.on_screen_then = page_on_screen();
      seen.visible_then = seen.app->is_visible("card");
      // What bridge.js drawn() sends.
      if (tell) seen.app->eval("card", "window.webkit.messageHandlers.ql_drawn.postMessage(true);");
      return false;
    });
    if (auto r = a.create_window(card_spec("card", true)); !r) return r;
    g_timeout_add(20, look, &seen);
    return {};
  };
  (void)gtk::run(std::move(cfg));
  return seen;
}

TEST(GtkShownWhenDrawn, TheWindowComesOnScreenWhenItsPageSaysItHasDrawn) {
  if (!ql::testing::have_isolated_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  const Seen seen = run_card("com.quillora.test.ShownWhenDrawn", true);
  ASSERT_EQ(seen.stuck, "") << "waited in vain for " << seen.stuck;
  EXPECT_FALSE(seen.mapped_then) << "the window was mapped before its page said it had drawn";
  EXPECT_FALSE(seen.on_screen_then) << "the page was on the screen before it said it had drawn";
  EXPECT_TRUE(seen.visible_then) << "a window waiting for its page counts as visible";
  EXPECT_TRUE(seen.shown_after);
}

// The page draws but never says so: the window comes on the screen anyway, a few seconds after
// the page has loaded.
TEST(GtkShownWhenDrawn, AWindowWhosePageNeverSaysItHasDrawnIsShownAnyway) {
  if (!ql::testing::have_isolated_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  const Seen seen = run_card("com.quillora.test.ShownAnyway", false);
  ASSERT_EQ(seen.stuck, "") << "waited in vain for " << seen.stuck;
  EXPECT_FALSE(seen.mapped_then) << "the window was mapped at once, not after the wait";
  EXPECT_TRUE(seen.shown_after);
}

// A card built ahead: drawn unseen, then held off the screen (not counted visible) however long,
// until it is given the card's label and shown; then it comes up with its page at once, and the
// page hears that it can be seen.
constexpr const char* kLater = "https://report.invalid/later";
constexpr const char* kHeard = "https://report.invalid/heard-shown";

struct Held {
  bool drawn_told = false;
  bool mapped_later = true;    // mapped long after its page said it had drawn
  bool visible_later = true;   // counted visible then
  bool on_screen_later = true;
  bool relabelled = false;
  bool heard_shown = false;
  bool shown_after = false;
  std::string stuck;
  App* app = nullptr;
  Clock::time_point begun = Clock::now();
};

gboolean look_held(gpointer data) {
  Held& h = *static_cast<Held*>(data);
  GtkWidget* win = window_of("card");
  if (h.relabelled && h.heard_shown && win && gtk_widget_get_mapped(win) && page_on_screen()) {
    h.shown_after = true;
    h.app->quit(0);
    return G_SOURCE_REMOVE;
  }
  if (Clock::now() - h.begun > std::chrono::seconds(90)) {
    h.stuck = !h.drawn_told ? "the page's frames" : !h.relabelled ? "the page's later frames" : "the shown card";
    h.app->quit(3);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

TEST(GtkShownWhenDrawn, AWindowBuiltUnseenWaitsForShowAndThenComesUpWithItsPage) {
  if (!ql::testing::have_isolated_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  Held held;
  RunConfig cfg;
  cfg.app_id = "com.quillora.test.BuiltUnseen";
  cfg.args = {"quillora"};
  cfg.setup = [&](App& a) -> ql::Result<void> {
    held.app = &a;
    a.on_navigation([&](const std::string&, const NavigationRequest& r) {
      if (r.url.rfind("data:", 0) == 0) return true;
      if (r.url == kPainted && !held.drawn_told) {
        held.drawn_told = true;
        // Drawn; then, many frames later (its picture long taken), the page says so again.
        a.eval("ahead",
               "window.webkit.messageHandlers.ql_drawn.postMessage(true);"
               "let n = 0; const f = () => { if (++n < 60) requestAnimationFrame(f); else location.href = '" +
                   std::string(kLater) + "'; }; requestAnimationFrame(f);"
               "addEventListener('ql-shown', () => { location.href = '" + std::string(kHeard) + "'; });");
      } else if (r.url == kLater && !held.relabelled) {
        GtkWidget* w = window_of("ahead");
        held.mapped_later = w && gtk_widget_get_mapped(w);
        held.visible_later = a.is_visible("ahead");
        held.on_screen_later = page_on_screen();
        held.relabelled = a.relabel("ahead", "card") && !a.has_window("ahead") && window_of("card");
        a.show("card");
      } else if (r.url == kHeard) {
        held.heard_shown = true;
      }
      return false;
    });
    if (auto r = a.create_window(card_spec("ahead", false)); !r) return r;
    g_timeout_add(20, look_held, &held);
    return {};
  };
  (void)gtk::run(std::move(cfg));
  ASSERT_EQ(held.stuck, "") << "waited in vain for " << held.stuck;
  EXPECT_FALSE(held.mapped_later) << "the window came up before it was shown";
  EXPECT_FALSE(held.visible_later) << "a window held off the screen counts as visible";
  EXPECT_FALSE(held.on_screen_later) << "the page was on the screen before the window was shown";
  EXPECT_TRUE(held.relabelled);
  EXPECT_TRUE(held.shown_after);
}

#else
TEST(GtkShownWhenDrawn, Skipped) { GTEST_SKIP() << "built without the GTK backend"; }
#endif

}  // namespace
