/*
 * Prepares text for a desktop entry's Exec line: exec_quote goes first, then desktop_string_escape
 * doubles the backslashes it added, so $ becomes \$ and then \\$.
 */
#include "core/text/desktop_exec.h"

namespace ql::text {

std::string exec_quote(std::string_view arg) {
  std::string out = "\"";
  for (char c : arg) {
    switch (c) {
      case '"':
      case '`':
      case '$':
      case '\\': out += '\\'; out += c; break;
      case '%': out += "%%"; break;
      default: out += c;
    }
  }
  out += '"';
  return out;
}

std::string desktop_string_escape(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  for (char c : value) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string_view without_deleted_suffix(std::string_view exe_link) {
  constexpr std::string_view kDeleted = " (deleted)";
  // Strictly longer, so a name consisting of the suffix alone is kept instead of becoming empty.
  if (exe_link.size() > kDeleted.size() && exe_link.ends_with(kDeleted)) exe_link.remove_suffix(kDeleted.size());
  return exe_link;
}

}  // namespace ql::text
