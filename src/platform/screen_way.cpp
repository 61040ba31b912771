/*
 * Tracks how a window gets onto the screen without showing an unfinished page, and tells the
 * caller what to do next. Two states move side by side: stage_ follows the window from unseen to
 * seen, view_ follows the view's height and the picture covering it. A visible window typically
 * goes through picture_came, moved_in, mapped, full_height, frame_painted, page_drawn and
 * cover_gone. The class only answers and changes state; the caller carries out each step and must
 * report it back.
 */
#include "src/platform/screen_way.h"

namespace ql::platform {

ScreenWay ScreenWay::built_unseen(bool visible) {
  ScreenWay way;
  way.stage_ = visible ? Stage::Unseen : Stage::Held;
  way.tells_page_ = true;
  return way;
}

bool ScreenWay::unseen() const { return stage_ == Stage::Unseen || stage_ == Stage::Held; }

bool ScreenWay::held() const { return stage_ == Stage::Held; }

bool ScreenWay::view_short() const {
  return view_ == View::Short || view_ == View::ShortCovered || view_ == View::ShortCoverGoes;
}

bool ScreenWay::cover_goes() const { return view_ == View::ShortCoverGoes || view_ == View::CoverGoes; }

ScreenWay::Drawn ScreenWay::page_drawn() {
  // Before the move the page's drawing only calls for a picture, and view_ stays untouched.
  if (unseen()) return Drawn::TakePicture;
  switch (view_) {
    case View::ShortCovered:
      view_ = View::ShortCoverGoes;
      return Drawn::CoverGoes;
    case View::CoveredAskDue:
    case View::CoveredAsked:
      view_ = View::CoverGoes;
      return Drawn::CoverGoes;
    default:
      // Nothing over the view, or going already.
      return Drawn::Nothing;
  }
}

ScreenWay::Pictured ScreenWay::picture_came() {
  // The stage does not change here; moved_in does that once the caller has finished the move.
  if (stage_ == Stage::Held) return Pictured::MoveInUnshown;
  return stage_ == Stage::Unseen ? Pictured::MoveIn : Pictured::Nothing;
}

void ScreenWay::moved_in(bool shown, bool covered) {
  stage_ = shown ? Stage::Shown : Stage::Hidden;
  view_ = covered ? View::ShortCovered : View::Short;
}

ScreenWay::ShowAsked ScreenWay::show_asked() {
  switch (stage_) {
    case Stage::Held:
      // A held window is not shown at once: as Unseen, it gets MoveIn instead of MoveInUnshown
      // when its picture comes.
      stage_ = Stage::Unseen;
      return ShowAsked::WaitForPage;
    case Stage::Unseen:
      return ShowAsked::Nothing;
    default:
      return ShowAsked::Show;
  }
}

void ScreenWay::shown() { stage_ = Stage::Shown; }

void ScreenWay::hidden() { stage_ = Stage::Hidden; }

bool ScreenWay::mapped() {
  // Only the first mapping after shown() counts; a repeated one returns false.
  if (stage_ != Stage::Shown) return false;
  stage_ = Stage::Mapped;
  return true;
}

ScreenWay::Grown ScreenWay::full_height() {
  switch (view_) {
    case View::Short:
      view_ = View::Whole;
      return Grown::Grown;
    case View::ShortCovered:
      // Asked only after the frame that gave the view its height: the engine hears of the new
      // size then, and a frame at the old one must not count.
      view_ = View::CoveredAskDue;
      return Grown::GrownAskAfterPaint;
    case View::ShortCoverGoes:
      // The page drew before the view grew, so the cover is already going and no ask is needed.
      view_ = View::CoverGoes;
      return Grown::Grown;
    default:
      return Grown::Already;
  }
}

ScreenWay::Painted ScreenWay::frame_painted() {
  Painted painted;
  // The picture goes through cover_gone, after the view has its full height.
  painted.cover_goes = cover_goes();
  if (view_ == View::CoveredAskDue) {
    // Moving on at once makes the ask happen for one frame only.
    view_ = View::CoveredAsked;
    painted.ask_page = true;
  }
  if (stage_ == Stage::Mapped) {
    // Reported once per showing, as later frames find the stage at Seen.
    stage_ = Stage::Seen;
    painted.seen = true;
  }
  return painted;
}

void ScreenWay::cover_gone() { view_ = View::Whole; }

}  // namespace ql::platform
