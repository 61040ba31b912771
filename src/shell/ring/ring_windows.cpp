#include "src/shell/ring/ring_windows.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/crypto/base64.h"
#include "core/json/writer.h"
#include "core/ring/ring_json.h"
#include "src/shell/config/assets.h"
#include "src/shell/navigation/capture_protection.h"
#include "src/state/shell_services.h"
#include "src/state/snapshot.h"
#include "src/state/ui_texts.h"

namespace ql::shell {
namespace {

// What App::create_window says when it cannot reach the loop; used when the whole job cannot.
constexpr std::string_view kLoopGone = "the event loop is not running";
constexpr int kCornerMargin = 16;

// Written on the main thread only; read from anywhere.
std::atomic<std::uint64_t> g_ring_generation{0};

// Told of every card and announcement built; main thread only.
RingCardShown g_card_shown;

// A card's window as its ring builds it, and whether it is kept out of screen captures.
struct CardRecipe {
  platform::WindowSpec desc;
  bool protect = false;
  friend bool operator==(const CardRecipe&, const CardRecipe&) = default;
};

// The card built ahead (kRingAheadLabel) and the ring it was built for; main thread only.
struct CardAhead {
  ring::RingPayload payload;
  CardRecipe recipe;
};
std::optional<CardAhead> g_ahead;

// The card built ahead draws whole and still, and waits; 'ql-go' puts it to work once it is up.
constexpr std::string_view kHoldScript = "window.__QL_RING_HELD__ = true;";
constexpr std::string_view kGoScript = "window.__qlGo = true; window.dispatchEvent(new Event('ql-go'));";

void tell_card_shown(std::string_view label, std::uint64_t generation, const ring::RingPayload& p) {
  if (!g_card_shown) return;
  try {
    g_card_shown(label, generation, p);
  } catch (...) {
    // The watch's failure must not undo the card.
  }
}

std::int32_t saturate_i32(std::int64_t v) {
  if (v > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (v < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

platform::WindowSpec page_window(std::string_view label, std::string title, std::string init_script) {
  platform::WindowSpec w;
  w.label = std::string(label);
  w.url = std::string(kRingPageUrl);
  w.title = std::move(title);
  w.decorations = false;
  w.always_on_top = true;
  w.skip_taskbar = false;
  w.warm_start = true;
  w.show_when_drawn = true;  // no empty box on screen before the card
  w.init_scripts.push_back(platform::InitScript{std::move(init_script), true});
  return w;
}

platform::WindowSpec ring_window_desc(const ring::RingPayload& p, std::string_view lang, std::string init_script,
                                      const std::optional<PixelPoint>& corner) {
  platform::WindowSpec w = page_window(kRingWindowLabel, ring_window_title(p.type, lang), std::move(init_script));
  w.width = kRingWindowWidth;
  w.height = ring_window_height(p.type);
  // Mapped where it belongs from the start: a window shown elsewhere and moved afterwards
  // flashes a window-sized blank rectangle at its first place.
  if (corner) {
    w.position = std::pair{corner->x, corner->y};
  } else {
    w.center = true;
  }
  w.resizable = false;
  w.minimizable = false;
  w.maximizable = false;
  w.transparent = true;  // the page's card is the whole visible window
  w.focus_on_show = false;  // a ring must not steal the keyboard from what the user is typing
  w.visible_on_all_workspaces = true;
  return w;
}

platform::WindowSpec emergency_window_desc(std::string_view lang, std::string init_script) {
  platform::WindowSpec w = page_window(kEmergencyWindowLabel, emergency_window_title(lang), std::move(init_script));
  w.fullscreen = true;
  w.resizable = false;
  w.focus_on_show = true;
  return w;
}

// The card's chime goes in with its start script: fetched by the page, it would wait behind the
// page's other files, and the media element would start loading only once the page's scripts
// had all arrived, often after the card was on screen.
void add_chime(platform::WindowSpec& desc, const ring::RingPayload& p) {
  std::string script = ring_chime_script(p);
  if (!script.empty()) desc.init_scripts.push_back(platform::InitScript{std::move(script), true});
}

// Builds the window and marks it for capture protection in the same main-thread turn, before
// the loop can paint its first frame.
Result<void> build(platform::App& app, platform::WindowSpec desc, bool protect) {
  const std::string label = desc.label;
  Result<void> built = app.create_window(std::move(desc));
  if (!built) return built;
  set_window_protection(app, label, protect);
  return {};
}

// The card's place in the primary monitor's corner; nothing when no monitor is known (the card
// is then centred).
std::optional<PixelPoint> ring_corner(platform::App& app, int height) {
  const std::optional<platform::MonitorInfo> monitor = app.primary_monitor();
  return monitor ? ring_corner_logical(*monitor, height) : std::nullopt;
}

// A ring that must reach the person however many come at once: a real class ring or urgent
// alert. A test ring, a call and an announcement never wait and are never set aside.
bool may_wait(const ring::RingPayload& p) { return !p.example && p.key && (p.type == "class" || p.type == "alert"); }

bool same_ring(const ring::RingPayload& a, const ring::RingPayload& b) {
  return may_wait(a) && may_wait(b) && a.type == b.type && a.key == b.key;
}

// What a coming ring does when a card may be on screen.
enum class Turn {
  Show,      // it takes the card; what was there is over (or was nothing that waits)
  SetAside,  // it takes the card; the ring that was there waits first in line
  Wait,      // the card stays; the coming ring waits last in line
  Busy,      // a test ring over a call: refused
};

Turn turn_for(const std::optional<ring::RingPayload>& shown, const ring::RingPayload& coming) {
  if (!shown) return Turn::Show;
  // A call takes the card from anything; a second call replaces the first.
  if (coming.type == "admin_call") return may_wait(*shown) ? Turn::SetAside : Turn::Show;
  // Nothing else takes a call's card: a real ring waits for it, a test ring is turned away.
  if (shown->type == "admin_call") return may_wait(coming) ? Turn::Wait : Turn::Busy;
  if (!may_wait(*shown) || same_ring(*shown, coming)) return Turn::Show;
  // A test ring was asked for now, and an urgent alert goes before a class.
  if (!may_wait(coming) || (coming.type == "alert" && shown->type == "class")) return Turn::SetAside;
  // Two classes (or two alerts) at once: the first keeps its card, the second rings after it.
  return Turn::Wait;
}

void line_up(state::AppState& state, Turn turn, std::optional<ring::RingPayload> pushed_aside,
             const ring::RingPayload& coming) {
  state.waiting_rings.with([&](std::vector<state::WaitingRing>& line) {
    const auto same_as = [](const ring::RingPayload& p) {
      return [&p](const state::WaitingRing& w) { return same_ring(w.payload, p); };
    };
    if (turn == Turn::Wait) {
      // The same ring again while it waits (a class that went live): its newer payload, its place.
      const auto found = std::find_if(line.begin(), line.end(), same_as(coming));
      if (found != line.end()) {
        found->payload = coming;
      } else {
        line.push_back(state::WaitingRing{coming, false});
      }
    } else {
      // The ring that takes the card no longer waits.
      std::erase_if(line, same_as(coming));
      if (pushed_aside) {
        std::erase_if(line, same_as(*pushed_aside));
        line.insert(line.begin(), state::WaitingRing{std::move(*pushed_aside), true});
      }
    }
    state::put_alerts_first(line);
  });
}

void ready_card_ahead(platform::App& app, state::AppState& state);

std::optional<std::string> open_ring_on_main(platform::App& app, state::AppState& state, const ring::RingPayload& p) {
  // The busy test and the store share one lock period: with two, a class ring could pass the
  // test, an academy call be stored meanwhile, and the class ring then push the call aside.
  std::optional<ring::RingPayload> pushed_aside;
  const Turn turn = state.current_ring.with([&p, &pushed_aside](std::optional<ring::RingPayload>& current) {
    const Turn t = turn_for(current, p);
    if (t == Turn::Wait || t == Turn::Busy) return t;
    if (t == Turn::SetAside) pushed_aside = std::move(current);
    current = p;
    return t;
  });
  if (turn == Turn::Busy) return std::string(kBusyWithCall);
  line_up(state, turn, std::move(pushed_aside), p);
  if (turn == Turn::Wait) {
    ready_card_ahead(app, state);
    return std::string(state::kRingWaits);
  }

  std::optional<std::string> failed = build_ring_card(app, state, p);
  // Even a card that could not be built is watched: its ring still ends.
  tell_card_shown(kRingWindowLabel, g_ring_generation.load(), p);
  ready_card_ahead(app, state);
  return failed;
}

std::optional<std::string> open_emergency_on_main(platform::App& app, state::AppState& state,
                                                  const ring::RingPayload& p) {
  state.current_emergency.set(p);
  // The announcement covers the screen: a class ring's card waits until it has gone (an alert's
  // or a call's stays beside it).
  std::optional<ring::RingPayload> pushed_aside = state.current_ring.with([](std::optional<ring::RingPayload>& current) {
    return current && current->type == "class" && may_wait(*current) ? std::exchange(current, std::nullopt)
                                                                      : std::nullopt;
  });
  const bool pushed_aside_class = pushed_aside.has_value();
  if (pushed_aside) {
    app.destroy(kRingWindowLabel);
    g_ring_generation.fetch_add(1);
    line_up(state, Turn::SetAside, std::move(pushed_aside), p);
  }

  std::optional<std::string> failed = build_emergency(app, state, p);
  tell_card_shown(kEmergencyWindowLabel, 0, p);
  // The class it set aside comes back from a card ready for it.
  if (pushed_aside_class) ready_card_ahead(app, state);
  return failed;
}

}  // namespace

// ---- building the windows (main thread)

void drop_ring_card_ahead(platform::App& app) {
  g_ahead.reset();
  app.destroy(kRingAheadLabel);
}

namespace {

void drop_card_ahead(platform::App& app) {
  if (g_ahead) drop_ring_card_ahead(app);
}

CardRecipe ring_card_recipe(platform::App& app, state::AppState& state, const ring::RingPayload& p) {
  const state::Settings settings = state.settings.copy();
  RingPrefs prefs = ring_prefs(settings, settings.ring_volume);
  prefs.offline = !state.net.copy().online;
  const std::string script = ring_init_script(ring::ring_payload_json_text(p), ring_prefs_json(prefs));
  const std::optional<PixelPoint> corner = ring_corner(app, ring_window_height(p.type));
  CardRecipe recipe{ring_window_desc(p, settings.lang, script, corner), state::capture_protection_on(state)};
  add_chime(recipe.desc, p);
  return recipe;
}


// Puts up the card built ahead when it is the very card this ring would build.
bool show_card_ahead(platform::App& app, const CardRecipe& recipe) {
  if (!g_ahead || !(g_ahead->recipe == recipe)) return false;
  g_ahead.reset();
  if (!app.relabel(kRingAheadLabel, kRingWindowLabel)) {
    app.destroy(kRingAheadLabel);
    return false;
  }
  app.show(kRingWindowLabel);
  app.eval(kRingWindowLabel, std::string(kGoScript));
  return true;
}

// The card to have ready: a class waiting in line takes the card before any class still to
// ring, and the card on the screen is never made twice.
std::optional<ring::RingPayload> card_to_ready(state::AppState& state) {
  std::optional<ring::RingPayload> next = state.waiting_rings.with([](const std::vector<state::WaitingRing>& line) {
    const auto cls = std::find_if(line.begin(), line.end(),
                                  [](const state::WaitingRing& w) { return w.payload.type == "class" && may_wait(w.payload); });
    return cls == line.end() ? std::nullopt : std::optional<ring::RingPayload>(cls->payload);
  });
  if (!next) next = state.next_class_ring.copy();
  const bool on_card = next && state.current_ring.with([&next](const std::optional<ring::RingPayload>& shown) {
    return shown && same_ring(*shown, *next);
  });
  return on_card ? std::nullopt : next;
}

void ready_card_ahead(platform::App& app, state::AppState& state) {
  const std::optional<ring::RingPayload> p = card_to_ready(state);
  if (!p) {
    drop_card_ahead(app);
    return;
  }
  CardRecipe recipe = ring_card_recipe(app, state, *p);
  if (g_ahead && g_ahead->recipe == recipe && app.has_window(kRingAheadLabel)) return;
  drop_card_ahead(app);
  platform::WindowSpec held = recipe.desc;
  held.label = std::string(kRingAheadLabel);
  held.visible = false;
  held.init_scripts.push_back(platform::InitScript{std::string(kHoldScript), true});
  if (build(app, std::move(held), recipe.protect)) g_ahead = CardAhead{*p, std::move(recipe)};
}

void prepare_ring_card_on_main(platform::App& app, state::AppState& state, const std::optional<ring::RingPayload>& p) {
  state.next_class_ring.set(p);
  ready_card_ahead(app, state);
}

}  // namespace

std::optional<std::string> build_ring_card(platform::App& app, state::AppState& state, const ring::RingPayload& p) {
  // The card before stays in its place until this one stands over it: taken away first, the
  // window behind it would show through, repainting, while this one comes.
  app.destroy(kRingLeavingLabel);
  const bool card_before = app.relabel(kRingWindowLabel, kRingLeavingLabel);
  if (!card_before) app.destroy(kRingWindowLabel);
  g_ring_generation.fetch_add(1);

  CardRecipe recipe = ring_card_recipe(app, state, p);
  if (!show_card_ahead(app, recipe)) {
    // Built ahead for this ring but no longer its card (the settings, the quiet hours or the
    // class changed since): of no use any more.
    if (g_ahead && same_ring(g_ahead->payload, p)) drop_card_ahead(app);
    Result<void> built = build(app, std::move(recipe.desc), recipe.protect);
    if (!built) {
      app.destroy(kRingLeavingLabel);
      return built.error();
    }
  }
  if (card_before) app.retire(kRingLeavingLabel, kRingWindowLabel);
  app.request_attention(kRingWindowLabel, true);
  return std::nullopt;
}

std::optional<std::string> build_emergency(platform::App& app, state::AppState& state, const ring::RingPayload& p) {
  app.destroy(kEmergencyWindowLabel);
  const state::Settings settings = state.settings.copy();
  const bool protect = state::capture_protection_on(state);
  const std::string script =
      ring_init_script(ring::ring_payload_json_text(p), ring_prefs_json(ring_prefs(settings, kEmergencyVolume)));
  platform::WindowSpec desc = emergency_window_desc(settings.lang, script);
  add_chime(desc, p);
  Result<void> built = build(app, std::move(desc), protect);
  if (!built) return built.error();
  // Some window managers ignore focus on map for a window that appears on its own.
  app.focus(kEmergencyWindowLabel);
  app.request_attention(kEmergencyWindowLabel, true);
  return std::nullopt;
}

void set_ring_card_watch(RingCardShown watch) { g_card_shown = std::move(watch); }

int ring_window_height(std::string_view type) {
  if (type == "alert") return 250;
  if (type == "admin_call") return 318;
  return 286;
}

std::string ring_window_title(std::string_view type, std::string_view lang) {
  if (type == "alert") return state::ui_text(lang, "ring_win_alert");
  if (type == "admin_call") return state::ui_text(lang, "ring_calling");
  return state::ui_text(lang, "ring_starting");
}

std::string emergency_window_title(std::string_view lang) { return state::ui_text(lang, "ring_win_emergency"); }

RingPrefs ring_prefs(const state::Settings& settings, int volume) {
  return RingPrefs{settings.lang, settings.theme, settings.style, settings.soft_palette, volume};
}

std::string ring_prefs_json(const RingPrefs& prefs) {
  nlohmann::json j = nlohmann::json::object();
  j["lang"] = prefs.lang;
  j["theme"] = prefs.theme;
  j["style"] = prefs.style;
  j["softPalette"] = prefs.soft_palette;
  j["volume"] = prefs.volume;
  j["offline"] = prefs.offline;
  return json::dump_sorted(j, -1);
}

std::string ring_init_script(std::string_view payload_json, std::string_view prefs_json) {
  std::string s = "window.__QL_RING_PAYLOAD__ = ";
  s += payload_json;
  s += "; window.__QL_RING_PREFS__ = ";
  s += prefs_json;
  s += ";";
  return s;
}

std::optional<std::string> ring_chime_name(const ring::RingPayload& p) {
  const bool emergency = p.type == "emergency";
  if (p.silent && !emergency) return std::nullopt;
  std::string name = p.type == "alert" || emergency ? "alert" : p.ringtone.value_or("");
  if (name.empty()) name = "ringtone";
  const bool plain = std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '-'; });
  if (!plain) return std::nullopt;
  return name;
}

std::string ring_chime_script(const ring::RingPayload& p) {
  const std::optional<std::string> name = ring_chime_name(p);
  if (!name) return {};
  const std::optional<std::string_view> sound = embedded_asset("/sounds/" + *name + ".flac");
  const std::optional<std::string_view> start = embedded_asset("/js/ring-chime.js");
  // A build without its sounds rings in silence, as the page would.
  if (!sound || !start) return {};
  const nlohmann::json chime = {{"data", crypto::base64_encode(*sound)}, {"name", *name}};
  return "window.__QL_RING_CHIME__ = " + chime.dump() + ";\n" + std::string(*start);
}

std::int32_t truncate_to_i32(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max())) {
    return std::numeric_limits<std::int32_t>::max();
  }
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min())) {
    return std::numeric_limits<std::int32_t>::min();
  }
  return static_cast<std::int32_t>(value);  // truncates toward zero
}

PixelPoint ring_corner_physical(const PhysicalArea& work_area, double scale, int height) {
  // Sums in 64 bits, then saturated: a work area near the int32 limits must not wrap around.
  const std::int64_t x = std::int64_t{work_area.x} + work_area.width -
                         truncate_to_i32((kRingWindowWidth + kCornerMargin) * scale);
  const std::int64_t y = std::int64_t{work_area.y} + work_area.height -
                         truncate_to_i32(static_cast<double>(height + kCornerMargin) * scale);
  return PixelPoint{saturate_i32(x), saturate_i32(y)};
}

std::optional<PixelPoint> ring_corner_logical(const platform::MonitorInfo& monitor, int height) {
  const double s = monitor.scale;
  if (!std::isfinite(s) || s <= 0) return std::nullopt;
  // Physical work area = logical × scale; the physical corner ÷ scale, truncated, is the logical
  // position (exact for the whole-number scales GDK reports).
  const PhysicalArea physical{truncate_to_i32(monitor.x * s), truncate_to_i32(monitor.y * s),
                              truncate_to_i32(monitor.width * s), truncate_to_i32(monitor.height * s)};
  const PixelPoint p = ring_corner_physical(physical, s, height);
  return PixelPoint{truncate_to_i32(p.x / s), truncate_to_i32(p.y / s)};
}

std::optional<std::string> open_ring_window(platform::App& app, state::AppState& state, ring::RingPayload payload) {
  Result<ring::RingPayload> normalized = ring::normalize_ring_payload(std::move(payload));
  if (!normalized) return normalized.error();
  ring::RingPayload p = std::move(normalized).value();
  if (!p.ringtone) p.ringtone = state.settings.with([](const state::Settings& s) { return s.ringtone; });

  auto outcome = app.call_sync([&] { return open_ring_on_main(app, state, p); });
  if (!outcome) return std::string(kLoopGone);
  return std::move(*outcome);
}

std::optional<std::string> open_emergency_window(platform::App& app, state::AppState& state,
                                                 ring::RingPayload payload) {
  Result<ring::RingPayload> normalized = ring::normalize_ring_payload(std::move(payload));
  if (!normalized) return normalized.error();
  const ring::RingPayload p = std::move(normalized).value();

  auto outcome = app.call_sync([&] { return open_emergency_on_main(app, state, p); });
  if (!outcome) return std::string(kLoopGone);
  return std::move(*outcome);
}

std::uint64_t ring_window_generation() { return g_ring_generation.load(); }

void prepare_ring_window(platform::App& app, bool soon) {
  // The page's ready copy (an example card, never on screen): silent, drawn once off screen and
  // then still, so the kept process has already run and drawn the page when the ring window
  // starts in it.
  app.keep_page_process_ready(soon ? std::optional<std::string>(std::string(kRingPageUrl) + "?ready=1") : std::nullopt);
}

void prepare_ring_card(platform::App& app, state::AppState& state, std::optional<ring::RingPayload> payload) {
  if (payload) {
    Result<ring::RingPayload> normalized = ring::normalize_ring_payload(std::move(*payload));
    payload = normalized ? std::optional<ring::RingPayload>(std::move(normalized).value()) : std::nullopt;
    if (payload && !payload->ringtone) payload->ringtone = state.settings.with([](const state::Settings& s) { return s.ringtone; });
  }
  (void)app.call_sync([&] { prepare_ring_card_on_main(app, state, payload); });
}

void close_ring_window(platform::App& app, state::AppState& state) {
  const auto forget = [&state] { state.current_ring.set(std::nullopt); };
  // On the main thread, so a ring opened just before is not left stored without its window.
  const auto ran = app.call_sync([&] {
    app.destroy(kRingWindowLabel);
    app.destroy(kRingLeavingLabel);
    forget();
  });
  if (!ran) forget();
}

}  // namespace ql::shell
