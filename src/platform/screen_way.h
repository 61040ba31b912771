#pragma once
// Where a window stands on its way to the screen, as one state, and every move between its
// stages, each named after the event that makes it. The GTK backend carries out what a move asks
// (gtk_screen_way.cpp). The ring's timing reads from here: a card's page hears it is shown (its
// sound may start) on the frame that makes it Seen, and the picture a card was shown under goes
// after the frame painted once the page has drawn again in its window (View::CoverGoes).
#include <cstdint>

namespace ql::platform {

class ScreenWay {
 public:
  enum class Stage : std::uint8_t {
    Unseen,        // built unseen: its page draws in a window that never reaches the screen
    Held,          // built unseen and kept off the screen until App::show, its page not yet pictured
    Hidden,        // in its own window, which is not shown (a card built ahead waits here, pictured)
    Shown,         // shown: none of it is on the screen yet (a window manager maps its frame later)
    Mapped,        // part of it is on the screen: the frame painted next shows it
    Seen,          // painted on the screen since it was last shown
  };
  // The view in its window, and the picture of the page over it until the page has drawn there.
  // The view's frames do not survive its move into the window, and a frame drawn at the size it
  // had would not be drawn again: so it goes in one pixel short, and gets its full height once the
  // window is on the screen, which makes the page lay out and draw there.
  enum class View : std::uint8_t {
    Whole,           // at its window's full height, nothing over it
    Short,           // one pixel short of its window, until the window is on the screen
    ShortCovered,    // short, under the picture of what the page drew unseen
    CoveredAskDue,   // full height under the picture: the page is asked after the next painted frame
    CoveredAsked,    // asked: the page says when it has drawn a frame at that height
    ShortCoverGoes,  // the page has drawn while the view was short: the picture goes after its next paint
    CoverGoes,       // the page has drawn in its window: the picture goes after the view's next paint
  };

  // A plain window: in its own window from the start, hidden until shown.
  ScreenWay() = default;
  // A window that waits for its page's drawing (WindowSpec::show_when_drawn): unseen, or held off
  // the screen when it is not to be visible yet. Every showing of it is told to its page.
  static ScreenWay built_unseen(bool visible);

  Stage stage() const { return stage_; }
  View view() const { return view_; }
  // The view still lies in the window that never reaches the screen.
  bool unseen() const;
  // Kept off the screen until App::show, however long its page takes.
  bool held() const;
  // The view is one pixel short of its window.
  bool view_short() const;
  // The page has drawn in its window: the view's next paint is its own frame.
  bool cover_goes() const;
  // The page hears when its window is seen (ring.js waits for that).
  bool tells_page_when_seen() const { return tells_page_; }

  // ---- events

  // The page says it has drawn. Unseen: its picture is taken. Under its picture: the picture can go.
  enum class Drawn : std::uint8_t { Nothing, TakePicture, CoverGoes };
  Drawn page_drawn();
  // The picture of the page came (or could not be taken: the window is shown all the same). The
  // view moves into its window under it: shown, or, held, not shown (the engine starts no media
  // for a page outside a real window, so a held card would load its chime only once up).
  enum class Pictured : std::uint8_t { Nothing, MoveIn, MoveInUnshown };
  Pictured picture_came();
  // The wait for a page that never says it has drawn ran out: true when the view moves in.
  bool wait_ran_out() const { return unseen(); }
  // The view went into its own window, under the page's picture when `covered`; `shown`: the
  // window was shown with it.
  void moved_in(bool shown, bool covered);
  // App::show. Held: shown once drawn, or after a while; unseen: shown once drawn already; in its
  // window (a card built ahead, under its picture): shown at once.
  enum class ShowAsked : std::uint8_t { Nothing, WaitForPage, Show };
  ShowAsked show_asked();
  // A window that was not shown is shown; App::hide hides it (after moving an unseen view in).
  void shown();
  void hidden();
  // The window system says part of the window is on the screen. True when it was waited for: the
  // view then gets its full height, and the frame painted next shows the window.
  bool mapped();
  // The view is given its full height: once its window is on the screen, or as its picture goes.
  enum class Grown : std::uint8_t { Already, Grown, GrownAskAfterPaint };
  Grown full_height();
  // A frame of the window was painted: what it brings.
  struct Painted {
    bool cover_goes = false;  // the page's own frame is in the window: the picture can go
    bool ask_page = false;    // the view has its full height: the page is asked to say it drew there
    bool seen = false;        // the first frame since the window was on the screen
  };
  Painted frame_painted();
  // The picture over the view went (its page's frame is in, or the wait for it ran out).
  void cover_gone();

 private:
  Stage stage_ = Stage::Hidden;
  View view_ = View::Whole;
  bool tells_page_ = false;
};

}  // namespace ql::platform
