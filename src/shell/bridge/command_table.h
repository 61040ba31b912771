#pragma once
// The commands the local interface may call, with the kind of each argument and where each
// body runs. This is the one list of commands of the program; the access table and the
// dispatcher are both built from it.
#include <cstdint>
#include <span>
#include <string_view>

namespace ql::shell {

enum class ArgKind : std::uint8_t {
  Text,         // a JSON string; missing or null is an error
  OptText,      // a JSON string; missing or null is none
  Bool,         // true or false; missing or null is an error
  OptBool,      // true or false; missing or null is none
  OptU64,       // a non-negative JSON integer that fits 64 bits; missing or null is none
  SettingsRecord,  // the whole settings record (object or positional array); missing is an error
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
};

enum class Runs : std::uint8_t { AtOnce, Task };

struct CommandSpec {
  std::string_view name;
  Runs runs;
  std::span<const ArgSpec> args;  // in reading order
};

// All 43 commands, in the order the interface documentation lists them.
std::span<const CommandSpec> command_table();

// Exact, case-sensitive lookup; nullptr for any other name.
const CommandSpec* find_command(std::string_view name);

}  // namespace ql::shell
