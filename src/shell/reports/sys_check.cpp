/*
 * Measures the machine and turns the result into a rating and a JSON answer. measure_system reads
 * the text files whole, picks values out with the two line parsers and asks the system for cores
 * and disk space; whatever fails leaves its field absent or empty. sys_check_json rates those
 * facts before absent numbers become 0, so the rating can still tell "not measured" from a real
 * zero. No state is kept between calls.
 */
#include "src/shell/reports/sys_check.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <sstream>

#include "core/text/spaces.h"
#include "core/text/utf8.h"

namespace ql::shell {

namespace {

constexpr std::uint64_t kMiB = 1'048'576;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened reads like an empty one, so the parsers simply find no key in it.
  if (!in) return {};
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool in_range(const std::optional<std::uint64_t>& v, std::uint64_t low, std::uint64_t high) {
  return v && *v >= low && *v <= high;
}

// "Key:   value" lines (/proc/cpuinfo, /proc/meminfo): the first value of that key, trimmed.
std::optional<std::string> colon_value(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    // The whole trimmed key must match: "model" does not find "model name". /proc/cpuinfo repeats
    // its keys for each processor, and the first one answers.
    if (text::trim(line.substr(0, colon)) != key) continue;
    return std::string(text::trim(line.substr(colon + 1)));
  }
  return std::nullopt;
}

// "<n> kB" of /proc/meminfo in MB.
std::optional<std::uint64_t> meminfo_mb(std::string_view text, std::string_view key) {
  auto v = colon_value(text, key);
  if (!v) return std::nullopt;
  std::uint64_t kb = 0;
  auto [ptr, ec] = std::from_chars(v->data(), v->data() + v->size(), kb);
  // Parsing stops at the first non-digit, so the unit needs no handling: "16384256 kB" gives
  // 16384256, and dividing by 1024 rounds down to 16000. Text without a leading number counts as
  // not measured.
  if (ec != std::errc() || ptr == v->data()) return std::nullopt;
  return kb / 1024;
}

}  // namespace

std::string rate_system(const SysFacts& f, std::optional<bool> hw_accel) {
  const bool disk_known = f.disk_free_mb.has_value();
  const std::uint64_t disk = f.disk_free_mb.value_or(0);
  // An empty hw_accel does not equal false, so only a reported false makes the rating weak. Disk
  // has its own known flag because a measured 0 must count, whereas in_range from 1 leaves zero
  // cores or memory out.
  if ((disk_known && disk <= 1023) || in_range(f.cores, 1, 3) || in_range(f.ram_total_mb, 1, 4095) ||
      hw_accel == false) {
    return "weak";
  }
  // The weak ranges have already returned, so this effectively catches 4 to 7 cores, 4096 to 8191
  // MB of memory or 1024 to 5119 MB free. With 8 cores and 16000 MB, 5119 MB free is "ok" and 5120
  // is "good".
  if (in_range(f.ram_total_mb, 1, 8191) || in_range(f.cores, 1, 7) || (disk_known && disk <= 5119)) return "ok";
  return "good";
}

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text::trim(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos || line.substr(0, eq) != key) continue;
    std::string_view raw = line.substr(eq + 1);
    std::string value;
    char quote = 0;
    if (!raw.empty() && (raw.front() == '"' || raw.front() == '\'')) {
      quote = raw.front();
      raw.remove_prefix(1);
    }
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const char c = raw[i];
      // Text after the closing quote is ignored; a quote that is never closed runs to the end of
      // the line.
      if (quote && c == quote) break;
      // Single quotes keep backslashes literal, as in a shell. Elsewhere the next character is
      // taken as it stands, so an escaped quote does not end the value; a backslash at the very
      // end is kept.
      if (c == '\\' && quote != '\'' && i + 1 < raw.size()) {
        value += raw[++i];
        continue;
      }
      value += c;
    }
    return value;
  }
  return std::nullopt;
}

SysFacts measure_system(const std::filesystem::path& data_dir, const SysSources& sources) {
  SysFacts f;
  const long cores = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (cores > 0) f.cores = static_cast<std::uint64_t>(cores);

  const std::string cpuinfo = read_text(sources.cpuinfo);
  // File text may hold invalid UTF-8, on which the JSON library's dump throws by default, hence
  // decode_lossy.
  if (auto name = colon_value(cpuinfo, "model name")) f.cpu = text::decode_lossy(*name);

  const std::string meminfo = read_text(sources.meminfo);
  f.ram_total_mb = meminfo_mb(meminfo, "MemTotal");
  f.ram_avail_mb = meminfo_mb(meminfo, "MemAvailable");

  std::string release = read_text(sources.os_release);
  // The fallback replaces the first file only when that gave no text at all; the two are never
  // merged.
  if (release.empty()) release = read_text(sources.os_release_fallback);
  auto pretty = os_release_value(release, "PRETTY_NAME");
  if (!pretty || pretty->empty()) pretty = os_release_value(release, "NAME");
  if (pretty) f.os = text::decode_lossy(std::string(text::trim(*pretty)));
  if (auto version = os_release_value(release, "VERSION_ID")) f.os_build = text::decode_lossy(*version);

  struct statvfs vfs {};
  if (!data_dir.empty() && ::statvfs(data_dir.c_str(), &vfs) == 0) {
    // f_bavail counts the blocks open to unprivileged users, leaving out the reserved ones.
    // Widening comes before the multiplication: 2,621,440 blocks of 4096 bytes give 10240 MB.
    f.disk_free_mb = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize / kMiB;
    f.disk_total_mb = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize / kMiB;
  }
  return f;
}

nlohmann::json sys_check_json(const SysFacts& f, std::optional<bool> hw_accel) {
  const std::string quality = rate_system(f, hw_accel);
  nlohmann::json j = nlohmann::json::object();
  j["cores"] = f.cores.value_or(0);
  j["cpu"] = f.cpu;
  j["diskFreeMb"] = f.disk_free_mb.value_or(0);
  j["diskTotalMb"] = f.disk_total_mb.value_or(0);
  j["hwAccel"] = hw_accel ? nlohmann::json(*hw_accel) : nlohmann::json(nullptr);
  j["lowPerf"] = quality == "weak";
  j["os"] = f.os;
  j["osBuild"] = f.os_build;
  j["quality"] = quality;
  j["ramAvailMb"] = f.ram_avail_mb.value_or(0);
  j["ramTotalMb"] = f.ram_total_mb.value_or(0);
  return j;
}

nlohmann::json sys_check(const std::filesystem::path& data_dir, std::optional<bool> hw_accel) {
  return sys_check_json(measure_system(data_dir), hw_accel);
}

}  // namespace ql::shell
