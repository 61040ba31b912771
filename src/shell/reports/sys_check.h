#pragma once
// The computer as the pre-class device check sees it: processor, memory, operating system and
// the free space of the data folder's disk, rated "good", "ok" or "weak" for live classes.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ql::shell {

// What could be measured; an absent value was not measured.
struct SysFacts {
  std::optional<std::uint64_t> cores;
  std::string cpu;
  std::optional<std::uint64_t> ram_total_mb;
  std::optional<std::uint64_t> ram_avail_mb;
  std::string os;
  std::string os_build;
  std::optional<std::uint64_t> disk_free_mb;
  std::optional<std::uint64_t> disk_total_mb;
};

// "weak" when measured free disk is under 1,024 MB, or 1–3 cores, or 1–4,095 MB of memory, or
// acceleration is off; "ok" when memory is under 8,192 MB, or cores under 8, or free disk under
// 5,120 MB; else "good". A value that was not measured (or a count of zero cores or zero
// memory, which no working computer reports) never meets a rule. A disk that was measured
// counts even below 1 MB free. Acceleration absent counts as on.
std::string rate_system(const SysFacts& facts, std::optional<bool> hw_accel);

// The measurements from /proc, statvfs and /etc/os-release. The files are parameters so tests
// can hand in their own.
struct SysSources {
  std::filesystem::path cpuinfo = "/proc/cpuinfo";
  std::filesystem::path meminfo = "/proc/meminfo";
  std::filesystem::path os_release = "/etc/os-release";
  std::filesystem::path os_release_fallback = "/usr/lib/os-release";
};
SysFacts measure_system(const std::filesystem::path& data_dir, const SysSources& sources = {});

// The command's answer (byte-ordered keys): 0 and "" for what was not measured, hwAccel as
// passed (null when absent), quality and lowPerf.
nlohmann::json sys_check_json(const SysFacts& facts, std::optional<bool> hw_accel);
nlohmann::json sys_check(const std::filesystem::path& data_dir, std::optional<bool> hw_accel);

// One value of an os-release text (quotes and backslash escapes removed), or nothing.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);

}  // namespace ql::shell
