#include "src/state/ui_texts.h"

#include <mutex>

#include <nlohmann/json.hpp>

#include "src/state/app_state.h"

namespace ql::state {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

bool is_key_char(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

// What a text's first strong letter will be, read as a notification daemon reads it (after
// spaces, digits, signs and isolate marks, which it reads through): a Latin letter, a
// {placeholder} (whatever its value starts with), a letter of another script, or none.
enum class Opening { Latin, Value, Other, None };

Opening opening_of(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '{') return Opening::Value;
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return Opening::Latin;
    // U+2066 … U+2069: E2 81 A6 … E2 81 A9.
    if (text.substr(i, 2) == "\xE2\x81" && i + 2 < text.size()) {
      const auto third = static_cast<unsigned char>(text[i + 2]);
      if (third >= 0xA6 && third <= 0xA9) {
        i += 2;
        continue;
      }
    }
    if (static_cast<unsigned char>(c) >= 0x80) return Opening::Other;  // a letter of another script
  }
  return Opening::None;
}

// Whether a text of `lang` needs its direction marked at its start: its first strong letter may
// belong to the other direction. An Urdu text is judged as written (a value there may be Latin);
// an English one as filled in, since only a value with letters of another script can turn it.
bool needs_mark(std::string_view lang, std::string_view text) {
  const Opening o = opening_of(text);
  if (lang == "ur") return o == Opening::Latin || o == Opening::Value;
  return o == Opening::Other;
}

bool all_ascii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::mutex g_mu;
std::shared_ptr<const UiTexts> g_texts;  // under g_mu
std::string g_lang = "en";                  // under g_mu

}  // namespace

UiTexts UiTexts::from_module(std::string_view source) {
  UiTexts out;
  std::string table;  // the table being read, or empty between tables
  while (!source.empty()) {
    const std::size_t end = source.find('\n');
    std::string_view line = trim(source.substr(0, end));
    source.remove_prefix(end == std::string_view::npos ? source.size() : end + 1);
    if (table.empty()) {
      for (const char* name : {"en", "ur"}) {
        if (line == std::string("export const ") + name + " = Object.freeze({") table = name;
      }
      continue;
    }
    if (line.starts_with("});")) {
      table.clear();
      continue;
    }
    std::size_t k = 0;
    while (k < line.size() && is_key_char(line[k])) ++k;
    if (k == 0 || line.substr(k, 2) != ": ") continue;
    std::string_view value = line.substr(k + 2);
    if (value.ends_with(",")) value.remove_suffix(1);
    if (!value.starts_with('"')) continue;
    nlohmann::json parsed = nlohmann::json::parse(value, nullptr, false);
    if (!parsed.is_string()) continue;
    out.tables_[table][std::string(line.substr(0, k))] = parsed.get<std::string>();
  }
  return out;
}

bool UiTexts::has(std::string_view lang, std::string_view key) const {
  auto table = tables_.find(lang);
  if (table == tables_.end()) return false;
  auto it = table->second.find(key);
  return it != table->second.end() && !it->second.empty();
}

std::string UiTexts::text(std::string_view lang, std::string_view key, const TextVars& vars) const {
  const std::string_view use = lang == "ur" ? "ur" : "en";
  std::string_view found = key;
  std::string_view from = "en";
  for (std::string_view l : {use, std::string_view("en")}) {
    if (has(l, key)) {
      found = tables_.find(l)->second.find(key)->second;
      from = l;
      break;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < found.size();) {
    if (found[i] == '{') {
      std::size_t j = i + 1;
      while (j < found.size() && is_key_char(found[j])) ++j;
      if (j > i + 1 && j < found.size() && found[j] == '}') {
        const std::string_view name = found.substr(i + 1, j - i - 1);
        for (const auto& [n, v] : vars) {
          if (n != name || v.empty()) continue;
          out += isolate_value(from, v);
          break;
        }
        i = j + 1;
        continue;
      }
    }
    out += found[i++];
  }
  return needs_mark(from, from == "ur" ? found : std::string_view(out)) ? paragraph(from, std::move(out)) : out;
}

std::string isolate_value(std::string_view lang, std::string_view value) {
  // Latin letters, digits and signs cannot turn an English line: only what else a value holds.
  if (lang != "ur" && all_ascii(value)) return std::string(value);
  return "\u2068" + std::string(value) + "\u2069";
}

std::string paragraph(std::string_view lang, std::string text) {
  if (lang == "ur") return text.starts_with("\u200F") ? text : "\u200F" + text;
  return !text.starts_with("\u200E") && needs_mark("en", text) ? "\u200E" + text : text;
}

void set_ui_texts(std::shared_ptr<const UiTexts> texts) {
  std::lock_guard lock(g_mu);
  g_texts = std::move(texts);
}

std::string ui_text(std::string_view lang, std::string_view key, const TextVars& vars) {
  std::shared_ptr<const UiTexts> texts;
  {
    std::lock_guard lock(g_mu);
    texts = g_texts;
  }
  if (!texts) return UiTexts().text(lang, key, vars);
  return texts->text(lang, key, vars);
}

void set_ui_lang(std::string_view lang) {
  std::lock_guard lock(g_mu);
  g_lang = lang == "ur" ? "ur" : "en";
}

std::string ui_lang() {
  std::lock_guard lock(g_mu);
  return g_lang;
}

std::string ui_text_now(std::string_view key, const TextVars& vars) { return ui_text(ui_lang(), key, vars); }

std::string ui_text(AppState& state, std::string_view key, const TextVars& vars) {
  return ui_text(state.settings.with([](const Settings& s) { return s.lang; }), key, vars);
}

}  // namespace ql::state
