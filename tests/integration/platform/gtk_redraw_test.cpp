// A screen of the interface drawn again is painted again once or twice, not for seconds after: the
// engine redraws the whole window for every frame of anything that moves on the page, so whatever
// moves by itself after a redraw (the engine's own scrollbars fade in and out) kept the display
// server busy. The page holds the interface's own base style sheet and a scrolled region, as every
// screen of the program does, and is drawn again the way the interface does it.
// Needs an X display: run under `xvfb-run -a dbus-run-session --`.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>

#ifdef QUILLORA_HAVE_GTK_BACKEND
#include <gtk/gtk.h>

#include "src/platform/gtk/gtk_run.h"
#include "tests/integration/gtk_windows.h"
#endif
#include "tests/integration/isolated_home.h"

namespace {

#ifdef QUILLORA_HAVE_GTK_BACKEND
using namespace ql::platform;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ql::testing::view_of;

std::string read_source(const char* rel) {
  std::ifstream in(std::string(QUILLORA_SOURCE_DIR) + "/" + rel, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// A frame with a scrolled region taller than its box, drawn anew (a new element in place of the old,
// as the interface's redraw does) by `draw()`.
std::string page_url() {
  const std::string html =
      "<!doctype html><html><head><style>" + read_source("ui/css/tokens.css") + read_source("ui/css/base.css") +
      "#content{height:260px;overflow:auto} .tall{height:2400px}</style></head><body><div id='app'></div><script>"
      "function draw(){document.getElementById('app').innerHTML="
      "\"<main id='content'><div class='tall'>A screen drawn again</div></main>\";}draw();"
      "</script></body></html>";
  gchar* encoded = g_base64_encode(reinterpret_cast<const guchar*>(html.data()), html.size());
  std::string url = std::string("data:text/html;base64,") + encoded;
  g_free(encoded);
  return url;
}

// Waits for the page to be painted and then still for a second, draws it again, and counts the
// view's paints over the next four seconds.
class Redraw {
 public:
  explicit Redraw(App& app) : app_(app) {}

  static gboolean tick(gpointer self) { return static_cast<Redraw*>(self)->step() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE; }

  static gboolean on_draw(GtkWidget*, cairo_t*, gpointer self) {
    auto* r = static_cast<Redraw*>(self);
    ++r->paints_;
    r->last_paint_ = Clock::now();
    return FALSE;
  }

  int paints_after_redraw = -1;
  std::string stuck;

 private:
  bool step() {
    const auto now = Clock::now();
    if (!view_) {
      view_ = view_of("main");
      if (view_) g_signal_connect(view_, "draw", G_CALLBACK(on_draw), this);
      return view_ || give_up(now, "no view");
    }
    if (!redrawn_) {
      // Still: painted, and no paint for a second (the first load's own movement is over).
      if (paints_ == 0 || now - last_paint_ < 1s) return give_up(now, "the page never stood still");
      paints_ = 0;
      redrawn_ = true;
      since_ = now;
      app_.eval("main", "draw()");
      return true;
    }
    if (now - since_ < 4s) return true;
    paints_after_redraw = paints_;
    app_.quit(0);
    return false;
  }

  bool give_up(Clock::time_point now, const char* what) {
    // Generous: the first page load of an instrumented build is slow.
    if (now - since_ < 60s) return true;
    stuck = what;
    app_.quit(3);
    return false;
  }

  App& app_;
  GtkWidget* view_ = nullptr;
  int paints_ = 0;
  Clock::time_point last_paint_ = Clock::now();
  bool redrawn_ = false;
  Clock::time_point since_ = Clock::now();
};

TEST(GtkRedraw, AScreenDrawnAgainIsPaintedOnceNotForSecondsAfter) {
  if (!ql::testing::have_isolated_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  std::unique_ptr<Redraw> run;
  RunConfig cfg;
  cfg.app_id = "com.quillora.test.Redraw";
  cfg.args = {"quillora"};
  cfg.setup = [&](App& app) -> ql::Result<void> {
    WindowSpec w;
    w.label = "main";
    w.title = "redraw";
    w.url = page_url();
    w.width = 480;
    w.height = 320;
    w.position = std::make_pair(40, 40);
    if (auto r = app.create_window(w); !r) return r;
    run = std::make_unique<Redraw>(app);
    g_timeout_add(50, &Redraw::tick, run.get());
    return {};
  };
  const int code = gtk::run(std::move(cfg));
  ASSERT_TRUE(run);
  ASSERT_EQ(run->stuck, "");
  EXPECT_EQ(code, 0);
  // The new content's paint, and one more where the window system asks for part of it. A scrollbar
  // fading in and out paints some sixty times a second for three seconds on an idle machine.
  EXPECT_GE(run->paints_after_redraw, 1);
  EXPECT_LE(run->paints_after_redraw, 8);
}

#else
TEST(GtkRedraw, Skipped) { GTEST_SKIP() << "built without the GTK backend"; }
#endif

}  // namespace
