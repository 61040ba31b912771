#pragma once
// A watch over a rectangle of the screen, read from the X server's own pixels on a thread of its
// own with its own connection: what a person would have seen there, frame after frame, as a
// window appears. The first frame is what stood there before; every later frame is either that,
// the card (a frame with detail in it), or an empty box (a frame that changed to one plain
// colour: a window on screen before its page was drawn in it).
#include <memory>

typedef struct _GdkWindow GdkWindow;

namespace ql::e2e {

// Whether the X server shows the window: it and every window it is in (a window manager's frame)
// are mapped. A window of another GDK backend counts as shown.
bool window_viewable(GdkWindow* window);

struct ScreenVerdict {
  int frames = 0;
  int empty_frames = 0;
  long long first_empty_at = 0;     // wall-clock ms; 0 when none
  unsigned empty_colour = 0;        // 0xRRGGBB of the first empty frame
  long long first_card_at = 0;      // wall-clock ms of the first frame that showed the card; 0 when none
  long long before_card_at = 0;     // when the frame just before it was asked for: no card on screen then
};

class ScreenWatch {
 public:
  // Starts reading the rectangle now, its first frame (what stood there before) read before this
  // returns; nothing when the display cannot be opened or read.
  static std::unique_ptr<ScreenWatch> start(int x, int y, int width, int height);
  ~ScreenWatch();
  ScreenWatch(const ScreenWatch&) = delete;
  ScreenWatch& operator=(const ScreenWatch&) = delete;
  // Stops reading and says what was seen.
  ScreenVerdict stop();

 private:
  struct State;
  explicit ScreenWatch(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace ql::e2e
