#pragma once
// The texts a person sees that the native side shows itself (notifications, the ring card's
// lines), taken from the local interface's own text tables (ui/js/i18n.js, compiled into the
// program), so both sides say the same thing in the same language and no text is written twice.
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ql::state {

class AppState;

// Values for the {placeholders} of a text, by name.
using TextVars = std::vector<std::pair<std::string, std::string>>;

class UiTexts {
 public:
  // Reads the `en` and `ur` tables of the interface's text module: one `key: "text",` entry a
  // line, the text a JSON string. Anything else in the module is skipped.
  static UiTexts from_module(std::string_view source);

  // The interface's rule: the text in `lang`, else in English, else the key itself; each
  // {name} takes its value. A value that could turn the line around is a bidi isolate
  // (isolate_value), and a text whose first strong letter may be of the other direction (a
  // Latin word's or a value's in Urdu, an Urdu name's in English) opens with its language's
  // mark (paragraph): a name keeps its order inside the sentence, and a notice its direction.
  std::string text(std::string_view lang, std::string_view key, const TextVars& vars = {}) const;
  bool has(std::string_view lang, std::string_view key) const;

 private:
  std::map<std::string, std::map<std::string, std::string, std::less<>>, std::less<>> tables_;
};

// A value put into a text of `lang`: a first-strong bidi isolate (U+2068 … U+2069), so a name
// in the other script keeps its order and leaves the words around it theirs. In Urdu always; in
// English when the value holds anything but ASCII (Latin letters, digits and signs cannot turn
// an English line, so such a value is put in as it is).
std::string isolate_value(std::string_view lang, std::string_view value);
// A paragraph of `lang` as a notice shows it. Notification daemons take a paragraph's direction
// from its first strong letter and do not look past isolates: an Urdu paragraph is led by a
// right-to-left mark (U+200F), and an English one whose first letter may be of another script (a
// name in Urdu script) by a left-to-right mark (U+200E).
std::string paragraph(std::string_view lang, std::string text);

// The process's tables: set once at start-up from the compiled-in module; until then every text
// is its key.
void set_ui_texts(std::shared_ptr<const UiTexts> texts);
std::string ui_text(std::string_view lang, std::string_view key, const TextVars& vars = {});

// The language of the program's own texts right now: the settings' `lang` as the program last
// applied it ("en" until then). Texts shown far from the settings (a notification after a
// download, the payments notice) read it here, so they follow a change at once.
void set_ui_lang(std::string_view lang);
std::string ui_lang();
// ui_text in that language.
std::string ui_text_now(std::string_view key, const TextVars& vars = {});
// ui_text in the language of the state's settings at this moment.
std::string ui_text(AppState& state, std::string_view key, const TextVars& vars = {});

}  // namespace ql::state
