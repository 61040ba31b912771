#pragma once
// Shared by the state tests: a throw-away folder, small file helpers and the process's log.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

#include "core/report/log_folder.h"

namespace ql::state::testing {

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "ql-state-XXXXXX").string();
    if (::mkdtemp(tmpl.data())) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    // Read-only folders made by a test must not keep their contents alive.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void write_file(const std::filesystem::path& p, std::string_view bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The program's log (one per process: the folder of whoever set it first, else one of its own).
inline std::string process_log_text() {
  if (!report::log_folder()) {
    const auto dir = std::filesystem::temp_directory_path() / ("ql-test-log-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    report::set_log_folder(dir);
  }
  // The folder is set once per process: an earlier test's program may have set it to its data
  // folder, which that test removed when it ended.
  std::filesystem::create_directories(*report::log_folder());
  return read_file(*report::log_folder() / "quillora.log");
}

// What the log gained while `run` ran.
template <class Fn>
std::string logged_by(Fn&& run) {
  const std::size_t before = process_log_text().size();
  run();
  return process_log_text().substr(before);
}

}  // namespace ql::state::testing
