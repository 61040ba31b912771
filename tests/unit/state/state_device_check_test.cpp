// Device-check records: both readers, the record's limits, the quality words and the cap.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/reader.h"
#include "core/json/value.h"
#include "src/state/device_check.h"
#include "src/state/settings.h"

namespace ql::state {
namespace {

// Reading the list is not enough: finish() must also succeed, so text left over after the list is
// an error. Either failure is reported through the reader's own error.
Result<DeviceChecks> from_text(std::string_view text) {
  json::Reader r(text);
  DeviceChecks out;
  if (!read_device_checks(r, out) || !r.finish()) return err(r.error());
  return out;
}

// Two stages can fail here, the JSON parse and then the conversion of the tree. Both come back as
// the same kind of result, so the cases need not tell them apart.
Result<DeviceChecks> from_tree(std::string_view text) {
  auto v = json::parse_value(text);
  if (!v) return err(v.error());
  return device_checks_from_value(*v);
}

// Both readers must agree on what is a fault and on what they read.
TEST(StateDeviceCheck, TextAndTreeReadersAgree) {
  // The array form of one record, with values by position. Counting from zero, position 12 is the
  // quality word and position 19 the low-performance flag, which matches the field indexes tested
  // further down.
  const std::string twenty = R"([[5,"2026-01-01T00:00:00Z",1,"p",true,"c","m","s",true,true,true,true,"ok",8,16000,"cpu","os",500,false,true]])";
  // One element more than the record has members, which must be refused and not ignored.
  const std::string twenty_one = R"([[5,null,1,"p",true,"c","m","s",true,true,true,true,"ok",8,16000,"cpu","os",500,false,true,0]])";
  struct Case {
    std::string text;
    bool ok;
  };
  // Limits come in pairs around the edge: 255 passes and 256 fails for skipCount, 4294967295
  // passes and 4294967296 fails for sysCores. Null is accepted for checkedAt and sysHwAccel but
  // refused for promptedFor and done. The last entry is a JSON string that merely contains
  // brackets.
  const std::vector<Case> cases = {
      {"[]", true},
      {twenty, true},
      {twenty_one, false},
      {R"([{"userId": 3}])", true},
      {R"([{"userId": 3, "other": {"a": [1]}}])", true},
      {R"([{"skipCount": 255}])", true},
      {R"([{"skipCount": 256}])", false},
      {R"([{"skipCount": 1.0}])", false},
      {R"([{"sysCores": 4294967295}])", true},
      {R"([{"sysCores": 4294967296}])", false},
      {R"([{"sysRamMb": 18446744073709551615}])", true},
      {R"([{"checkedAt": null, "sysHwAccel": null}])", true},
      {R"([{"promptedFor": null}])", false},
      {R"([{"done": null}])", false},
      {R"([{"camera": 1}])", false},
      {R"([5])", false},
      {"null", false},
      {"{}", false},
      {R"("[]")", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = from_text(c.text);
    auto v = from_tree(c.text);
    // The check can fail in either direction, so the error is asked for only when the result holds
    // one.
    EXPECT_EQ(t.ok(), c.ok) << (t ? "" : t.error());
    EXPECT_EQ(v.ok(), c.ok) << (v ? "" : v.error());
    // Records are compared only when both reads succeed. The wording of the two errors is not
    // compared.
    if (t && v) {
      EXPECT_EQ(*t, *v);
    }
  }
  auto full = from_text(twenty);
  ASSERT_TRUE(full);
  ASSERT_EQ(full->size(), 1u);
  EXPECT_EQ((*full)[0].sys_quality, "ok");
  EXPECT_EQ((*full)[0].sys_hw_accel, false);
  EXPECT_TRUE((*full)[0].low_perf);
}

TEST(StateDeviceCheck, RepeatedKeyIsAFaultOfTheText) {
  // The two values are equal, so it is the repetition itself that is refused, not a conflict
  // between values.
  EXPECT_FALSE(from_text(R"([{"userId": 1, "userId": 1}])"));
}

TEST(StateDeviceCheck, RecordWithOnlyAUserTakesDefaultsElsewhere) {
  auto list = from_text(R"([{"userId": 77}])");
  ASSERT_TRUE(list);
  DeviceCheckRecord want;
  want.user_id = 77;
  // Compares the whole record, so a reader that disturbed a member absent from the text would fail
  // here.
  EXPECT_EQ(list->at(0), want);
}

TEST(StateDeviceCheck, FieldIndex) {
  EXPECT_EQ(device_check_field_index("userId"), 0u);
  EXPECT_EQ(device_check_field_index("sysQuality"), 12u);
  EXPECT_EQ(device_check_field_index("lowPerf"), 19u);
  EXPECT_EQ(device_check_field_index("userid"), std::nullopt);
}

TEST(StateDeviceCheck, QualityWordsAreExact) {
  EXPECT_EQ(parse_net_quality("good"), NetQuality::Good);
  EXPECT_EQ(parse_net_quality("ok"), NetQuality::Ok);
  EXPECT_EQ(parse_net_quality("weak"), NetQuality::Weak);
  for (const char* no : {"Good", "OK", " weak", "weak ", "", "fair"}) {
    EXPECT_EQ(parse_net_quality(no), std::nullopt) << no;
  }
  for (auto q : {NetQuality::Good, NetQuality::Ok, NetQuality::Weak}) {
    // Word and value must map back to each other, so a new quality needs both directions changed
    // together.
    EXPECT_EQ(parse_net_quality(net_quality_word(q)), q);
  }
}

// Each input sits over, at or under a limit, so that cutting, keeping and replacing all show in
// one record.
TEST(StateDeviceCheck, NormalisationOfOneRecord) {
  DeviceCheckRecord r;
  r.skip_count = 7;
  r.checked_at = std::string(50, 'x');
  r.prompted_for = std::string(90, 'p');
  // One byte over the limit, while mic below is exactly at it and must come through unchanged.
  r.camera = std::string(201, 'c');
  r.mic = std::string(200, 'm');
  // 79 bytes then a three-byte character: at most 80 bytes and still valid UTF-8.
  r.sys_cpu = std::string(79, 'a') + "\xE2\x82\xAC";
  r.sys_os = "Debian";
  r.sys_quality = "Good";
  r.sys_cores = 12;
  r.sys_hw_accel = true;

  DeviceCheckRecord n = normalize_device_check(r);
  EXPECT_EQ(n.skip_count, 2);
  EXPECT_EQ(n.checked_at, std::string(40, 'x'));
  EXPECT_EQ(n.prompted_for, std::string(80, 'p'));
  EXPECT_EQ(n.camera, std::string(200, 'c'));
  EXPECT_EQ(n.mic, std::string(200, 'm'));
  // The text is 82 bytes long. A plain cut at 80 would keep one byte of the last character, so the
  // whole character goes and 79 bytes remain.
  EXPECT_EQ(n.sys_cpu, std::string(79, 'a'));
  EXPECT_EQ(n.sys_os, "Debian");
  // Quality words are case-sensitive, so this one is unknown and is cleared, not corrected to
  // lower case.
  EXPECT_EQ(n.sys_quality, "");
  EXPECT_EQ(n.sys_cores, 12u);
  EXPECT_EQ(n.sys_hw_accel, true);

  DeviceCheckRecord keep;
  keep.skip_count = 255;
  keep.sys_quality = "weak";
  keep.checked_at = std::nullopt;
  DeviceCheckRecord k = normalize_device_check(keep);
  EXPECT_EQ(k.skip_count, 2);
  EXPECT_EQ(k.sys_quality, "weak");
  EXPECT_EQ(k.checked_at, std::nullopt);
  // A default record is already normal, so normalising it changes nothing.
  EXPECT_EQ(normalize_device_check(DeviceCheckRecord{}), DeviceCheckRecord{});
}

TEST(StateDeviceCheck, CapKeepsTheLastEightInOrder) {
  DeviceChecks list;
  for (std::uint64_t i = 1; i <= 10; ++i) list.emplace_back().user_id = i;
  auto capped = normalize_device_checks(list);
  ASSERT_EQ(capped.size(), 8u);
  // Of users 1 to 10 the first two are dropped: position 0 holds user 3 and position 7 holds user
  // 10.
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(capped[i].user_id, i + 3);

  DeviceChecks eight(list.begin(), list.begin() + 8);
  // Exactly eight records is within the cap, so nothing is dropped.
  EXPECT_EQ(normalize_device_checks(eight), eight);

  // Through the settings normaliser as well.
  Settings s;
  s.device_check = list;
  EXPECT_EQ(normalize_settings(s).device_check, capped);
}

}  // namespace
}  // namespace ql::state
