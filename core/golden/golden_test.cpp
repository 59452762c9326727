// The bytes a vault writes for a fixed history: the vault file, the outbox
// packets, the plain state and the asset files must stay exactly what the
// files under testdata/golden hold. With QB_UPDATE_GOLDEN=1 the test
// rewrites them instead (only when a format change is intended).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "base/clock.h"
#include "base/json/loose.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/random.h"
#include "base/sha256.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
#include "core/crypto/crypto.h"
#include "core/devices/devices.h"
#include "core/operations/operations.h"
#include "core/operations/testing/single_operations.h"
#include "core/tasks/tasks.h"
#include "core/vault/testing/vault_fixture.h"

namespace qb::core {
namespace {

using testing::Acknowledge;
using testing::ApplyRemote;
using testing::TempDir;

// Start time of the test clock; each reading of the clock adds 1000 ms.
constexpr int64_t kStartMillis = 1700000000000;

// splitmix64: a reproducible stream, so every key, nonce, salt and id the
// history draws is the same on every run.
class FixedRandom {
 public:
  // Each 64-bit word is handed out low byte first, eight bytes per word, and a partly used word
  // carries over to the next call, so the byte stream is the same however the requests are split.
  Status Fill(std::span<uint8_t> out) {
    // Locked so that draws from several threads still take bytes from one sequence.
    std::lock_guard<std::mutex> lock(mu_);
    for (uint8_t& byte : out) {
      if (left_ == 0) {
        // The state advances by a fixed step and is mixed into the next output word.
        state_ += 0x9E3779B97F4A7C15ull;
        uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        word_ = z ^ (z >> 31);
        left_ = 8;
      }
      byte = static_cast<uint8_t>(word_);
      word_ >>= 8;
      --left_;
    }
    return {};
  }

 private:
  std::mutex mu_;
  uint64_t state_ = 1;  // guarded by mu_
  uint64_t word_ = 0;   // guarded by mu_
  int left_ = 0;        // guarded by mu_
};

std::string GoldenDir() {
  // Without QB_SOURCE_DIR, the golden files are looked up relative to the current directory.
  const char* root = std::getenv("QB_SOURCE_DIR");
  return JoinPath(root == nullptr ? "." : root, "core/golden/testdata");
}

// On failure the error is recorded and "" is returned, so the history keeps running and later
// steps fail visibly.
std::string Id(const Result<json::Value>& clip) {
  EXPECT_TRUE(clip.has_value()) << clip.error().text();
  return clip.has_value() ? str(clip->Find("id")) : "";
}

// An ASSERT here returns only from Check; the test stops later through HasFatalFailure.
void Check(const Status& status) { ASSERT_TRUE(status.has_value()) << status.error().text(); }

// Builds a history touching every kind of record on a vault in `dir`.
void WriteHistory(const std::string& dir, const std::string& scratch) {
  // Every vault operation below draws from the fixed random source and the stepped clock, so their
  // order decides the bytes written.
  auto created = testing::CreateVault(JoinPath(dir, "vault"));
  Vault& v = *created.vault;

  json::Object config;
  config.emplace("deviceDirectory",
                 json::Parse(R"({"phone-1":{"name":"Phone","platform":"ios","model":"P1","revoked":false}})").value());
  config.emplace("retentionDays", json::Parse("30").value());
  Check(v.UpdateConfig(config));

  const std::string text = Id(AddText(v, "first line\nsecond line", "", std::nullopt));
  const std::string link = Id(AddText(v, "https://example.com/a?b=c", "", std::nullopt));
  const std::string rich = Id(AddText(v, "bold words", "<b>bold</b> words", std::nullopt));
  const std::string gone = Id(AddText(v, "to be deleted", "", std::nullopt));
  const std::string bytes = Id(ImportBytes(v, std::string(70000, 'q'), "notes.bin", std::nullopt));

  testing::WriteFile(JoinPath(scratch, "photo.png"), "\x89PNG not really an image");
  Check(SecureDir(JoinPath(scratch, "docs/empty")));
  Check(SecureDir(JoinPath(scratch, "docs/sub")));
  testing::WriteFile(JoinPath(scratch, "docs/readme.txt"), "read me");
  testing::WriteFile(JoinPath(scratch, "docs/sub/data.csv"), "a,b\n1,2\n");
  const std::string file = Id(ImportFile(v, Context::Background(), JoinPath(scratch, "photo.png"), std::nullopt));
  const std::string folder = Id(ImportFolder(v, Context::Background(), JoinPath(scratch, "docs"), std::nullopt));

  Check(AddGroup(v, "Work"));
  Check(SetGroup(v, text, "Work"));
  Check(SetGroup(v, link, "Links"));
  Check(Favourite(v, rich));
  const std::string task = Id(CreateContinuation(v, "Weekly review", {text, file, folder}));
  Check(SetContinuationState(v, task, "completed"));
  ASSERT_TRUE(ImportShared(v, "share-1", "shared words", "", "").has_value());
  ASSERT_TRUE(ImportShared(v, "share-2", "", "shared file body", "shared.txt").has_value());

  const std::string self = v.Snapshot()->device_id;
  Check(RenameDevice(v, self, "Desk"));
  Check(RenameDevice(v, "phone-1", "Pocket"));
  Check(Delete(v, gone));
  (void)bytes;

  // A remote record and a remote label, and one acknowledged packet.
  Check(ApplyRemote(v, Operation{"upsert", json::Parse(R"({"id":"remote-1","type":"text","text":"from afar",)"
                                                      R"("version":7,"author":"peer","created":1600000000000})")
                                              .value()},
                      3));
  Check(ApplyRemote(v, Operation{"delete", json::Parse(R"({"id":"remote-2","deleted":true,"version":9,"author":"peer"})")
                                              .value()},
                      4));
  // Acknowledges the oldest pending packet, so the outbox output holds one packet fewer.
  Check(Acknowledge(v, v.Pending()->front().id));
}

// name → bytes of everything the history leaves to compare.
std::map<std::string, std::string> Outputs(const std::string& dir) {
  std::map<std::string, std::string> out;
  const std::string vault_dir = JoinPath(dir, "vault");
  out["vault.json"] = testing::ReadFile(JoinPath(vault_dir, "vault.json"));

  // The vault is reopened from disk and unlocked, so the captured state is what was stored, not
  // what the writing vault held in memory.
  auto vault = Vault::NewVault(vault_dir);
  EXPECT_TRUE(vault->Unlock(testing::kPassphrase, false).has_value());
  const State state = vault->Snapshot().value();
  std::string plain;
  EXPECT_TRUE(state.AppendJson(plain).has_value());
  // The trailing newline matches the stored golden file.
  out["state.json"] = plain + "\n";

  json::Value packets = json::Value::EmptyArray();
  for (const Packet& packet : state.outbox()) packets.as_array().push_back(packet.ToJson());
  out["outbox.json"] = json::Marshal(packets).value() + "\n";

  // Assets are compared by name and SHA-256 rather than by content.
  const std::string assets_dir = JoinPath(vault_dir, "assets");
  const std::vector<std::string> names = ListDir(assets_dir).value();
  std::string assets;
  for (const std::string& name : names) {
    assets += name + " " + Sha256Hex(testing::ReadFile(JoinPath(assets_dir, name))) + "\n";
  }
  out["assets.txt"] = assets;
  return out;
}

size_t FirstDifference(std::string_view a, std::string_view b) {
  // Returns the shorter length when one string is a prefix of the other.
  size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  return i;
}

TEST(GoldenTest, SameHistoryWritesSameBytes) {
  FixedRandom random;
  // Randomness and time are replaced before the history runs and restored right after it, before
  // any early return.
  SetRandomSourceForTesting([&random](std::span<uint8_t> out) { return random.Fill(out); });
  std::atomic<int64_t> tick{0};
  SetClockForTesting([&tick] { return kStartMillis + 1000 * tick++; });

  TempDir dir;
  TempDir scratch;
  WriteHistory(dir.path(), scratch.path());
  SetRandomSourceForTesting({});
  SetClockForTesting({});
  // Stops when a Check inside the history failed fatally.
  if (HasFatalFailure()) return;

  // When the variable is set at all, whatever its value, the outputs overwrite the golden files
  // instead of being compared.
  const bool update = std::getenv("QB_UPDATE_GOLDEN") != nullptr;
  for (const auto& [name, bytes] : Outputs(dir.path())) {
    const std::string path = JoinPath(GoldenDir(), name);
    if (update) {
      testing::WriteFile(path, bytes);
      continue;
    }
    const std::string expected = testing::ReadFile(path);
    // Comparing as a bool keeps whole file contents out of the failure message; the first
    // differing offset and both sizes are printed instead.
    EXPECT_TRUE(bytes == expected) << name << " differs from " << path << " at byte "
                                   << FirstDifference(bytes, expected) << " (sizes " << bytes.size() << " and "
                                   << expected.size() << ")";
  }
}

}  // namespace
}  // namespace qb::core
