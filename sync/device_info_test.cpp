#include "sync/device_info.h"

#include <gtest/gtest.h>

#include "sync/messages.h"

namespace qb::sync {
namespace {

TEST(DeviceInfoTest, CleansTexts) {
  const std::pair<std::string, std::string> cases[] = {
      {" \a Studio\tMac ", "StudioMac"},
      {std::string(100, 'n'), std::string(80, 'n')},
      {"  " + std::string(90, 'x'), std::string(80, 'x')},
      // 80 code points of three bytes each.
      {[] {
         std::string s;
         for (int i = 0; i < 85; ++i) s += "机";
         return s;
       }(),
       [] {
         std::string s;
         for (int i = 0; i < 80; ++i) s += "机";
         return s;
       }()},
      {"a\u0085b\u009fc", "abc"},       // C1 controls removed
      {"a\u00a0b", "a\u00a0b"},          // above U+009F: kept inside
      {"\u3000name\u2003", "name"},      // Unicode white space trimmed
      {"\u200bname", "\u200bname"},      // not white space, not a control
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(cleanDeviceText(in), want) << in;
}

TEST(DeviceInfoTest, NormalisesPlatformAndName) {
  struct Case {
    DeviceInfo in;
    DeviceInfo want;
  } cases[] = {
      {{"Desk", "MacBookPro18,1", "mac", "darwin 23"}, {"Desk", "MacBookPro18,1", "mac", "darwin 23"}},
      {{"Desk", "", "Mac", ""}, {"Desk", "", "unknown", ""}},
      {{"Desk", "", " mac", ""}, {"Desk", "", "unknown", ""}},
      {{"Desk", "", "harmonyos", ""}, {"Desk", "", "harmonyos", ""}},
      {{"", " Pixel 8 ", "android", ""}, {"Pixel 8", "Pixel 8", "android", ""}},
      {{" \t\a ", "\x01", "linux", ""}, {kDefaultDeviceName, "", "linux", ""}},
      {{"", "", "", ""}, {kDefaultDeviceName, "", "unknown", ""}},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeDeviceInfo(c.in), c.want) << c.in.name << "/" << c.in.platform;
  const DeviceInfo self = defaultDeviceInfo();
  EXPECT_FALSE(self.name.empty());
  EXPECT_EQ(self.platform, "mac");
  EXPECT_EQ(self.os_version, "darwin");
}

TEST(DeviceInfoTest, DecodesDescriptorsAndBareNames) {
  const DeviceInfo full{"Desk", "iPad13,1", "ipad", "17.2"};
  EXPECT_EQ(deviceNameBytes(full), R"({"name":"Desk","model":"iPad13,1","platform":"ipad","osVersion":"17.2"})");
  EXPECT_EQ(decodeDeviceInfo(deviceNameBytes(full)), full);
  EXPECT_EQ(decodeDeviceInfo("Old\tPhone"), (DeviceInfo{"OldPhone", "", "unknown", ""}));
  // A descriptor without a name is shown as its text, cut to 80 characters.
  const std::string nameless = R"({"name":"","model":")" + std::string(100, 'm') + R"("})";
  EXPECT_EQ(decodeDeviceInfo(nameless), (DeviceInfo{nameless.substr(0, 80), "", "unknown", ""}));
  // A member of the wrong type makes it a bare name as well.
  EXPECT_EQ(decodeDeviceInfo(R"({"name":5})").name, R"({"name":5})");
}

}  // namespace
}  // namespace qb::sync
