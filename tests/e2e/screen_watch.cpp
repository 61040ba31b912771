#include "tests/e2e/screen_watch.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

// Last: Xlib defines short macro names (None, Status, Success) that other headers use.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace ql::e2e {
namespace {

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

using Frame = std::vector<std::uint32_t>;

// A frame that differs from what stood there before in at least this share of its pixels has
// something new on screen; when nearly all of those pixels are one colour, it is an empty box
// (a window's plain background), not a card, which has text and buttons.
constexpr double kNewShare = 0.02;
constexpr double kPlainShare = 0.995;

enum class Seen { Before, Empty, Card };

Seen judge(const Frame& before, const Frame& frame, unsigned* plain) {
  std::unordered_map<std::uint32_t, std::size_t> colours;
  std::size_t changed = 0;
  for (std::size_t i = 0; i < frame.size(); ++i) {
    if (frame[i] == before[i]) continue;
    ++changed;
    ++colours[frame[i]];
  }
  if (changed < kNewShare * static_cast<double>(frame.size())) return Seen::Before;
  std::pair<std::uint32_t, std::size_t> most{0, 0};
  for (const auto& c : colours) {
    if (c.second > most.second) most = c;
  }
  if (most.second >= kPlainShare * static_cast<double>(changed)) {
    *plain = most.first & 0xffffffu;
    return Seen::Empty;
  }
  return Seen::Card;
}

}  // namespace

struct ScreenWatch::State {
  Display* display = nullptr;
  int x = 0, y = 0, width = 0, height = 0;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  ScreenVerdict verdict;
  std::thread reader;
  Frame before;  // what stood there when the watch began
  long long before_asked = 0;

  bool read(Frame& out) {
    XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return false;
    out.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
      for (int col = 0; col < width; ++col) {
        out[static_cast<std::size_t>(row) * static_cast<std::size_t>(width) + static_cast<std::size_t>(col)] =
            static_cast<std::uint32_t>(XGetPixel(image, col, row));
      }
    }
    XDestroyImage(image);
    return true;
  }

  void run() {
    // A frame was taken from the screen between the moment it was asked for and the moment it
    // came back; on a busy machine that can be a long while. A frame without the card proves the
    // card absent only from the moment it was asked for, one with the card present by the moment
    // it came.
    long long last_asked = before_asked;
    Frame frame;
    while (!stopping.load()) {
      const long long asked = now_ms();
      if (!read(frame)) break;
      const long long at = now_ms();
      unsigned plain = 0;
      const Seen seen = judge(before, frame, &plain);
      std::lock_guard lock(mu);
      ++verdict.frames;
      if (seen == Seen::Empty) {
        if (verdict.empty_frames++ == 0) {
          verdict.first_empty_at = at;
          verdict.empty_colour = plain;
        }
      } else if (seen == Seen::Card && verdict.first_card_at == 0) {
        verdict.first_card_at = at;
        verdict.before_card_at = last_asked;
      }
      last_asked = asked;
    }
  }
};

std::unique_ptr<ScreenWatch> ScreenWatch::start(int x, int y, int width, int height) {
  auto state = std::make_unique<State>();
  state->display = XOpenDisplay(nullptr);
  if (!state->display || width <= 0 || height <= 0) {
    if (state->display) XCloseDisplay(state->display);
    return nullptr;
  }
  state->x = x;
  state->y = y;
  state->width = width;
  state->height = height;
  // The first frame is read before this returns: what stood there when the watch was started.
  state->before_asked = now_ms();
  if (!state->read(state->before)) {
    XCloseDisplay(state->display);
    return nullptr;
  }
  State* raw = state.get();
  state->reader = std::thread([raw] { raw->run(); });
  return std::unique_ptr<ScreenWatch>(new ScreenWatch(std::move(state)));
}

ScreenWatch::ScreenWatch(std::unique_ptr<State> state) : state_(std::move(state)) {}

ScreenWatch::~ScreenWatch() { (void)stop(); }

ScreenVerdict ScreenWatch::stop() {
  state_->stopping.store(true);
  if (state_->reader.joinable()) state_->reader.join();
  if (state_->display) XCloseDisplay(std::exchange(state_->display, nullptr));
  std::lock_guard lock(state_->mu);
  return state_->verdict;
}

bool window_viewable(GdkWindow* window) {
  if (!GDK_IS_X11_WINDOW(window)) return true;
  GdkDisplay* display = gdk_window_get_display(window);
  XWindowAttributes attributes{};
  gdk_x11_display_error_trap_push(display);
  const Status got = XGetWindowAttributes(GDK_WINDOW_XDISPLAY(window), GDK_WINDOW_XID(window), &attributes);
  gdk_x11_display_error_trap_pop_ignored(display);
  return got && attributes.map_state == IsViewable;
}

}  // namespace ql::e2e
