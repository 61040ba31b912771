#pragma once
// The page side of the bridge and the wire format between it and the native side, shared by both
// backends so the headless tests exercise the same encoding the webviews use.
//
// Page → native: the message handler "ql" receives one JSON text
//   {"command": "<name>", "args": <value>, "key": "<window key>"}    normal call
//   {"command": "<name>", "raw": "<base64>", "key": "<window key>"}  raw byte body
// The key is a random secret made per window and written only into the bridge script, which only
// documents of the local origin receive. Any document in the webview can post to the handler, and
// the window's address says nothing about which document posted (the old page keeps running while
// a new one loads), so the key is what tells a local document's message from any other.
// Native → page: the reply is one JSON text {"ok": <value>} | {"bytes": "<base64>"} |
//   {"error": "<text>"}; the script resolves with the value, an ArrayBuffer, or rejects with the text.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "src/platform/types.h"

namespace ql::platform::bridge {

inline constexpr std::string_view kHandlerName = "ql";

// True for addresses on the local origin: scheme ql-app, host localhost, no port or user info.
bool is_local_origin(std::string_view url);

// The document-start script that defines window.__QL_IPC__ on local-origin pages: a function
// expression taking the window key (the same text for every window).
const std::string& bridge_script();
// What a window's webview injects: the script above applied to that window's key.
std::string bridge_script_for(std::string_view key);
// A fresh window key: 32 random bytes in hexadecimal. Stops the program when the system has no
// random source, as every other secret of the program does.
std::string new_window_key();
// True when the message carries exactly `key` (never for an empty key).
bool message_has_key(std::string_view text, std::string_view key);

// The one command name through which a page listens to events; the access table grants it per
// window, and only windows granted it hear events.
inline constexpr std::string_view kEventListenCommand = "event_listen";

// The script that delivers one event to the page's listeners (checks the origin itself first).
std::string emit_script(std::string_view event, const nlohmann::json& payload);

struct Message {
  std::string command;
  nlohmann::json args;
  bool raw = false;
  std::vector<std::uint8_t> body;
};

// Reads the envelope only; the command's arguments are decoded separately, after the access check.
Result<std::string> message_command(std::string_view text);
Result<Message> parse_message(std::string_view text);
// The text a page's invoke() would send (the headless backend simulates pages with it).
// `key` is left out when empty, as a page without the bridge script would send it.
std::string encode_call(std::string_view command, const nlohmann::json& args, std::string_view key = {});
std::string encode_raw_call(std::string_view command, const std::vector<std::uint8_t>& body,
                            std::string_view key = {});

std::string encode_reply(const Reply& reply);

// Error texts the backend answers with itself.
std::string unknown_command_text(std::string_view command);
std::string not_allowed_text(std::string_view command, std::string_view label);
inline constexpr std::string_view kForeignPageText = "commands are only available to the local interface";
inline constexpr std::string_view kNoReplyText = "no reply";
inline constexpr std::string_view kBadMessageText = "malformed bridge message";

}  // namespace ql::platform::bridge
