#pragma once
// The two windows that ring: "ring", a small card kept above everything in the bottom-right
// corner of the primary screen (class starting, academy call, urgent alert), and "emergency",
// a full-screen announcement. Both show ring.html; the payload they show is kept in the state
// so the page can ask for it again and the user's answer can act on it.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/ring/ring_payload.h"
#include "src/platform/app.h"
#include "src/platform/types.h"
#include "src/state/app_state.h"
#include "src/state/settings.h"

namespace ql::shell {

inline constexpr std::string_view kRingWindowLabel = "ring";
inline constexpr std::string_view kEmergencyWindowLabel = "emergency";
// The class card built ahead of its ring, unseen, until the ring makes it the "ring" card.
inline constexpr std::string_view kRingAheadLabel = "ring-ahead";
// The card a ring replaced: silent and answering nothing, it keeps its place until the new
// card stands over it.
inline constexpr std::string_view kRingLeavingLabel = "ring-leaving";
inline constexpr std::string_view kRingPageUrl = "ql-app://localhost/ring.html";
inline constexpr std::string_view kBusyWithCall = "busy with a call";
inline constexpr int kRingWindowWidth = 440;
// Announcements must be heard whatever the ring volume is set to.
inline constexpr int kEmergencyVolume = 100;

// Logical height of the "ring" card for a payload type: "alert" 250, "admin_call" 318, else 286.
int ring_window_height(std::string_view type);
// Window titles, from the interface's text table in the reader's language: "Quillora alert"
// for "alert", "Incoming call" for "admin_call", else "Class is starting"; and the announcement's.
std::string ring_window_title(std::string_view type, std::string_view lang);
std::string emergency_window_title(std::string_view lang);

// How the ring page is to look and how loud it rings.
struct RingPrefs {
  std::string lang;
  std::string theme;
  std::string style;
  std::string soft_palette;
  int volume = 0;
  // The academy is out of reach: a class cannot be joined from the card (as from home).
  bool offline = false;
  friend bool operator==(const RingPrefs&, const RingPrefs&) = default;
};
RingPrefs ring_prefs(const state::Settings& settings, int volume);
// Compact, keys in ascending order: lang, offline, softPalette, style, theme, volume.
std::string ring_prefs_json(const RingPrefs& prefs);
// The document-start script that hands both objects to the page as globals.
std::string ring_init_script(std::string_view payload_json, std::string_view prefs_json);
// The chime a card of this payload plays, picked as the ring page picks it; nullopt for a silent
// card or a name that is not a plain one.
std::optional<std::string> ring_chime_name(const ring::RingPayload& p);
// The second document-start script of a ringing card: its chime's bytes and ring-chime.js, which
// starts loading them into a media element before the page's own scripts arrive. Empty for a
// silent card or a chime the build does not have.
std::string ring_chime_script(const ring::RingPayload& p);

// A real number as a 32-bit integer: truncated toward zero, saturated at the limits, NaN → 0.
std::int32_t truncate_to_i32(double value);

struct PixelPoint {
  std::int32_t x = 0;
  std::int32_t y = 0;
  friend bool operator==(const PixelPoint&, const PixelPoint&) = default;
};
struct PhysicalArea {
  std::int32_t x = 0;
  std::int32_t y = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
};
// Top-left corner, in physical pixels, that leaves a 16-logical-pixel margin between a card of
// the given logical height and the right and bottom edges of the work area.
PixelPoint ring_corner_physical(const PhysicalArea& work_area, double scale, int height);
// The same for a work area in logical pixels (as the platform reports it), as a logical position
// for App::move. Nothing when the scale is not a positive finite number.
std::optional<PixelPoint> ring_corner_logical(const platform::MonitorInfo& monitor, int height);

// Openers and close. Any thread: the work runs as one job on the main thread, so two openers
// never interleave their destroy and create of the same window. Nothing on success, else the
// reason (state::kRingWaits, "busy with a call", the normaliser's text, or the framework's text
// when the window cannot be built; the payload then stays stored).
// Real class rings and urgent alerts are never lost to another card: one that comes while a
// call, another real class ring or an alert (an alert: while a call or another alert) has the
// card waits at the end of `waiting_rings`; one whose card a call, an urgent alert, a test
// ring or an announcement takes is set aside at its front. Either way the line keeps the card's
// rule: every urgent alert waits before every class. The same ring again takes its own card (or
// its own place in the line). A test ring over a call is refused "busy with a call".
std::optional<std::string> open_ring_window(platform::App& app, state::AppState& state, ring::RingPayload payload);
std::optional<std::string> open_emergency_window(platform::App& app, state::AppState& state,
                                                 ring::RingPayload payload);
// A class card may ring soon (true) or that is over (false). Meanwhile a spare page process is
// kept ready for the next ring or emergency window, which takes it for itself, so its card is
// painted at the moment rather than after a new web process has started; the rest of the day the
// idle program pays nothing for it. Any thread.
void prepare_ring_window(platform::App& app, bool soon);
// The class ring that comes next: its card is built and drawn now, off the screen, and when that
// ring comes with the same card (same payload, settings, place) it is only put up; a ring that
// differs is built afresh as ever. nullopt (or another ring) lets the card built ahead go. A
// class waiting in line for the card goes before the one named here: its card is the one kept
// ready while it waits. Any thread.
void prepare_ring_card(platform::App& app, state::AppState& state, std::optional<ring::RingPayload> payload);
// The card built ahead can no longer be shown (its page process ended): it goes, and its ring
// builds its card afresh. Main thread.
void drop_ring_card_ahead(platform::App& app);

// The windows built again for what they hold (main thread): the "ring" card for `p` (a new
// window generation; the card before stays, silent, until the new one is on the screen), the
// announcement for `p`. A card whose page process ended is shown again
// this way. Nothing, or the framework's text when the window cannot be built.
std::optional<std::string> build_ring_card(platform::App& app, state::AppState& state, const ring::RingPayload& p);
std::optional<std::string> build_emergency(platform::App& app, state::AppState& state, const ring::RingPayload& p);

// Told on the main thread of every card the openers build, built or not: the window's label, its
// generation (0 for the announcement) and the payload. Only the openers tell it, never the
// builders above. The shell's watch over the ends of rings; one at a time, none by default.
using RingCardShown =
    std::function<void(std::string_view label, std::uint64_t generation, const ring::RingPayload& payload)>;
void set_ring_card_watch(RingCardShown watch);

// Destroys the "ring" window, if any, and forgets the current ring either way.
void close_ring_window(platform::App& app, state::AppState& state);

// Changes every time open_ring_window builds a "ring" window (main thread). A delayed close
// remembers the value of the window it answered and leaves a newer window alone.
std::uint64_t ring_window_generation();

}  // namespace ql::shell
