#pragma once
// Arguments answered without starting the program: --version and --help print and end the
// process before the single-instance hand-over could pass them to a running window.
#include <optional>
#include <string>
#include <vector>

namespace ql::shell {

struct CommandLineAnswer {
  std::string text;  // for standard output, ends with a newline
  int exit_code = 0;
};

// The answer when the arguments after the program's name ask for the version or the help;
// nothing when the program should start.
std::optional<CommandLineAnswer> command_line_answer(const std::vector<std::string>& args,
                                                     const std::string& product_name, const std::string& version);

}  // namespace ql::shell
