// A window of the GTK backend shows its page again where another window stood over it and went
// away (a notification closing, on a desktop without a compositor), with no paint of the page's
// own: the screen is read back where the other window was.
// Needs an X display: run under `xvfb-run -a dbus-run-session --`.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#ifdef QUILLORA_HAVE_GTK_BACKEND
#include <gtk/gtk.h>

#include "src/platform/gtk/gtk_run.h"
#include "tests/integration/gtk_windows.h"
#include "tests/integration/screen_pixels.h"
#endif
#include "tests/integration/isolated_home.h"

namespace {

#ifdef QUILLORA_HAVE_GTK_BACKEND
using namespace ql::platform;
using Clock = std::chrono::steady_clock;
using ql::testing::screen_is;
using ql::testing::view_of;

// A still page of one colour: nothing on it paints again by itself.
constexpr const char* kStillPage =
    "data:text/html,<html><body style='margin:0;background:rgb(192,48,48)'></body></html>";
constexpr guint8 kPage[3] = {192, 48, 48};
constexpr guint8 kCover[3] = {32, 80, 160};

// Where, in the view, a window stands over it and goes away.
struct Area {
  const char* name;
  int x, y, width, height;
};

gboolean paint_cover(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_source_rgb(cr, kCover[0] / 255.0, kCover[1] / 255.0, kCover[2] / 255.0);
  cairo_paint(cr);
  return TRUE;
}

// Steps, one look at the screen per tick: the page is shown; a window is put over the area; it
// shows there; it goes away; the page shows there again, or the time for that runs out.
class Uncover {
 public:
  Uncover(App& app, std::vector<Area> areas) : app_(app), areas_(std::move(areas)) {}

  static gboolean tick(gpointer self) {
    return static_cast<Uncover*>(self)->step() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
  }

  std::vector<std::string> outcome;  // per area: "shown again" or what was seen instead
  std::string stuck;                 // a step that never came about

 private:
  enum class Step { PageShown, Covered, Uncovered };

  bool step() {
    const auto now = Clock::now();
    GtkWidget* view = view_of("main");
    GdkWindow* window = view ? gtk_widget_get_window(view) : nullptr;
    if (!window || !gtk_widget_get_mapped(view)) return wait_or_give_up(now, "the view is not on screen");
    int ox = 0, oy = 0;
    gdk_window_get_origin(window, &ox, &oy);
    const Area& a = areas_[index_];
    const GdkRectangle on_screen{ox + a.x, oy + a.y, a.width, a.height};
    switch (step_) {
      case Step::PageShown:
        if (!screen_is(on_screen, kPage)) return wait_or_give_up(now, "the page is not shown");
        cover_ = gtk_window_new(GTK_WINDOW_POPUP);
        gtk_widget_set_app_paintable(cover_, TRUE);
        g_signal_connect(cover_, "draw", G_CALLBACK(paint_cover), nullptr);
        gtk_window_set_default_size(GTK_WINDOW(cover_), on_screen.width, on_screen.height);
        gtk_window_move(GTK_WINDOW(cover_), on_screen.x, on_screen.y);
        gtk_widget_show(cover_);
        next(Step::Covered, now);
        return true;
      case Step::Covered:
        if (!screen_is(on_screen, kCover)) return wait_or_give_up(now, "the other window is not shown");
        gtk_widget_destroy(cover_);
        cover_ = nullptr;
        next(Step::Uncovered, now);
        return true;
      case Step::Uncovered:
        if (screen_is(on_screen, kPage)) {
          outcome.push_back(std::string(a.name) + ": shown again");
        } else if (now - since_ < std::chrono::seconds(3)) {
          return true;
        } else {
          outcome.push_back(std::string(a.name) + ": not shown again");
        }
        if (++index_ == areas_.size()) {
          app_.quit(0);
          return false;
        }
        next(Step::PageShown, now);
        return true;
    }
    return false;
  }

  void next(Step s, Clock::time_point now) {
    step_ = s;
    since_ = now;
  }

  bool wait_or_give_up(Clock::time_point now, const char* what) {
    // Generous: the first page load of an instrumented build is slow.
    if (now - since_ < std::chrono::seconds(40)) return true;
    stuck = what;
    if (cover_) gtk_widget_destroy(cover_);
    app_.quit(3);
    return false;
  }

  App& app_;
  std::vector<Area> areas_;
  std::size_t index_ = 0;
  Step step_ = Step::PageShown;
  Clock::time_point since_ = Clock::now();
  GtkWidget* cover_ = nullptr;
};

TEST(GtkUncovered, ThePageShowsAgainWhereAnotherWindowWent) {
  if (!ql::testing::have_isolated_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  // A view of 400 × 300: a notification's place at its top right, and places below and across
  // its middle line, whose mirror images about that line are elsewhere or themselves.
  const std::vector<Area> areas{
      {"top right", 220, 10, 170, 60},
      {"bottom left", 20, 200, 150, 80},
      {"across the middle", 150, 100, 100, 100},
  };
  std::unique_ptr<Uncover> run;
  RunConfig cfg;
  cfg.app_id = "com.quillora.test.Uncovered";
  cfg.args = {"quillora"};
  cfg.setup = [&](App& app) -> ql::Result<void> {
    WindowSpec w;
    w.label = "main";
    w.title = "uncovered";
    w.url = kStillPage;
    w.width = 400;
    w.height = 300;
    w.position = std::make_pair(40, 40);
    if (auto r = app.create_window(w); !r) return r;
    run = std::make_unique<Uncover>(app, areas);
    g_timeout_add(50, &Uncover::tick, run.get());
    return {};
  };
  const int code = gtk::run(std::move(cfg));
  ASSERT_TRUE(run);
  ASSERT_EQ(run->stuck, "");
  EXPECT_EQ(code, 0);
  EXPECT_EQ(run->outcome, (std::vector<std::string>{"top right: shown again", "bottom left: shown again",
                                                     "across the middle: shown again"}));
}

#else
TEST(GtkUncovered, Skipped) { GTEST_SKIP() << "built without the GTK backend"; }
#endif

}  // namespace
