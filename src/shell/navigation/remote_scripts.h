#pragma once
// The one initialization script of the main and side webviews: the navigation guard, the shell
// extras and the homework scanner, compiled in from inject/ and called with the navigation
// policy's values.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/policy/policy.h"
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

struct RemoteScriptTexts {
  std::string_view guard;
  std::string_view extras;
  std::string_view scanner;
};

// What the extras show a person, in `lang`, as compact JSON: "lang", "dir" ("rtl" for Urdu,
// else "ltr") and each text by its key in the text tables ("x_save", "nav_home", …); the save
// button's label keeps its "{title}" for the page to fill.
std::string extras_texts(std::string_view lang);

// The initialization script from the given texts: each stripped script called once, right
// away — the guard with the whole policy document and `true`, the extras with the app host,
// the offline-save prefixes (compact JSON) and its texts, the scanner with the app host and the
// same texts (it reads their "lang").
std::string assemble_remote_init_script(const RemoteScriptTexts& scripts, std::string_view policy_document,
                                        const policy::Policy& policy, std::string_view extras_texts);

// The initialization script of this build: the compiled-in scripts and policy, the extras'
// texts in `lang`. Meant to be added for the top frame only, at document start, in the page's
// own script world; built anew when the language changes.
std::string build_remote_init_script(std::string_view lang);

}  // namespace ql::shell
