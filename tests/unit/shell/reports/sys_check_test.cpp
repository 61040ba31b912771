// The system check: the rating table at its edges, the answer's form, and the readers of
// /proc and os-release on files the test writes.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "src/shell/reports/sys_check.h"
#include "unit/state/state_test_support.h"

namespace ql::shell {
namespace {

using state::testing::TempDir;
using state::testing::write_file;

// Sets only the three measurements that the rating table varies. An empty optional means not
// measured, which the rating treats differently from a low value; the remaining fields keep their
// defaults.
SysFacts facts(std::optional<std::uint64_t> cores, std::optional<std::uint64_t> ram,
               std::optional<std::uint64_t> disk) {
  SysFacts f;
  f.cores = cores;
  f.ram_total_mb = ram;
  f.disk_free_mb = disk;
  return f;
}

TEST(SysCheckRating, Table) {
  struct Case {
    SysFacts f;
    // Three answers are possible: true, false, and empty for unknown. Only false lowers the
    // rating.
    std::optional<bool> accel;
    const char* quality;
  };
  // The rows sit on both sides of each limit. "good" needs 8 cores, 8192 MB of memory and 5120 MB
  // free; fewer than 4 cores, 4096 MB or 1024 MB free is "weak", and the lowest value decides. So
  // 8 cores with 4095 MB is weak, with 4096 MB ok. Zero cores or memory count as unmeasured, while
  // zero free disk does not.
  const Case cases[] = {
      {facts(8, 8192, 5120), true, "good"},
      {facts(7, 8192, 5120), true, "ok"},
      {facts(8, 8191, 5120), true, "ok"},
      {facts(8, 4095, 5120), true, "weak"},
      {facts(8, 4096, 5120), true, "ok"},
      {facts(8, 16384, 1024), true, "ok"},
      {facts(8, 16384, 1023), true, "weak"},
      {facts(8, 16384, 5119), true, "ok"},
      {facts(3, 65536, 100000), true, "weak"},
      {facts(4, 65536, 100000), true, "ok"},
      {facts(64, 65536, 100000), false, "weak"},
      {facts(64, 65536, 100000), std::nullopt, "good"},
      // Not measured: the rules that need the value are skipped.
      {facts(std::nullopt, std::nullopt, std::nullopt), std::nullopt, "good"},
      {facts(std::nullopt, std::nullopt, std::nullopt), false, "weak"},
      {facts(8, 16384, std::nullopt), true, "good"},
      {facts(0, 0, std::nullopt), true, "good"},
      // A disk measured with less than 1 MB free is rated as measured, not as unknown.
      {facts(8, 16384, 0), true, "weak"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(rate_system(c.f, c.accel), c.quality)
        << c.f.cores.value_or(0) << " cores, " << c.f.ram_total_mb.value_or(0) << " MB, "
        << c.f.disk_free_mb.value_or(0) << " MB free";
  }
}

TEST(SysCheckAnswer, KeysInOrderWithZeroForUnmeasured) {
  SysFacts f = facts(8, 16384, std::nullopt);
  f.cpu = "AMD Ryzen 7";
  f.ram_avail_mb = 9000;
  f.os = "Debian GNU/Linux 12 (bookworm)";
  f.os_build = "12";
  // The missing disk values are written as 0, yet the quality stays "good": the zero is only how
  // the answer shows them, and the rating uses the empty value. Unknown acceleration stays null.
  EXPECT_EQ(sys_check_json(f, std::nullopt).dump(),
            R"js({"cores":8,"cpu":"AMD Ryzen 7","diskFreeMb":0,"diskTotalMb":0,"hwAccel":null,"lowPerf":false,)js"
            R"js("os":"Debian GNU/Linux 12 (bookworm)","osBuild":"12","quality":"good","ramAvailMb":9000,"ramTotalMb":16384})js");
  auto weak = sys_check_json(f, false);
  EXPECT_EQ(weak["hwAccel"], false);
  EXPECT_EQ(weak["quality"], "weak");
  EXPECT_EQ(weak["lowPerf"], true);
}

TEST(SysCheckMeasure, ReadsProcAndOsRelease) {
  TempDir tmp;
  SysSources src;
  src.cpuinfo = tmp.path() / "cpuinfo";
  src.meminfo = tmp.path() / "meminfo";
  src.os_release = tmp.path() / "os-release";
  src.os_release_fallback = tmp.path() / "missing";
  // Two processors with different model names: the first one is taken, and the spaces around it
  // are trimmed.
  write_file(src.cpuinfo, "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t:   Intel(R) Core(TM) i5   \n\n"
                          "processor\t: 1\nmodel name\t: other\n");
  // The kB figures are divided by 1024 and rounded down: 16318480 gives 15936 and 9000000 gives
  // 8789. The small MemFree would show if it were taken for the available memory.
  write_file(src.meminfo, "MemTotal:       16318480 kB\nMemFree:  100 kB\nMemAvailable:    9000000 kB\n");
  write_file(src.os_release, "# comment\nNAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                             "VERSION_ID=\"12\"\n");
  const SysFacts f = measure_system(tmp.path(), src);
  EXPECT_EQ(f.cpu, "Intel(R) Core(TM) i5");
  EXPECT_EQ(f.ram_total_mb, 15936u);
  EXPECT_EQ(f.ram_avail_mb, 8789u);
  EXPECT_EQ(f.os, "Debian GNU/Linux 12 (bookworm)");
  EXPECT_EQ(f.os_build, "12");
  // The count is only required to be above zero, not to equal the two processors in the written
  // file.
  ASSERT_TRUE(f.cores);
  EXPECT_GT(*f.cores, 0u);
  ASSERT_TRUE(f.disk_total_mb);
  EXPECT_GE(*f.disk_total_mb, f.disk_free_mb.value_or(0));

  // Nothing readable: empty texts, no memory, and a data folder that does not exist.
  SysSources none;
  // The fallback path has to be missing as well, or the system's name could still be read from it.
  none.cpuinfo = none.meminfo = none.os_release = none.os_release_fallback = tmp.path() / "missing";
  const SysFacts empty = measure_system(tmp.path() / "no-such-folder", none);
  EXPECT_EQ(empty.cpu, "");
  EXPECT_EQ(empty.os, "");
  EXPECT_EQ(empty.os_build, "");
  EXPECT_FALSE(empty.ram_total_mb);
  EXPECT_FALSE(empty.disk_free_mb);
  EXPECT_EQ(sys_check_json(empty, true)["diskFreeMb"], 0);
}

TEST(SysCheckMeasure, OsReleaseValues) {
  // One line for each way of writing a value: bare, in single quotes, in double quotes with
  // escaped quotes inside, and with spaces around the whole line.
  const std::string text = "NAME=Fedora\nPRETTY_NAME='Fedora Linux 40 (Workstation)'\nX=\"a \\\"q\\\" b\"\n  ID=fedora  \n";
  EXPECT_EQ(os_release_value(text, "NAME"), "Fedora");
  EXPECT_EQ(os_release_value(text, "PRETTY_NAME"), "Fedora Linux 40 (Workstation)");
  EXPECT_EQ(os_release_value(text, "X"), "a \"q\" b");
  EXPECT_EQ(os_release_value(text, "ID"), "fedora");
  // A key that is absent gives no value, which differs from a key with an empty text.
  EXPECT_EQ(os_release_value(text, "VERSION_ID"), std::nullopt);
}

}  // namespace
}  // namespace ql::shell
