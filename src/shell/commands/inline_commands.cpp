/*
 * Installs the bodies of the page's short commands, each behind the origin guard. A body reads its
 * arguments from the call, changes the shared state or sends the window to another address, and
 * answers with a state snapshot, JSON null or an error text. Bodies that change settings store
 * them first, then bring windows and tray in line, and build the snapshot last so that the page
 * sees the outcome. Demo mode is left through one shared helper, which both the demo switch and
 * the sign-in use.
 */
#include "src/shell/commands/inline_commands.h"

#include <utility>

#include "core/links/links.h"
#include "core/policy/policy.h"
#include "core/url/url.h"
#include "src/shell/commands/demo_mode.h"
#include "src/shell/navigation/navigation.h"
#include "src/shell/tray/records.h"
#include "src/shell/tray/tray_refresh.h"
#include "src/state/log_writer.h"
#include "src/state/settings.h"
#include "src/state/snapshot.h"

namespace ql::shell {

namespace {

// JSON null is still an answer: respond_invoke sends it as a success, so the page's call
// completes. NoAnswer would leave that call open.
Answer null_answer() { return Answer{nlohmann::json(nullptr)}; }

// Fixed paths of the academy's web application; they always make an address.
std::string app_address(std::string_view path) {
  auto u = policy::app_url(path);
  return u ? u->href() : std::string();
}

}  // namespace

// The comparison is exact, so "Dark" with a capital or an empty text gives System.
platform::WindowTheme window_theme(std::string_view theme) {
  if (theme == "light") return platform::WindowTheme::Light;
  if (theme == "dark") return platform::WindowTheme::Dark;
  return platform::WindowTheme::System;
}

void refresh_tray_autostart(platform::App& app, state::AppState& state, Managed& managed) {
  // Until a TrayItems record is registered, get returns nullptr and nothing happens. The shared
  // pointer keeps the record alive during the refresh.
  if (auto items = managed.get<TrayItems>()) refresh_autostart_mark(app, state, *items);
}

void install_inline_commands(Dispatcher& dispatcher, state::AppState& state, state::ShellServices& services,
                             const AssetTable& assets) {
  // The bodies run after this function has returned, so they capture these pointers by value and
  // never a local variable by reference.
  state::AppState* st = &state;
  state::ShellServices* sh = &services;
  const AssetTable* table = &assets;
  // The snapshot is built when this is called, not when it is captured, so a body must call it
  // after its last change.
  auto snapshot = [st, sh]() -> Result<Answer> { return Answer{state::build_state_snapshot(*st, *sh)}; };
  // Leaving demo mode puts the person's own settings back: the windows follow them again.
  auto leave_demo = [st, sh](CommandCall& call) {
    // False means no role was set. The windows and the tray mark then stay untouched, which makes
    // the helper usable by callers that don't know whether demo mode is on.
    if (!leave_demo_mode(*st)) return;
    sh->apply_capture_protection();
    refresh_tray_autostart(call.app, *st, call.managed);
    // The lambda returns the theme by value, and that copy lives until window_theme has read it
    // through its view.
    call.app.set_theme(call.window_label, window_theme(st->settings.with([](const state::Settings& s) { return s.theme; })));
  };

  dispatcher.register_command("app_state", guarded([snapshot](CommandCall&) { return snapshot(); }));

  dispatcher.register_command("set_demo", guarded([st, sh, table, snapshot, leave_demo](CommandCall& call) -> Result<Answer> {
                                const auto role = call.args.opt_text("role");
                                // Anything but one of the known roles means leaving: "teacher"
                                // enters or switches, while "Teacher" or a missing role ends demo
                                // mode.
                                if (role && is_demo_role(*role)) {
                                  // The example is parsed and read before any state changes, so
                                  // after an error the previous mode is still in force and no
                                  // snapshot is needed.
                                  if (auto entered = enter_demo_mode(*st, *table, *role, sh->clock()); !entered) {
                                    return err(entered.error());
                                  }
                                } else {
                                  leave_demo(call);
                                }
                                return snapshot();
                              }));

  dispatcher.register_command("skip_pairing", guarded([st](CommandCall& call) -> Result<Answer> {
                                st->pair_after_sign_in.set(false);
                                navigate_url(call.app, app_address("/"));
                                return null_answer();
                              }));

  dispatcher.register_command("begin_sign_in", guarded([st, leave_demo](CommandCall& call) -> Result<Answer> {
                                // The whole of demo mode goes, not only the role: an example
                                // history, feed or settings must not carry over into the real account.
                                leave_demo(call);
                                // Set before navigating, so code that looks at the flag once the
                                // login page loads finds it true. skip_pairing clears the same
                                // flag, in the same order.
                                st->pair_after_sign_in.set(true);
                                navigate_url(call.app, app_address("/login"));
                                return null_answer();
                              }));

  // Unlike begin_sign_in, this leaves both demo mode and the pairing flag as they are.
  dispatcher.register_command("start_as_child", guarded([](CommandCall& call) -> Result<Answer> {
                                navigate_url(call.app, app_address("/who-is-learning"));
                                return null_answer();
                              }));

  // The record is put back under the key "settings" because read_settings_arg takes the whole
  // argument object. It is normalized before it is stored, so the state never receives the page's
  // raw values from here.
  dispatcher.register_command("save_settings", guarded([st, sh, snapshot](CommandCall& call) -> Result<Answer> {
                                // The dispatcher has already read the record once, before the guard.
                                auto read = state::read_settings_arg(nlohmann::json{{"settings", call.args.record("settings")}});
                                if (!read) return err(read.error());
                                state::Settings settings = state::normalize_settings(std::move(read).value());
                                // The role the page showed when the person made the change.
                                const bool made_in_demo = call.args.opt_text("demo").has_value();
                                // Only the presence of "demo" counts, not which role it names. A
                                // refused change is no error for the page: it gets the snapshot
                                // with the settings in force, and theme, language and capture
                                // protection are not applied again.
                                if (!state::save_page_settings(*st, std::move(settings), made_in_demo)) {
                                  state::log_line("info", "app", "a settings change of the example came after it ended: not kept");
                                  return snapshot();
                                }
                                // Read back from the state after the save, so the window follows
                                // what was stored. The value is copied out first, and the platform
                                // calls below run outside the settings access.
                                const platform::WindowTheme theme =
                                    window_theme(st->settings.with([](const state::Settings& s) { return s.theme; }));
                                sh->apply_capture_protection();
                                sh->apply_language();
                                call.app.set_theme(call.window_label, theme);
                                return snapshot();
                              }));

  dispatcher.register_command("complete_onboarding", guarded([st, sh, snapshot](CommandCall& call) -> Result<Answer> {
                                // Without a tray host nothing can wait in a tray: closing the
                                // window ends the program, and the setting says so.
                                const bool keep_in_tray = call.args.flag("keepInTray") && sh->tray_shown();
                                // Both fields change in one access, so no reader meets a finished
                                // onboarding with the old tray choice. With keepInTray true but no
                                // tray shown, false is stored.
                                st->settings.with([&](state::Settings& s) {
                                  s.onboarding_done = true;
                                  s.keep_in_tray = keep_in_tray;
                                });
                                // Saved before the autostart switch, whose result is ignored: if
                                // that fails, the onboarding mark and the tray choice have already
                                // been handed to the file.
                                state::save_settings_file(*st);
                                (void)switch_autostart(call.app, *st, call.args.flag("autostart"));
                                // The switch may have failed, so the mark is refreshed from the
                                // actual state instead of being set from the page's flag.
                                refresh_tray_autostart(call.app, *st, call.managed);
                                return snapshot();
                              }));

  dispatcher.register_command("open_on_web", guarded([](CommandCall& call) -> Result<Answer> {
                                auto address = policy::app_url(call.args.text("path"));
                                if (!address) return err("bad path");
                                // Judged on the path of the built address, not on the page's text,
                                // so the check sees the same path that is opened. Either verdict
                                // leads outside the program.
                                const auto verdict = policy::is_payment_path(address->path_string())
                                                         ? policy::LinkVerdict::Payment
                                                         : policy::LinkVerdict::External;
                                open_outside(call.app, *address, verdict);
                                return null_answer();
                              }));

  dispatcher.register_command("join_class", guarded([st](CommandCall& call) -> Result<Answer> {
                                auto parsed = url::parse(call.args.text("url"));
                                if (!parsed) return err(parsed.error());
                                // Here the page supplies a whole address, not just a path, so it
                                // must classify as InApp before the window is sent there. Payment
                                // and External links are refused alike.
                                if (policy::classify_url(*parsed) != policy::LinkVerdict::InApp) {
                                  return err("not allowed");
                                }
                                auto address = links::add_media_param(parsed->href(), call.args.flag("camera"));
                                if (!address) return err("bad url");
                                // Taken in one access, so the values belong to the same settings.
                                // They are matched by position: a change to the member order of
                                // AvPrefs must be repeated here.
                                const links::AvPrefs prefs = st->settings.with([](const state::Settings& s) {
                                  return links::AvPrefs{s.devices.camera, s.devices.mic, s.devices.speaker, s.low_perf};
                                });
                                navigate_url(call.app, links::attach_av_prefs(std::move(address).value(), prefs).href());
                                return null_answer();
                              }));

  dispatcher.register_command("open_device_check", guarded([st](CommandCall& call) -> Result<Answer> {
                                // The address is optional: without one the route is still built,
                                // from an empty optional.
                                navigate(call.app, *st, device_check_route(call.args.opt_text("url")));
                                return null_answer();
                              }));
}

}  // namespace ql::shell
