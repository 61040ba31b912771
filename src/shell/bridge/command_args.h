#pragma once
// Decoding of a command's arguments by the kinds of its table row.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "src/shell/bridge/command_table.h"

namespace ql::shell {

// The decoded arguments of one call. Optional arguments that were missing or null are absent.
class Args {
 public:
  using Value = std::variant<std::string, bool, std::uint64_t, nlohmann::json>;

  void set(std::string key, Value v) { values_.insert_or_assign(std::move(key), std::move(v)); }
  bool has(std::string_view key) const { return values_.find(key) != values_.end(); }

  // Accessors for the kinds; a required argument that is absent yields the empty value,
  // which cannot happen after a successful read.
  std::string text(std::string_view key) const;
  std::optional<std::string> opt_text(std::string_view key) const;
  bool flag(std::string_view key) const;
  std::optional<bool> opt_flag(std::string_view key) const;
  std::optional<std::uint64_t> number(std::string_view key) const;
  const nlohmann::json& record(std::string_view key) const;

 private:
  template <class T>
  const T* get(std::string_view key) const;
  std::map<std::string, Value, std::less<>> values_;
};

// "invalid argument `<key>` of command `<command>`: <reason>"
std::string argument_error(std::string_view command, std::string_view key, std::string_view reason);

// Reads the arguments of `desc` from `args` in the row's order; the first error is returned.
// A raw byte body fails at the first argument the command reads.
Result<Args> read_args(const CommandSpec& desc, const nlohmann::json& args, bool raw_body);

}  // namespace ql::shell
