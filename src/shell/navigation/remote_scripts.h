#pragma once
// The initialization scripts of the main and side webviews, compiled in from inject/ and called
// with the navigation policy's values: in the page's own script world the navigation guard, the
// shell extras and the homework scanner, which act on the page's own calls; in a world of their
// own the bar put into the academy's pages, which the page's JavaScript cannot reach.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/policy/policy.h"
#include "src/platform/types.h"
#include "src/shell/config/assets.h"

namespace ql::shell {

// The scripts as the build embedded them from inject/ ("/guard.js", "/extras.js",
// "/scanner.js"); defined in the generated source.
std::span<const EmbeddedAsset> inject_scripts();

// One embedded script by its path; none when the build did not embed it.
std::optional<std::string_view> inject_script(std::string_view path);

// Drops every line whose first characters after its leading white space are "//". Lines end at
// "\n" (a "\r" before it is not part of the line) and are joined with "\n", with no newline at
// the end. Comments after code and block comments stay.
std::string strip_line_comments(std::string_view script);

// Replaces the n-th "{}" of `tmpl` with args[n]. The template is split first, so an argument
// that itself holds "{}" is never filled again. None when the holes and the arguments differ
// in number.
std::optional<std::string> fill_template(std::string_view tmpl, std::span<const std::string_view> args);

// The script world of the bar, and the name of its message handler there.
inline constexpr std::string_view kBarWorld = "quillora_bar";

struct RemoteScriptTexts {
  std::string_view guard;
  std::string_view extras;
  std::string_view scanner;
  std::string_view bar;
};

// What the bar shows a person, in `lang`, as compact JSON: "lang", "dir" ("rtl" for Urdu,
// else "ltr") and each text by its key in the text tables ("x_save", "nav_home", …); the save
// button's label keeps its "{title}" for the page to fill.
std::string extras_texts(std::string_view lang);

struct RemoteInitScripts {
  // The page's world: the guard with the whole policy document and `true`, the extras with the
  // app host, the scanner with the app host and the bar's texts (it reads their "lang").
  std::string page;
  // The bar's world: the bar with the app host, the offline-save prefixes (compact JSON), its
  // texts and the name of its message handler.
  std::string bar;
  friend bool operator==(const RemoteInitScripts&, const RemoteInitScripts&) = default;
};

// The two initialization scripts from the given texts, each stripped script called once, right
// away.
RemoteInitScripts assemble_remote_init_scripts(const RemoteScriptTexts& scripts, std::string_view policy_document,
                                               const policy::Policy& policy, std::string_view extras_texts);

// The scripts of this build: the compiled-in scripts and policy, the bar's texts in `lang`. Built
// anew when the language changes.
RemoteInitScripts build_remote_init_scripts(std::string_view lang);

// As a window adds them: for the top frame only, at document start, each in its world.
std::vector<platform::InitScript> remote_init_scripts(const RemoteInitScripts& scripts);

// What the bar's strips show, as the local interface shows it: whether the program is online
// (its top bar), and whether the academy signed this computer out (its signed-out strip).
struct BarState {
  bool online = true;
  bool signed_out = false;
  friend bool operator==(const BarState&, const BarState&) = default;
};
// {"online": …, "signedOut": …}: the bar's answer when it asks, and what the push hands it.
nlohmann::json bar_state(const BarState& state);
// Run in the bar's world: hands it the state.
std::string bar_state_script(const BarState& state);

}  // namespace ql::shell
