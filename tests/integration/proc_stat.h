#pragma once
// Every process's /proc/<pid>/stat as the kernel writes it, for the tests that look for the web
// processes the program started. A process may end while it is read: it is passed over.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

namespace ql::testing {

struct ProcStat {
  int pid = 0;
  std::string comm;                 // at most 15 characters: the kernel keeps no more
  std::vector<std::string> fields;  // what follows the name: state, ppid, ... (field 3 on)
};

inline std::vector<ProcStat> read_proc_stats() {
  std::vector<ProcStat> out;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string pid = entry.path().filename().string();
    if (pid.empty() || !std::all_of(pid.begin(), pid.end(), [](char c) { return c >= '0' && c <= '9'; })) continue;
    std::string text;
    try {
      std::ifstream in(entry.path() / "stat");
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      continue;  // the process ended while it was read (libstdc++ throws "No such process")
    }
    const auto open = text.find('('), close = text.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 > text.size()) continue;
    std::istringstream rest(text.substr(close + 2));
    out.push_back({std::stoi(pid), text.substr(open + 1, close - open - 1),
                   std::vector<std::string>(std::istream_iterator<std::string>(rest), std::istream_iterator<std::string>())});
  }
  return out;
}

}  // namespace ql::testing
