/*
 * Holds both ends of the JSON protocol between a page and the program. The script's invoke sends a
 * command with args or base64 raw bytes plus the window's key; message_has_key, message_command
 * and parse_message take that text apart, and encode_reply builds the answer that settles the
 * page's promise. Events go the other way, as a script from emit_script that calls the page's
 * dispatch function. The field names and the origin text are written out in both the JavaScript
 * and the C++, so they must change together.
 */
#include "src/platform/bridge.h"

#include <array>
#include <cstdint>

#include "core/crypto/base64.h"
#include "core/crypto/hex.h"
#include "core/crypto/random.h"
#include "core/sync/fatal.h"

namespace ql::platform::bridge {

namespace {

// Dumps never throw: invalid UTF-8 in a value is replaced, not an exception on the main loop.
std::string dump(const nlohmann::json& value) {
  // Indent -1 keeps the output on one line, and the false leaves non-ASCII characters unescaped.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

bool is_local_origin(std::string_view url) {
  constexpr std::string_view origin = "ql-app://localhost";
  if (url.substr(0, origin.size()) != origin) return false;
  // The bare origin is accepted here, which also keeps the index below within the text.
  if (url.size() == origin.size()) return true;
  // The host must end here: "ql-app://localhost.example/" or "ql-app://localhost:8/" is not it.
  char next = url[origin.size()];
  return next == '/' || next == '?' || next == '#';
}

// The text is a function expression that does nothing until bridge_script_for appends its
// argument. In toBase64 the bytes go in chunks because apply turns each one into an argument and
// engines limit their number: 70000 bytes make chunks of 32768, 32768 and 4464. listen wraps each
// handler in a new entry, so a function registered twice runs twice and each returned function
// removes only its own entry. dispatch walks a copy of the set, so handlers may unsubscribe
// meanwhile, and rethrows failures from a timer so the remaining handlers still run.
const std::string& bridge_script() {
  // Everything the page could replace later (JSON, the handler's postMessage) is taken now, at
  // document start, before any page script runs. The object is frozen and not configurable.
  static const std::string script = R"JS((function (key) {
  "use strict";
  if (location.origin !== "ql-app://localhost" || window.__QL_IPC__) return;
  var mh = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.ql;
  if (!mh) return;
  var post = mh.postMessage.bind(mh);
  var stringify = JSON.stringify, parse = JSON.parse;
  var listeners = new Map();
  function toBuffer(text) {
    var bin = atob(text), out = new Uint8Array(bin.length);
    for (var i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
    return out.buffer;
  }
  function toBase64(data) {
    var bytes = data instanceof ArrayBuffer ? new Uint8Array(data)
      : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
    var s = "";
    for (var i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }
  function text(e) { return e && e.message ? String(e.message) : String(e); }
  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      var msg;
      try {
        if (args instanceof ArrayBuffer || ArrayBuffer.isView(args))
          msg = stringify({ command: String(command), raw: toBase64(args), key: key });
        else
          msg = stringify({ command: String(command), args: args === undefined ? {} : args, key: key });
      } catch (e) { reject(text(e)); return; }
      post(msg).then(function (answer) {
        var r;
        try { r = parse(answer); } catch (e) { reject("malformed reply"); return; }
        if (r && Object.prototype.hasOwnProperty.call(r, "ok")) resolve(r.ok);
        else if (r && typeof r.bytes === "string") resolve(toBuffer(r.bytes));
        else reject(r && typeof r.error === "string" ? r.error : "malformed reply");
      }, function (e) { reject(text(e)); });
    });
  }
  function listen(event, handler) {
    var name = String(event);
    if (typeof handler !== "function") throw new TypeError("handler must be a function");
    var set = listeners.get(name);
    if (!set) { set = new Set(); listeners.set(name, set); }
    var entry = function (payload) { handler(payload); };
    set.add(entry);
    return function () { set.delete(entry); };
  }
  function dispatch(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (h) {
      try { h(payload); } catch (e) { setTimeout(function () { throw e; }, 0); }
    });
  }
  Object.defineProperty(window, "__QL_IPC__", {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__QL_IPC_EVENT__", {
    value: dispatch, writable: false, configurable: false, enumerable: false });
}))JS";
  // Built once and holding no key, so all windows can share it and the reference stays valid.
  return script;
}

// Dumping the key as JSON quotes and escapes it into a string literal. It arrives as a function
// argument and stays in the closure, on neither of the two window properties.
std::string bridge_script_for(std::string_view key) {
  return bridge_script() + "(" + dump(nlohmann::json(std::string(key))) + ");\n";
}

std::string new_window_key() {
  std::array<std::uint8_t, 32> bytes{};
  // The function has no error result, so a failure goes to fatal. On success 32 bytes become 64
  // hex digits.
  if (auto r = crypto::random_bytes(bytes); !r) fatal("no random source for the bridge key: " + r.error());
  return crypto::to_hex(bytes);
}

bool message_has_key(std::string_view text, std::string_view key) {
  // Otherwise a message carrying "key":"" would match a window without a key.
  if (key.empty()) return false;
  // With no callback and exceptions off, bad JSON comes back as a discarded value instead of a
  // throw. The other parsers here rely on the same.
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return false;
  auto it = doc.find("key");
  if (it == doc.end() || !it->is_string()) return false;
  const auto& got = it->get_ref<const std::string&>();
  // The loop below indexes got by the length of key, so the sizes must agree first.
  if (got.size() != key.size()) return false;
  // Compared without an early exit, so timing does not tell a page how much of a guess was right.
  unsigned char diff = 0;
  // Equal bytes XOR to 0, and OR keeps any difference: 'a' against 'c' is 0x61 ^ 0x63 = 0x02, and
  // no later byte can clear it.
  for (std::size_t i = 0; i < key.size(); ++i) diff |= static_cast<unsigned char>(got[i] ^ key[i]);
  return diff == 0;
}

// Event "tick" with payload {"n":1} ends in d("tick",{"n":1}). Where the bridge was not installed,
// the typeof test makes the script do nothing.
std::string emit_script(std::string_view event, const nlohmann::json& payload) {
  // JSON text is valid JavaScript for literals, so the values go in as they are.
  return "(function(){if(location.origin!==\"ql-app://localhost\")return;"
         "var d=window.__QL_IPC_EVENT__;if(typeof d===\"function\")d(" +
         dump(nlohmann::json(std::string(event))) + "," + dump(payload) + ");})();";
}

Result<std::string> message_command(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return err(std::string(kBadMessageText));
  auto it = doc.find("command");
  if (it == doc.end() || !it->is_string()) return err(std::string(kBadMessageText));
  return it->get<std::string>();
}

Result<Message> parse_message(std::string_view text) {
  auto doc = nlohmann::json::parse(text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return err(std::string(kBadMessageText));
  auto cmd = doc.find("command");
  if (cmd == doc.end() || !cmd->is_string()) return err(std::string(kBadMessageText));
  Message m;
  m.command = cmd->get<std::string>();
  // raw wins over args: when both are present, args is ignored and left null.
  if (auto raw = doc.find("raw"); raw != doc.end()) {
    if (!raw->is_string()) return err(std::string(kBadMessageText));
    auto bytes = crypto::base64_decode(raw->get_ref<const std::string&>());
    if (!bytes) return err(std::string(kBadMessageText));
    m.raw = true;
    m.body = std::move(*bytes);
    m.args = nullptr;
    return m;
  }
  auto args = doc.find("args");
  // Missing args become an empty object, as in the script's invoke. Other values, an explicit null
  // or an array included, pass through unchecked.
  m.args = args == doc.end() ? nlohmann::json::object() : std::move(*args);
  return m;
}

std::string encode_call(std::string_view command, const nlohmann::json& args, std::string_view key) {
  nlohmann::json m = nlohmann::json::object();
  m["command"] = std::string(command);
  m["args"] = args;
  // Without a key the field is left out, and message_has_key refuses such a message.
  if (!key.empty()) m["key"] = std::string(key);
  return dump(m);
}

std::string encode_raw_call(std::string_view command, const std::vector<std::uint8_t>& body, std::string_view key) {
  nlohmann::json m = nlohmann::json::object();
  m["command"] = std::string(command);
  m["raw"] = crypto::base64_encode(std::span<const std::uint8_t>(body));
  if (!key.empty()) m["key"] = std::string(key);
  return dump(m);
}

std::string encode_reply(const Reply& reply) {
  nlohmann::json r = nlohmann::json::object();
  switch (reply.kind) {
    case Reply::Kind::Ok:
      // A null value still gives {"ok":null}; the script tests for the property and not its value,
      // so the promise resolves with null.
      r["ok"] = reply.value;
      break;
    case Reply::Kind::Bytes:
      r["bytes"] = crypto::base64_encode(std::span<const std::uint8_t>(reply.data));
      break;
    case Reply::Kind::Error:
      r["error"] = reply.error;
      break;
  }
  return dump(r);
}

// Sent both when no handler is set and when the handler returns false.
std::string unknown_command_text(std::string_view command) { return "unknown command " + std::string(command); }

std::string not_allowed_text(std::string_view command, std::string_view label) {
  return "command " + std::string(command) + " not allowed on window " + std::string(label);
}

}  // namespace ql::platform::bridge
