/*
 * Exercises device renaming and the identity object against a shared vault. The vault's config
 * gets a device directory listing "phone-1" and "laptop" but not this device. The tests check
 * several things: the trimmed alias and the fields merged from the directory, the hidden delete
 * operation each rename queues, and that repeated renames bump the label version. They also check
 * that an empty name clears the alias, that a mismatched label record is ignored, which inputs are
 * refused, and that a locked vault gives an empty object.
 */
#include <gtest/gtest.h>

#include "base/json/loose.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "core/clips/clips.h"
#include "core/devices/devices.h"
#include "core/model/steps.h"
#include "core/vault/testing/shared_vault.h"

namespace qb::core {
namespace {

using testing::ErrorText;
using testing::OutboxOperations;
using testing::PutClip;

class DevicesTest : public testing::SharedVaultTest {
 protected:
  // The device directory is placed in the config, so only these two ids count as listed devices,
  // besides this device itself.
  void SetUp() override {
    SharedVaultTest::SetUp();
    json::Object config;
    config.emplace("deviceDirectory", json::Parse(R"({
      "phone-1": {"name": "Phone", "platform": "ios", "model": "P1", "revoked": false},
      "laptop": {"name": "Laptop"}})").value());
    ASSERT_TRUE(v().UpdateConfig(config).has_value());
  }
  // The vault's own device id; it has no directory entry, so its default name stays "".
  static std::string Self() { return v().Snapshot()->device_id; }
};

TEST_F(DevicesTest, RenameThisDevice) {
  ASSERT_TRUE(RenameDevice(v(), Self(), "  Desk Mac  ").has_value());
  const json::Value identity = DeviceIdentity(v(), Self());
  EXPECT_EQ(str(identity.Find("name")), "Desk Mac");
  EXPECT_EQ(str(identity.Find("customName")), "Desk Mac");
  EXPECT_EQ(str(identity.Find("defaultName")), "");
  EXPECT_EQ(str(identity.Find("platform")), "unknown");
  EXPECT_TRUE(identity.Find("current")->as_bool());
  // The rename queues exactly one operation: a delete that carries the label and its alias.
  const std::vector<Operation> ops = OutboxOperations(v(), v());
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].kind, "delete");
  EXPECT_TRUE(validDeviceLabel(&ops[0].clip));
  EXPECT_EQ(str(ops[0].clip.Find("deviceAlias")), "Desk Mac");
  // Because the label is stored as deleted, it appears in no listing and cannot be found as a
  // clip.
  EXPECT_EQ(List(v(), "", "", "", false)->size(), 0u);
  EXPECT_EQ(ErrorText(Find(v(), deviceLabelID(Self()))), "clip not found");
}

// The directory fields appear verbatim, and "defaultName" copies the directory name.
TEST_F(DevicesTest, DirectoryEntriesAndLabels) {
  json::Value identity = DeviceIdentity(v(), "phone-1");
  EXPECT_EQ(json::Marshal(identity).value(),
            R"({"current":false,"defaultName":"Phone","id":"phone-1","model":"P1","name":"Phone",)"
            R"("platform":"ios","revoked":false})");
  ASSERT_TRUE(RenameDevice(v(), "phone-1", "Work phone").has_value());
  ASSERT_TRUE(RenameDevice(v(), "phone-1", "Old phone").has_value());
  identity = DeviceIdentity(v(), "phone-1");
  EXPECT_EQ(str(identity.Find("name")), "Old phone");
  EXPECT_EQ(str(identity.Find("defaultName")), "Phone");
  const json::Value label = testing::StoredRecord(*v().Snapshot(), deviceLabelID("phone-1"));
  // Two renames give the label version 2, and the later alias wins.
  EXPECT_EQ(integer(label.Find("version")), 2);
  // An empty name keeps the label record but clears the alias, so the directory name returns and
  // "customName" is absent.
  ASSERT_TRUE(RenameDevice(v(), "phone-1", "").has_value());
  identity = DeviceIdentity(v(), "phone-1");
  EXPECT_EQ(str(identity.Find("name")), "Phone");
  EXPECT_EQ(identity.Find("customName"), nullptr);
  EXPECT_EQ(v().Snapshot()->clips().size(), 1u);
}

TEST_F(DevicesTest, UnknownAndMismatchedDevices) {
  const json::Value unknown = DeviceIdentity(v(), "tablet");
  EXPECT_EQ(json::Marshal(unknown).value(),
            R"({"current":false,"defaultName":"","id":"tablet","name":"","platform":"unknown"})");
  // Stores a label under the laptop's label id but naming another device; the identity keeps the
  // directory name "Laptop".
  json::Value forged = json::Parse(R"({"type":"deviceLabel","deleted":true,"targetDevice":"other",
                                       "deviceAlias":"Forged","version":1,"author":"x"})").value();
  forged.Set("id", deviceLabelID("laptop"));
  ASSERT_TRUE(PutClip(v(), forged).has_value());
  EXPECT_EQ(str(DeviceIdentity(v(), "laptop").Find("name")), "Laptop");
  EXPECT_TRUE(DeviceIdentity(v(), "").as_object().empty());
}

TEST_F(DevicesTest, RenameRefusals) {
  const struct {
    std::string id;
    std::string name;
    std::string error;
  } cases[] = {
      {"phone-1", std::string(81, 'n'), "invalid device name"},
      {"phone-1", "tab\there", "invalid device name"},
      {"phone-1", "next\u0085line", "invalid device name"},
      {"a.b", "x", "invalid device name"},
      {"", "x", "invalid device name"},
      {"tablet", "x", "device not found"},
  };
  // Each refused rename must leave the pending outbox empty; the final rename shows that exactly
  // 80 code points is accepted.
  for (const auto& c : cases) EXPECT_EQ(ErrorText(RenameDevice(v(), c.id, c.name)), c.error) << c.id << c.name;
  EXPECT_TRUE(v().Pending()->empty());
  EXPECT_TRUE(RenameDevice(v(), "phone-1", std::string(80, 'n')).has_value());
}

// After Lock, the query fails, so even this device's own identity comes back as an empty object.
TEST(DeviceIdentityTest, LockedVaultGivesAnEmptyObject) {
  testing::TempDir dir;
  auto vault = testing::CreateVault(dir.path()).vault;
  const std::string self = vault->Snapshot()->device_id;
  vault->Lock();
  EXPECT_TRUE(DeviceIdentity(*vault, self).as_object().empty());
}

}  // namespace
}  // namespace qb::core
