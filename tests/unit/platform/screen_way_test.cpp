// A window's way onto the screen, played as the GTK backend plays it: what the window does at
// each event. The ring's faults were each a step out of this order: a card's page told it was
// shown (and ringing) before its window was on the screen, the picture over a card taken away
// before the page had drawn in the window (an empty box), a card built ahead shown too soon.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "src/platform/screen_way.h"

namespace ql::platform {
namespace {

using Stage = ScreenWay::Stage;
using View = ScreenWay::View;

// Asks for the full height and returns the suffix for the trace. An empty suffix means the view
// already had it, as when a card is mapped after its cover wait ran out: the growing was done
// then, and the map event gives only "mapped".
std::string grow(ScreenWay& way) {
  switch (way.full_height()) {
    case ScreenWay::Grown::Already:
      return "";
    case ScreenWay::Grown::Grown:
      return "+grown";
    case ScreenWay::Grown::GrownAskAfterPaint:
      return "+grown-ask-next";
  }
  return "?";
}

// Each event, and what the window does at it (as gtk_screen_way.cpp does it), "-" for nothing.
std::string play(ScreenWay& way, const std::vector<std::string_view>& events) {
  std::string trace;
  for (std::string_view event : events) {
    std::string did = "-";
    if (event == "drawn") {
      // The page's word has two uses: the first asks for a picture, a later one lets the cover go.
      // Other answers leave "-", as when a page speaks after the wait has already moved it in.
      const auto drawn = way.page_drawn();
      if (drawn == ScreenWay::Drawn::TakePicture) did = "picture";
      if (drawn == ScreenWay::Drawn::CoverGoes) did = "redraw";
    } else if (event == "picture") {
      const auto pictured = way.picture_came();
      if (pictured == ScreenWay::Pictured::MoveIn) {
        // The first argument says whether the window is shown with the move, the second whether
        // the picture covers the view. The wait below passes true and false, since it has no
        // picture to put over the page.
        way.moved_in(true, true);
        did = "in-covered";
      }
      if (pictured == ScreenWay::Pictured::MoveInUnshown) {
        way.moved_in(false, true);
        did = "in-covered-unshown";
      }
    } else if (event == "wait") {
      // Only a true answer moves the page in, and the state is told of the move straight after.
      if (way.wait_ran_out()) {
        way.moved_in(true, false);
        did = "in";
      }
    } else if (event == "show") {
      switch (way.show_asked()) {
        case ScreenWay::ShowAsked::WaitForPage:
          did = "wait";
          break;
        case ScreenWay::ShowAsked::Nothing:
          break;
        case ScreenWay::ShowAsked::Show:
          // shown() is reported only from the Hidden stage, while the trace says "shown" for each
          // Show answer.
          if (way.stage() == Stage::Hidden) way.shown();
          did = "shown";
          break;
      }
    } else if (event == "hide") {
      // A card not yet in its window is moved in first, neither shown nor covered, and only then
      // hidden. A later show then finds an ordinary window, and mapping it gives "+grown" without
      // a question to the page.
      if (way.unseen()) way.moved_in(false, false);
      way.hidden();
      did = "hidden";
    } else if (event == "map") {
      // A map event for a window that was not shown gives false, so the view is not grown and the
      // trace keeps "-".
      if (way.mapped()) did = "mapped" + grow(way);
    } else if (event == "paint") {
      // One frame can carry several results, written in a fixed order: the cover goes, the page is
      // asked, the window is seen. An example is "uncovered+seen".
      const ScreenWay::Painted painted = way.frame_painted();
      std::string out;
      if (painted.cover_goes) {
        out += "uncovered" + grow(way);
        // The view is grown before cover_gone is called, so the height changes while the state
        // still counts the view as covered. The cover-wait event keeps the same order.
        way.cover_gone();
      }
      if (painted.ask_page) out += out.empty() ? "ask" : "+ask";
      if (painted.seen) out += out.empty() ? "seen" : "+seen";
      if (!out.empty()) did = out;
    } else if (event == "cover-wait") {
      did = "uncovered" + grow(way);
      way.cover_gone();
    } else {
      // A misspelt event in a table ends up in the trace and fails the comparison.
      did = "unknown event";
    }
    // Each event adds exactly one word, so the words of a trace line up with the events of its
    // case.
    trace += (trace.empty() ? "" : " ") + did;
  }
  return trace;
}

TEST(ScreenWay, ACardIsSeenAndUncoveredOnlyInItsOrder) {
  struct Case {
    const char* label;
    bool when_drawn;
    bool visible;
    std::vector<std::string_view> events;
    const char* trace;
    Stage stage;
    View view;
  };
  // In the first case the paint before the map gives "-", because a frame drawn off the screen
  // does not count as seen. In the second the map grows the view, the next paint asks the page and
  // is seen, another paint changes nothing, the page's answer gives "redraw", and only the paint
  // after that uncovers it.
  const Case cases[] = {
      {"a card is seen on the first frame painted once its window is on the screen, not on mapping",
       true, true, {"drawn", "picture", "paint", "map", "paint"},
       "picture in-covered - mapped+grown-ask-next ask+seen", Stage::Seen, View::CoveredAsked},
      {"its picture goes after the page has drawn at its full height, and a frame followed",
       true, true, {"drawn", "picture", "map", "paint", "paint", "drawn", "paint"},
       "picture in-covered mapped+grown-ask-next ask+seen - redraw uncovered", Stage::Seen, View::Whole},
      {"a page that says it drew while its view is still short: no asking, the picture goes",
       true, true, {"drawn", "picture", "drawn", "map", "paint"},
       "picture in-covered redraw mapped+grown uncovered+seen", Stage::Seen, View::Whole},
      {"a card built ahead waits in its window under its picture, unshown, and goes up from it at once",
       true, false, {"drawn", "picture", "map", "paint", "show", "map", "paint"},
       "picture in-covered-unshown - - shown mapped+grown-ask-next ask+seen", Stage::Seen, View::CoveredAsked},
      {"a card shown before its page drew goes up once it has drawn",
       true, false, {"show", "drawn", "picture", "map", "paint"},
       "wait picture in-covered mapped+grown-ask-next ask+seen", Stage::Seen, View::CoveredAsked},
      {"a page that never says it drew is shown when the wait runs out, without a picture",
       true, true, {"wait", "drawn", "map", "paint"}, "in - mapped+grown seen", Stage::Seen, View::Whole},
      {"the wait for the page's word runs out before the window is on the screen",
       true, true, {"drawn", "picture", "cover-wait", "map", "paint"},
       "picture in-covered uncovered+grown-ask-next mapped seen", Stage::Seen, View::Whole},
      {"a window hidden and shown again is seen again only once it is back on the screen",
       false, false, {"show", "map", "paint", "hide", "show", "paint", "map", "paint"},
       "shown mapped seen hidden shown - mapped seen", Stage::Seen, View::Whole},
      {"a card hidden while unseen goes into its window without being shown",
       true, true, {"hide", "map", "paint", "show", "map", "paint"},
       "hidden - - shown mapped+grown seen", Stage::Seen, View::Whole},
  };
  for (const auto& c : cases) {
    // The visible flag matters only for a card built unseen. A default ScreenWay starts with the
    // whole view in its window and needs no page word.
    ScreenWay way = c.when_drawn ? ScreenWay::built_unseen(c.visible) : ScreenWay();
    // play() changes the object, so the final stage and view are read after it. They catch a wrong
    // end state that leaves the same trace.
    EXPECT_EQ(play(way, c.events), c.trace) << c.label;
    EXPECT_EQ(way.stage(), c.stage) << c.label;
    EXPECT_EQ(way.view(), c.view) << c.label;
  }
}

}  // namespace
}  // namespace ql::platform
