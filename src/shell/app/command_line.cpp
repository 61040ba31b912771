/*
 * Scans the whole argument list before answering, so the order of the flags does not matter and
 * help wins over version. Other arguments are passed over: "--hidden -V" still prints the version
 * with exit code 0.
 */
#include "src/shell/app/command_line.h"

namespace ql::shell {

std::optional<CommandLineAnswer> command_line_answer(const std::vector<std::string>& args,
                                                     const std::string& product_name, const std::string& version) {
  bool want_help = false;
  bool want_version = false;
  // Starts at 1 to skip the program's name; an empty list never enters the loop and ends in
  // nullopt, which lets the program start.
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") want_help = true;
    if (a == "--version" || a == "-V") want_version = true;
  }
  if (want_help) {
    return CommandLineAnswer{
        "Usage: quillora [--hidden] [quillora:LINK]\n" + product_name + " " + version +
            ", the desktop companion of the online academy.\n"
            "\n"
            "  --hidden        start in the tray without showing the window (used when starting at\n"
            "                  login); where the desktop has no tray, the window shows as usual\n"
            "  quillora:LINK   open an academy link in the running program\n"
            "  --version, -V   print the version and exit\n"
            "  --help, -h      print this help and exit\n",
        0};
  }
  if (want_version) return CommandLineAnswer{product_name + " " + version + "\n", 0};
  return std::nullopt;
}

}  // namespace ql::shell
