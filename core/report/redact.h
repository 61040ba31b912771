#pragma once
// Redaction of every text that leaves the program for a file a person may read or pass on:
// log lines, the crash record and problem reports.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/text/utf8.h"

namespace ql::report {

// Masks, in this order: the user's folder name after a home-folder prefix ("[user]"), every
// listed name and its longer words in any letter case ("[name]"), then token by token secrets,
// URL queries and user-info, e-mail addresses and long numbers (mask_token). Class session
// keys are no secret and stand in full.
//
// The result is always valid UTF-8: invalid input sequences become U+FFFD (one per maximal
// subpart) before anything else, so a malformed line still yields a writable log line and a
// JSON-safe crash message. Never fails.
std::string redact_text(std::string_view text, std::span<const std::string> names = {});

// Appends the masked form of one token (a maximal run of non-delimiters) to `out`.
void mask_token(std::string_view token, std::string& out);

// The first n characters (Unicode scalar values) of a text; never splits a character.
using text::take_chars;

// Walks a text line by line. Lines end at a line feed; a carriage return right before it is
// not part of the line; a last line without a line feed counts.
struct LineCursor {
  std::string_view text;
  std::size_t pos = 0;
};

// The next line (without its line end) whose content is not blank, or nothing at the end.
std::optional<std::string_view> next_nonblank_line(LineCursor& cursor);

}  // namespace ql::report
