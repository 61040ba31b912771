#pragma once
// The Exec line of a desktop entry (a URL-scheme handler, a start-at-login entry): the program's
// path quoted by the desktop-entry rules, and the key file's own string escaping on top.
#include <string>
#include <string_view>

namespace ql::text {

// One Exec argument inside double quotes: a backslash before each double quote, backquote,
// dollar sign and backslash, and every "%" doubled (a single one would start a field code).
// This is the key's value before the file's string escaping.
std::string exec_quote(std::string_view arg);

// The key file's escaping of a string value: every backslash doubled. Line breaks, tabs and
// other control characters cannot stand in an entry; callers refuse them before.
std::string desktop_string_escape(std::string_view value);

// The kernel's name of a running program whose file was replaced or removed ends in
// " (deleted)"; this is the text without that ending (unchanged when it has none).
std::string_view without_deleted_suffix(std::string_view exe_link);

}  // namespace ql::text
