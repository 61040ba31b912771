/*
 * Turns the embedded scripts and the policy's values into two strings of JavaScript, one for each
 * script world, and produces the state that is later pushed to the bar. Scripts are looked up by
 * path, lose their comment lines, and are put with their arguments into a fixed template. Values
 * made here enter the code as JSON, which doubles as JavaScript literals. A missing script or a
 * template that does not match its arguments is treated as fatal.
 */
#include "src/shell/navigation/remote_scripts.h"

#include <nlohmann/json.hpp>

#include "core/sync/fatal.h"
#include "src/state/ui_texts.h"

namespace ql::shell {

namespace {

// Each script stands in parentheses and is called at once, so it must be a single function
// expression with no semicolon after it. Its last line must not end in a comment after code
// either: that comment survives the stripping and would swallow the closing parenthesis.
constexpr std::string_view kPageTemplate = "({})({}, true);\n({})({});\n({})({}, {});";
constexpr std::string_view kBarTemplate = "({})({}, {}, {}, {});";

// The texts the bar puts into the academy's pages, by their keys in the text tables.
constexpr std::string_view kExtrasTextKeys[] = {
    "x_save",   "x_save_title", "x_save_label", "x_saving",       "x_saved",       "x_saved_file",
    "x_home_title", "nav_home", "back",         "x_reload",       "x_offline",     "st_signedout_t",
    "sentence_sep", "st_academy_signedout_b",   "sign_in_again"};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

// Looks at the line alone, so a line inside a multi-line string that starts with two slashes is
// dropped as well. A blank line is not a comment and stays.
bool is_comment_line(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && is_blank(line[i])) ++i;
  return line.substr(i).starts_with("//");
}

// Text outside ASCII, such as Urdu, is written as it is and not as escapes; bytes that are not
// valid UTF-8 become the replacement character.
std::string json_text(const nlohmann::json& value) {
  // Compact: no spaces after separators; a throwing dump would be a crash.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// The path must match exactly, leading slash included. The view points into the embedded data and
// takes its length from the asset, so nothing is copied.
std::optional<std::string_view> inject_script(std::string_view path) {
  for (const EmbeddedAsset& a : inject_scripts()) {
    if (a.path == path) return std::string_view(reinterpret_cast<const char*>(a.data), a.size);
  }
  return std::nullopt;
}

std::string strip_line_comments(std::string_view script) {
  std::string out;
  out.reserve(script.size());
  // A flag and not a test for empty output, because the first kept line may itself be empty and
  // still needs its newline. For example "a", a comment line and "c" give "a\nc".
  bool first = true;
  std::size_t pos = 0;
  while (pos < script.size()) {
    std::size_t end = script.find('\n', pos);
    std::string_view line;
    if (end == std::string_view::npos) {
      line = script.substr(pos);
      pos = script.size();
    } else {
      line = script.substr(pos, end - pos);
      if (line.ends_with('\r')) line.remove_suffix(1);
      pos = end + 1;
    }
    if (is_comment_line(line)) continue;
    if (!first) out += '\n';
    out += line;
    first = false;
  }
  return out;
}

std::optional<std::string> fill_template(std::string_view tmpl, std::span<const std::string_view> args) {
  std::string out;
  std::size_t used = 0;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t hole = tmpl.find("{}", pos);
    if (hole == std::string_view::npos) break;
    if (used == args.size()) return std::nullopt;
    out.append(tmpl.substr(pos, hole - pos));
    out.append(args[used++]);
    // The search goes on in the template, never in the output. "x{}y{}" with the arguments "{}"
    // and "b" gives "x{}yb".
    pos = hole + 2;
  }
  if (used != args.size()) return std::nullopt;
  out.append(tmpl.substr(pos));
  return out;
}

std::string extras_texts(std::string_view lang) {
  nlohmann::json texts = nlohmann::json::object();
  texts["lang"] = lang == "ur" ? "ur" : "en";
  texts["dir"] = lang == "ur" ? "rtl" : "ltr";
  for (const std::string_view key : kExtrasTextKeys) {
    // The page puts the file's title in place of the placeholder itself.
    texts[std::string(key)] = state::ui_text(lang, key, {{"title", "{title}"}});
  }
  return json_text(texts);
}

RemoteInitScripts assemble_remote_init_scripts(const RemoteScriptTexts& scripts, std::string_view policy_document,
                                               const policy::Policy& policy, std::string_view extras_texts) {
  const std::string guard = strip_line_comments(scripts.guard);
  const std::string extras = strip_line_comments(scripts.extras);
  const std::string scanner = strip_line_comments(scripts.scanner);
  const std::string bar = strip_line_comments(scripts.bar);
  const std::string host = json_text(policy.app_host);
  const std::string prefixes = json_text(policy.offline_save_prefixes);
  // The scanner gets the bar's texts for their "lang": it speaks the program's language.
  const std::string port = json_text(std::string(kBarWorld));
  // The order must follow the holes of the template: seven here, five for the bar. Only the number
  // is checked, so two swapped arguments would go unnoticed. The policy document is inserted as it
  // stands and must already be a valid JavaScript expression.
  const std::string_view page_args[] = {guard, policy_document, extras, host, scanner, host, extras_texts};
  const std::string_view bar_args[] = {bar, host, prefixes, extras_texts, port};
  std::optional<std::string> page = fill_template(kPageTemplate, page_args);
  std::optional<std::string> in_bar_world = fill_template(kBarTemplate, bar_args);
  if (!page || !in_bar_world) fatal("remote init scripts: template and arguments differ");
  return {std::move(*page), std::move(*in_bar_world)};
}

RemoteInitScripts build_remote_init_scripts(std::string_view lang) {
  const auto text = [](std::string_view path) {
    const std::optional<std::string_view> s = inject_script(path);
    if (!s) fatal("remote init script: " + std::string(path) + " is not compiled in");
    return *s;
  };
  return assemble_remote_init_scripts({text("/guard.js"), text("/extras.js"), text("/scanner.js"), text("/bar.js")},
                                      policy::policy_document(), policy::load_policy(), extras_texts(lang));
}

std::vector<platform::InitScript> remote_init_scripts(const RemoteInitScripts& scripts) {
  return {platform::InitScript{scripts.page, true, {}}, platform::InitScript{scripts.bar, true, std::string(kBarWorld)}};
}

nlohmann::json bar_state(const BarState& state) {
  return nlohmann::json{{"online", state.online}, {"signedOut", state.signed_out}};
}

std::string bar_state_script(const BarState& state) {
  // The test before the call makes the push do nothing in a document where the bar has not defined
  // its function; calling it regardless would throw there.
  return "window.__qlDesktopBarState && window.__qlDesktopBarState(" + json_text(bar_state(state)) + ");";
}

}  // namespace ql::shell
