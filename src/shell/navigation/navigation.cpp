/*
 * Turns routes and addresses into loads of the main window or hand-offs to the system. Routes
 * become fragments of the local page's address, while other addresses are sorted by the policy's
 * verdict before anything opens. The actions for the main window end in navigate_url, which loads
 * first and focuses afterwards.
 */
#include "src/shell/navigation/navigation.h"

#include <utility>

#include "src/shell/config/app_config.h"
#include "src/state/shell_services.h"
#include "src/state/ui_texts.h"

namespace ql::shell {

std::string main_route_address(const std::optional<url::Url>& base, std::string_view route) {
  url::Url address;
  if (base) {
    address = *base;
  } else {
    auto page = url::parse(kMainPageUrl);
    if (!page) return std::string(kMainPageUrl);
    address = std::move(page).value();
  }
  address.path = {"index.html"};
  address.query.reset();
  while (!route.empty() && route.front() == '#') route.remove_prefix(1);
  // The whole route goes into the fragment, its "?" included: "#/home?welcome=1" gives the
  // fragment "/home?welcome=1" and no URL query.
  url::set_fragment(address, route);
  return address.href();
}

std::string device_check_route(const std::optional<std::string>& join_url) {
  if (!join_url) return "/device-check";
  // Form encoding keeps the "&" and "?" of the joined address inside the one parameter.
  return "/device-check?" + url::form_urlencoded_serialize({{"join", *join_url}});
}

void focus_main_window(platform::App& app) { app.focus(kMainWindow); }

void navigate_url(platform::App& app, const std::string& url) {
  if (app.has_window(kMainWindow)) app.navigate(kMainWindow, url);
  focus_main_window(app);
}

void navigate(platform::App& app, state::AppState& state, std::string_view route) {
  // The base is copied out: the lock is never held while the window loads.
  navigate_url(app, main_route_address(state.ui_base_url.copy(), route));
}

void open_outside(platform::App& app, const url::Url& url, policy::LinkVerdict verdict) {
  const std::string_view scheme = url.scheme;
  // Only these four schemes may reach the system's handler, since other schemes could start
  // arbitrary registered programs.
  if (scheme != "tel" && scheme != "http" && scheme != "https" && scheme != "mailto") return;
  (void)app.opener().open_uri(url.href());
  if (verdict == policy::LinkVerdict::Payment) {
    (void)app.notifier().show(state::ui_text_now(kPaymentNoticeTitle), state::ui_text_now(kPaymentNoticeBody));
  }
}

void open_url_in_app(platform::App& app, const url::Url& url) {
  switch (const auto verdict = policy::classify_url(url)) {
    case policy::LinkVerdict::InApp: navigate_url(app, url.href()); break;
    case policy::LinkVerdict::Payment:
    case policy::LinkVerdict::External: open_outside(app, url, verdict); break;
    case policy::LinkVerdict::AppPage:
    case policy::LinkVerdict::Blocked: break;
  }
}

std::optional<std::string> load_failed_route(const std::string& label, const platform::LoadFailure& failure) {
  if (label != kMainWindow) return std::nullopt;
  auto parsed = url::parse(failure.url);
  // The local interface's own pages are not InApp, so a failure of the load-failed page cannot
  // lead back to itself.
  if (!parsed || policy::classify_url(*parsed) != policy::LinkVerdict::InApp) return std::nullopt;
  return std::string(kLoadFailedRoute) + "?" + url::form_urlencoded_serialize({{"url", parsed->href()}});
}

void go_home_welcome(platform::App& app, state::AppState& state) { navigate(app, state, state::kWelcomeRoute); }

void show_pairing_error(platform::App& app, state::AppState& state, std::string_view code) {
  // The code is appended without a separator or encoding, so the route constant must end exactly
  // where the code begins.
  navigate(app, state, std::string(state::kPairingErrorRoute) + std::string(code));
}

}  // namespace ql::shell
