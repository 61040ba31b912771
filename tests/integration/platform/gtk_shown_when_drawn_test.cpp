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
#include <webkit2/webkit2.h>

#include "src/platform/gtk/gtk_run.h"
#include "tests/integration/gtk_windows.h"
#include "tests/integration/screen_pixels.h"
#endif
#include "tests/integration/isolated_home.h"

namespace {

#ifdef QUILLORA_HAVE_GTK_BACKEND
using namespace ql::platform;
using Clock = std::chrono::steady_clock;
using ql::testing::window_of;

constexpr guint8 kPage[3] = {40, 160, 90};
constexpr int kX = 300, kY = 200, kWidth = 240, kHeight = 150;
constexpr const char* kPainted = "https://report.invalid/painted";

// A page of one colour that, two frames after its first, tells the navigation hook it has drawn
// (frames with it were produced).
std::string page(const guint8 rgb[3] = kPage) {
  return "data:text/html,<html><body style='margin:0;background:rgb(" + std::to_string(rgb[0]) + "," +
         std::to_string(rgb[1]) + "," + std::to_string(rgb[2]) +
         ")'><script>requestAnimationFrame(() => requestAnimationFrame(() => { location.href = '" + kPainted +
         "'; }));</script></body></html>";
}

// True when every pixel of the screen in the window's place has the page's colour.
bool page_on_screen() { return ql::testing::screen_is(GdkRectangle{kX, kY, kWidth, kHeight}, kPage); }

// The card's window, shown when its page has drawn; `visible` false builds it unseen, held.
WindowSpec card_spec(const char* label, bool visible, const guint8 rgb[3] = kPage) {
  WindowSpec w;
  w.label = label;
  w.title = "card";
  w.url = page(rgb);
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
// page hears that it can be seen. While it is held its page can load a sound (a card's chime): the
// engine loads no media for a page outside a real window, and a chime loaded only once the card
// is up plays late.
constexpr const char* kLater = "https://report.invalid/sound-loaded";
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
    h.stuck = !h.drawn_told ? "the page's frames" : !h.relabelled ? "the sound loaded while the card is held" : "the shown card";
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
        // Drawn; then a sound of a tenth of a second (silence, as a WAV file from an object
        // address, as a card's chime is) is loaded; once it can play, held still.
        a.eval("ahead",
               "window.webkit.messageHandlers.ql_drawn.postMessage(true);"
               "const n = 4410, b = new DataView(new ArrayBuffer(44 + 2 * n));"
               "const s = (at, t) => [...t].forEach((c, i) => b.setUint8(at + i, c.charCodeAt(0)));"
               "s(0, 'RIFF'); b.setUint32(4, 36 + 2 * n, true); s(8, 'WAVEfmt '); b.setUint32(16, 16, true);"
               "b.setUint16(20, 1, true); b.setUint16(22, 1, true); b.setUint32(24, 44100, true);"
               "b.setUint32(28, 88200, true); b.setUint16(32, 2, true); b.setUint16(34, 16, true);"
               "s(36, 'data'); b.setUint32(40, 2 * n, true);"
               "const sound = new Audio(); sound.preload = 'auto';"
               "sound.addEventListener('canplay', () => { location.href = '" +
                   std::string(kLater) + "'; }, { once: true });"
               "sound.src = URL.createObjectURL(new Blob([b.buffer], { type: 'audio/wav' }));"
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

// A card replaced by the next at the same place stays on the screen, muted, until the next is on
// the screen over it, and then goes: the place never shows what is behind the two. The next card
// is built shown when drawn, or built unseen and shown once drawn. A window retired until one
// shown at once stays until that one is up; one retired until a window that goes before it is
// shown goes with it, and one retired until no window goes at once.
constexpr guint8 kFirst[3] = {200, 60, 40};

// How long a wait for an event may last: QL_WAIT_SECONDS, 600 s unless set.
std::chrono::seconds patience() {
  const char* set = std::getenv("QL_WAIT_SECONDS");
  const long seconds = set ? std::atol(set) : 0;
  return std::chrono::seconds(seconds > 0 ? seconds : 600);
}

// The web view of a window of the program (under the picture laid over it, if any).
WebKitWebView* view_in(GtkWidget* widget) {
  if (WEBKIT_IS_WEB_VIEW(widget)) return WEBKIT_WEB_VIEW(widget);
  if (!GTK_IS_CONTAINER(widget)) return nullptr;
  WebKitWebView* found = nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(widget));
  for (GList* l = children; l && !found; l = l->next) found = view_in(GTK_WIDGET(l->data));
  g_list_free(children);
  return found;
}

struct Handover {
  bool next_held = false;
  int stage = 0;               // 0: the first card coming up; 1: the next one coming; 2: it is up
  bool retired = false;        // App::retire was called
  bool muted = false;          // the retired card's view was muted then
  std::string bad_read;        // a read of the place that showed neither card, and when
  bool gone_early = false;     // the retired card went before the next card was up
  bool gone_after = false;     // it went once the next card was up
  bool kept_for_unshown = false;  // retired until a window never shown, it stayed
  bool gone_with_it = false;      // and went when that window went
  bool kept_for_plain = false;    // retired until a plain window just shown, it stayed
  bool gone_for_missing = false;  // retired until no window, it went at once
  std::string stuck;
  App* app = nullptr;
  Clock::time_point begun = Clock::now();
};

constexpr GdkRectangle kPlace{kX, kY, kWidth, kHeight};

// Reads the place while the next card comes: either card, never what is behind; from the
// retiring on, the retired card still there. True once the next card is on the screen.
bool read_place(Handover& h) {
  if (page_on_screen()) return true;
  if (!ql::testing::screen_is_one_of(kPlace, {kFirst, kPage}) && h.bad_read.empty()) {
    h.bad_read = h.retired ? "after the retiring" : "before the retiring";
  }
  if (h.retired && !h.app->has_window("leaving")) h.gone_early = true;
  return false;
}

// The screen is read at once too: a card shown from its picture may be up by the next look.
void retire_first(Handover& h) {
  h.app->retire("leaving", "card");
  h.retired = true;
  WebKitWebView* view = window_of("leaving") ? view_in(window_of("leaving")) : nullptr;
  h.muted = view && webkit_web_view_get_is_muted(view);
  (void)read_place(h);
}

// A card window built unseen without a page: it never comes on the screen.
void build_blank(App& a, const char* label) {
  WindowSpec w = card_spec(label, false);
  w.url.clear();
  (void)a.create_window(std::move(w));
}

gboolean look_handover(gpointer data) {
  Handover& h = *static_cast<Handover*>(data);
  App& a = *h.app;
  if (h.stage == 0 && window_of("leaving") && gtk_widget_get_mapped(window_of("leaving")) &&
      ql::testing::screen_is(kPlace, kFirst)) {
    h.stage = 1;
    (void)a.create_window(card_spec("card", !h.next_held));
    // Shown when drawn: retired at once. Held: retired once shown (see the navigation hook).
    if (!h.next_held) retire_first(h);
  } else if (h.stage == 1) {
    if (read_place(h) && h.retired) h.stage = 2;
  } else if (h.stage == 2 && !a.has_window("leaving")) {
    h.gone_after = true;
    // Retired until a window that is never shown: it stays, until that window goes.
    build_blank(a, "unshown");
    a.retire("card", "unshown");
    h.kept_for_unshown = a.has_window("card");
    a.destroy("unshown");
    h.stage = 3;
  } else if (h.stage == 3 && !a.has_window("card")) {
    h.gone_with_it = true;
    // Retired until a window shown at once, without waiting for a page: it stays until that
    // window has painted on the screen.
    build_blank(a, "last");
    WindowSpec plain = card_spec("plain", true);
    plain.url.clear();
    plain.show_when_drawn = false;
    plain.position = std::make_pair(kX + kWidth + 20, kY);
    (void)a.create_window(std::move(plain));
    a.retire("last", "plain");
    h.kept_for_plain = a.has_window("last");
    h.stage = 4;
  } else if (h.stage == 4 && !a.has_window("last")) {  // gone once that window was up
    // Retired until no window: it goes at once.
    a.retire("plain", "nobody");
    h.gone_for_missing = !a.has_window("plain");
    a.quit(0);
    return G_SOURCE_REMOVE;
  }
  if (Clock::now() - h.begun > patience()) {
    static const char* const what[] = {"the first card on the screen", "the next card on the screen",
                                       "the retired card to go", "the card retired until a window that went to go",
                                       "the window retired until a plain window was up to go"};
    h.stuck = what[h.stage];
    a.quit(3);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

Handover run_handover(const char* app_id, bool next_held) {
  Handover h;
  h.next_held = next_held;
  RunConfig cfg;
  cfg.app_id = app_id;
  cfg.args = {"quillora"};
  cfg.setup = [&](App& a) -> ql::Result<void> {
    h.app = &a;
    a.on_navigation([&](const std::string& label, const NavigationRequest& r) {
      if (r.url.rfind("data:", 0) == 0) return true;
      if (r.url == kPainted && label == "card" && h.next_held) {
        // Drawn unseen; a second later (its picture long taken; a held page draws no frames) it
        // is shown, and the first card retired until it is up.
        a.eval(label, "window.webkit.messageHandlers.ql_drawn.postMessage(true);"
                      "setTimeout(() => { location.href = '" + std::string(kLater) + "'; }, 1000);");
      } else if (r.url == kPainted) {
        a.eval(label, "window.webkit.messageHandlers.ql_drawn.postMessage(true);");
      } else if (r.url == kLater && label == "card" && !h.retired) {
        a.show("card");
        retire_first(h);
      }
      return false;
    });
    if (auto r = a.create_window(card_spec("leaving", true, kFirst)); !r) return r;
    g_timeout_add(10, look_handover, &h);
    return {};
  };
  (void)gtk::run(std::move(cfg));
  return h;
}

TEST(GtkShownWhenDrawn, ARetiredCardStaysOnTheScreenUntilTheNextIsUpThenGoes) {
  if (!ql::testing::have_isolated_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  const struct {
    const char* app_id;
    bool next_held;
  } cases[] = {{"com.quillora.test.RetiredUntilDrawn", false}, {"com.quillora.test.RetiredUntilHeldShown", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.next_held ? "the next card built unseen, then shown" : "the next card shown when drawn");
    const Handover h = run_handover(c.app_id, c.next_held);
    ASSERT_EQ(h.stuck, "") << "waited in vain for " << h.stuck;
    EXPECT_TRUE(h.muted) << "the retired card's sound went on";
    EXPECT_EQ(h.bad_read, "") << "the place showed neither card";
    EXPECT_FALSE(h.gone_early) << "the retired card went before the next was on the screen";
    EXPECT_TRUE(h.gone_after);
    EXPECT_TRUE(h.kept_for_unshown) << "retired until a window not shown, it went at once";
    EXPECT_TRUE(h.gone_with_it);
    EXPECT_TRUE(h.kept_for_plain) << "retired until a window not yet painted, it went at once";
    EXPECT_TRUE(h.gone_for_missing) << "retired until no window, it stayed";
  }
}

// A still page with a band along its bottom edge, in a window of fixed size as a ring card's: from
// the window's first frame on the screen, the screen shows the page as it stands, to the pixel
// (the picture laid over it meanwhile is the page at the window's own size, and the window does not
// grow), and the page is still there after the picture has gone, though it never draws again by
// itself.
constexpr guint8 kBand[3] = {230, 200, 30};
constexpr int kBandHeight = 10;

std::string banded_page() {
  return "data:text/html,<html><body style='margin:0;height:100vh;background:rgb(40,160,90)'>"
         "<div style='position:fixed;left:0;right:0;bottom:0;height:" + std::to_string(kBandHeight) +
         "px;background:rgb(230,200,30)'></div><script>requestAnimationFrame(() => requestAnimationFrame(() => {"
         " location.href = '" + std::string(kPainted) + "'; }));</script></body></html>";
}

// Whether two reads of the same rectangle agree, within two steps a channel.
bool same_pixels(GdkPixbuf* a, GdkPixbuf* b) {
  const int n = gdk_pixbuf_get_n_channels(a), stride = gdk_pixbuf_get_rowstride(a);
  const guint8* pa = gdk_pixbuf_read_pixels(a);
  const guint8* pb = gdk_pixbuf_read_pixels(b);
  for (int y = 0; y < gdk_pixbuf_get_height(a); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(a) * n; ++x) {
      if (std::abs(pa[y * stride + x] - pb[y * stride + x]) > 2) return false;
    }
  }
  return true;
}

struct Exact {
  GdkPixbuf* behind = nullptr;  // the window's place and the row under it, before the window
  bool told = false;
  Clock::time_point first_change{};
  int looks = 0;
  std::string bad;  // the first read that was neither what stood there before nor the page
  App* app = nullptr;
  Clock::time_point begun = Clock::now();
};

std::string page_as_it_stands_or_why() {
  if (!ql::testing::screen_is(GdkRectangle{kX, kY, kWidth, kHeight - kBandHeight}, kPage)) return "the page above its band";
  if (!ql::testing::screen_is(GdkRectangle{kX, kY + kHeight - kBandHeight, kWidth, kBandHeight}, kBand)) {
    return "the band along the window's bottom edge";
  }
  if (ql::testing::screen_is(GdkRectangle{kX, kY + kHeight, kWidth, 1}, kBand)) return "a window one pixel taller";
  return "";
}

gboolean look_exact(gpointer data) {
  Exact& e = *static_cast<Exact*>(data);
  GdkPixbuf* now = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), kX, kY, kWidth, kHeight + 1);
  const bool unchanged = now && same_pixels(now, e.behind);
  if (now) g_object_unref(now);
  if (e.first_change == Clock::time_point{} && !unchanged) e.first_change = Clock::now();
  if (e.first_change != Clock::time_point{}) {
    ++e.looks;
    const std::string why = page_as_it_stands_or_why();
    if (!why.empty() && e.bad.empty()) e.bad = "look " + std::to_string(e.looks) + " after the window came: not " + why;
    // The picture goes a few frames after the window is on the screen; the page must outlast it.
    if (Clock::now() - e.first_change > std::chrono::seconds(3)) {
      e.app->quit(0);
      return G_SOURCE_REMOVE;
    }
  } else if (Clock::now() - e.begun > std::chrono::seconds(90)) {
    e.bad = e.told ? "the window on the screen" : "the page's frames";
    e.app->quit(3);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

TEST(GtkShownWhenDrawn, TheWindowComesUpWithItsPageToThePixelAndKeepsIt) {
  if (!ql::testing::have_isolated_display()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
  Exact exact;
  RunConfig cfg;
  cfg.app_id = "com.quillora.test.ShownExact";
  cfg.args = {"quillora"};
  cfg.setup = [&](App& a) -> ql::Result<void> {
    exact.app = &a;
    exact.behind = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), kX, kY, kWidth, kHeight + 1);
    a.on_navigation([&](const std::string&, const NavigationRequest& r) {
      if (r.url != kPainted) return r.url.rfind("data:", 0) == 0;
      if (!std::exchange(exact.told, true)) a.eval("card", "window.webkit.messageHandlers.ql_drawn.postMessage(true);");
      return false;
    });
    WindowSpec w = card_spec("card", true);
    w.url = banded_page();
    w.resizable = false;
    if (auto r = a.create_window(std::move(w)); !r) return r;
    g_timeout_add(5, look_exact, &exact);
    return {};
  };
  (void)gtk::run(std::move(cfg));
  if (exact.behind) g_object_unref(exact.behind);
  EXPECT_EQ(exact.bad, "");
  EXPECT_GT(exact.looks, 0) << "the window never came on the screen";
}

#else
TEST(GtkShownWhenDrawn, Skipped) { GTEST_SKIP() << "built without the GTK backend"; }
#endif

}  // namespace
