/*
 * Reacts to the end of a window's web process by giving that window something to show. A stop
 * first passes a label check, then is timed against the previous stop of the same window, and the
 * result picks one of three outcomes: the same local address again, the interface's load-failed
 * route, or a self-contained HTML page built here. Academy addresses pass one filter before being
 * offered as a link, and the time of each handled stop is kept per window between calls.
 */
#include "src/shell/navigation/page_stopped.h"

#include <utility>

#include "core/policy/policy.h"
#include "core/url/url.h"
#include "src/platform/bridge.h"
#include "src/shell/config/app_config.h"
#include "src/shell/navigation/navigation.h"
#include "src/state/log_writer.h"
#include "src/state/ui_texts.h"

namespace ql::shell {
namespace {

// Works in one pass over the input, so the ampersands it writes are not escaped a second time.
// Both kinds of quote are covered because the result also goes inside a quoted href attribute.
std::string escape_html(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// The academy's own address (https, the app host) as the page showed it; nothing for any other.
std::optional<std::string> academy_address(const NavigationEnv& env, const std::optional<std::string>& shown) {
  if (!shown) return std::nullopt;
  auto parsed = url::parse(*shown);
  if (!parsed || parsed->scheme != "https") return std::nullopt;
  if (policy::classify_url(*parsed, *env.policy) != policy::LinkVerdict::InApp) return std::nullopt;
  // The parsed address is written out again, so what was checked and what is offered are the same
  // address.
  return parsed->href();
}

std::string language(const NavigationEnv& env) {
  return env.state ? env.state->settings.with([](const state::Settings& s) { return s.lang; }) : state::ui_lang();
}

}  // namespace

// The address in `again` is escaped, but its scheme and host are not checked here, so the caller
// decides which links may be offered.
std::string stopped_page_html(std::string_view lang, const std::optional<std::string>& again) {
  const bool rtl = lang == "ur";
  std::string html =
      "<!doctype html><html lang=\"" + std::string(rtl ? "ur" : "en") + "\" dir=\"" + (rtl ? "rtl" : "ltr") +
      "\"><head><meta charset=\"utf-8\">"
      // Nothing runs and nothing is fetched: the page is text and one link.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
      "<title>" + escape_html(state::ui_text(lang, "ps_title")) + "</title><style>"
      "html{color-scheme:light dark}body{margin:0;min-height:100vh;display:grid;place-items:center;"
      "font:16px/1.5 'Noto Sans','Noto Nastaliq Urdu',sans-serif}main{max-width:30em;padding:2em;text-align:center}"
      "h1{font-size:1.4em;margin:0 0 .5em}a{display:inline-block;margin-top:1em;padding:.55em 1.3em;"
      "border-radius:8px;background:#5b4bd5;color:#fff;text-decoration:none}"
      "</style></head><body><main role=\"alert\"><h1>" + escape_html(state::ui_text(lang, "ps_title")) + "</h1><p>" +
      escape_html(state::ui_text(lang, "ps_body")) + "</p>";
  if (again) html += "<a href=\"" + escape_html(*again) + "\">" + escape_html(state::ui_text(lang, "lf_retry")) + "</a>";
  html += "</main></body></html>";
  return html;
}

void StoppedPages::gone(const NavigationEnv& env, const std::string& label, const std::string& shown_at_end) {
  const bool main = label == kMainWindow;
  // Leaving before the map is touched keeps it to two entries at most, one for each window.
  if (!main && label != kSideWindow) return;
  platform::App& app = *env.app;
  // The engine may forget the address once the process is gone: the one it had then counts.
  const std::optional<std::string> shown =
      shown_at_end.empty() ? app.current_url(label) : std::optional<std::string>(shown_at_end);
  const std::chrono::nanoseconds now = env.shell->clock().monotonic();
  const auto last = recovered_.find(label);
  // Must be worked out before the next statement, which overwrites the time `last` points to.
  // Every handled stop restarts the ten seconds: with stops at 0, 8 and 16 s the second and third
  // both count as soon, while a third at 18 s does not, as the comparison is strict.
  const bool again_soon = last != recovered_.end() && now - last->second < kStoppedAgainWithin;
  recovered_.insert_or_assign(label, now);

  const bool local = shown && platform::bridge::is_local_origin(*shown);
  const std::string lang = language(env);
  if (main && !again_soon) {
    if (local) {
      state::log_line("warn", "app", "the main window's page stopped; the interface is loaded again");
      app.navigate(kMainWindow, *shown);
      return;
    }
    // An academy page (or none yet): the interface's own page says so, with "Try again" for the
    // academy's address. The window is not brought forward: it may be waiting in the tray.
    state::log_line("warn", "app", "the main window's academy page stopped");
    url::Pairs query{{"stopped", "1"}};
    // Put in front, so the query reads url first and then stopped=1; without an academy address
    // only stopped=1 is sent.
    if (auto address = academy_address(env, shown)) query.insert(query.begin(), {"url", *address});
    const std::string route = std::string(kLoadFailedRoute) + "?" + url::form_urlencoded_serialize(query);
    app.navigate(kMainWindow, main_route_address(env.state->ui_base_url.copy(), route));
    return;
  }
  state::log_line("warn", "app", "the " + label + " window's page stopped" + (again_soon ? " again" : ""));
  std::optional<std::string> again = academy_address(env, shown);
  // The main window gets here only on a repeated stop. The local address then becomes a link for
  // the person to follow, not an automatic load.
  if (main && local) again = *shown;
  app.show_message_page(label, stopped_page_html(lang, again));
}

}  // namespace ql::shell
