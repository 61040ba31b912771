#pragma once
// What the main and side windows show when the web process of their page ends (a crash, the
// out-of-memory killer): never a blank window. The local interface is loaded again where it
// was; an academy page gives way to the interface's own "this page stopped" page (main window)
// or a short page of the program's (side window, which has no command bridge), each with a way
// to open the page again. A window whose page stops again soon after is given the short page
// instead of another automatic load, so a page that cannot be shown is never loaded in a loop.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "src/shell/navigation/navigation_decision.h"

namespace ql::shell {

// A page that stops again within this time after the window was given a page is not loaded again.
inline constexpr std::chrono::seconds kStoppedAgainWithin{10};

// The short page of the program's own for a page that stopped: the texts in the language, and
// "Try again" to `again` when given (an academy address or the local interface's).
std::string stopped_page_html(std::string_view lang, const std::optional<std::string>& again);

class StoppedPages {
 public:
  // The web process of the window's page ended while it showed `shown` (main thread): the main
  // and side windows are given a page again; any other label: nothing.
  void gone(const NavigationEnv& env, const std::string& label, const std::string& shown);

 private:
  // When each window was last given a page after a stop, on the monotonic clock.
  std::map<std::string, std::chrono::nanoseconds, std::less<>> recovered_;
};

}  // namespace ql::shell
