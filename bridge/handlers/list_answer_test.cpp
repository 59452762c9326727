// "list" writes each record's stored text with its changes spliced in; the
// answer must be byte for byte what reading every record, changing it and
// writing the whole answer gives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "base/json/loose.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "bridge/client.h"
#include "bridge/handlers/clip_fields.h"
#include "bridge/testing/ready_vault.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
#include "core/devices/devices.h"
#include "core/model/steps.h"
#include "core/vault/testing/vault_fixture.h"

namespace qb::bridge {
namespace {

using core::testing::kPassphrase;

// Texts with what the writer escapes or replaces: quotes, backslashes,
// control characters, line separators, HTML characters, invalid UTF-8.
constexpr const char* kTexts[] = {"plain words", "Zürich ÉCOLE 配置", "quote \" and \\ backslash",
                                  "tab\tline\nfeed\x01", "sep\xe2\x80\xa8" "arator <b>&amp;</b>", "bad \xff\xfe bytes",
                                  "", "https://example.com/a?b=c"};
// The kinds given to ordinary clips; "file", "folder" and "image" also get attachment fields
// below.
constexpr const char* kKinds[] = {"text", "link", "image", "svg", "file", "folder"};
// Groups cover none, a plain name and a name with non-ASCII letters.
constexpr const char* kGroups[] = {"", "g1", "Work ü"};

// A random library: every kind of clip, groups, favourites, attachments
// present and missing, folders, tombstones, group records, device labels,
// members "list" replaces already present, and invalid UTF-8 in texts and
// keys.
void FillRandomLibrary(core::Vault& vault, const std::string& this_device) {
  // A fixed seed makes the same library on every run, so a failing case can be reproduced.
  std::mt19937 random(29);
  // Index by remainder, so each element of a list can be chosen.
  auto pick = [&](auto& list) { return list[random() % std::size(list)]; };
  // The empty device id gives records with a blank author or source next to this device and a
  // foreign one.
  const std::string devices[] = {this_device, "device-b", ""};
  // The chunk files are written only after the mutation returns, outside the transaction.
  std::vector<std::pair<std::string, int64_t>> chunks;  // chunk files to write
  ASSERT_TRUE(vault.mutate([&](core::State& state) -> Status {
    // With random() % 10 about one record in ten becomes a tombstone and about one in ten a device
    // label.
    for (int i = 0; i < 300; ++i) {
      const std::string id = "clip-" + std::to_string(i);
      json::Object r{{"id", id}, {"version", int64_t{i}}, {"author", pick(devices)}};
      switch (random() % 10) {
        case 0:
          // A tombstone keeps only id, version, author and the deleted flag.
          r.emplace("deleted", true);
          RETURN_IF_ERROR(state.PutClip(id, json::Value(std::move(r))));
          continue;
        case 1: {
          const std::string target = pick(devices);
          // The label id comes from the target device, so with three devices there are at most
          // three distinct label ids, each put again when its target is picked.
          const std::string label = core::deviceLabelID(target);
          RETURN_IF_ERROR(state.PutClip(label, json::Object{{"id", label},
                                                           {"type", "deviceLabel"},
                                                           {"targetDevice", target},
                                                           {"deviceAlias", "Desk " + std::to_string(i)},
                                                           {"deleted", true},
                                                           {"version", int64_t{i}},
                                                           {"author", this_device}}));
          continue;
        }
        default: break;
      }
      const std::string kind = pick(kKinds);
      r.emplace("type", kind);
      r.emplace("text", pick(kTexts));
      r.emplace("title", pick(kTexts));
      // Only 50 distinct creation times, so many records share one.
      r.emplace("created", int64_t{1765000000000} + static_cast<int64_t>(random() % 50));
      r.emplace("group", pick(kGroups));
      if (random() % 3 == 0) r.emplace("favourite", random() % 2 == 0);
      if (random() % 4 != 0) r.emplace("sourceDevice", pick(devices));
      // "localAvailable" and "sourceDeviceInfo" are stored with wrong values that the answer must
      // replace, not repeat.
      if (random() % 5 == 0) r.emplace("localAvailable", "stale");
      if (random() % 5 == 0) r.emplace("sourceDeviceInfo", 5);
      // A key with invalid UTF-8 and a nested string "}]" test that splicing does not treat
      // bracket characters inside strings as structure.
      if (random() % 7 == 0) r.emplace("zz\xff", json::Object{{"n", json::Array{1, "}]", nullptr}}});
      // A key holding a quote must come out escaped.
      if (random() % 7 == 0) r.emplace("a\"b", "escaped key");
      if (kind == "file" || kind == "folder" || kind == "image") {
        r.emplace("fileKey", "a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2V5a2U=");
        r.emplace("name", std::string(pick(kTexts)) + ".bin");
        json::Array parts;
        // The bound is drawn anew on each check; since random() % 3 is at most 2, a clip gets zero
        // to two parts.
        for (int p = 0; p < static_cast<int>(random() % 3); ++p) {
          const std::string chunk = "chunk-" + std::to_string(i) + "-" + std::to_string(p);
          const int64_t size = 40 + p;
          parts.push_back(json::Object{{"id", chunk}, {"size", size}, {"digest", "00"}});
          // About half the chunks get a file, so clips end with all, some or none of their chunks
          // on this device.
          if (random() % 2 == 0) chunks.emplace_back(chunk, size);
        }
        r.emplace("size", static_cast<int64_t>(parts.size()) * 40);
        r.emplace("parts", std::move(parts));
        if (random() % 3 == 0) r.emplace("ocrText", pick(kTexts));
      }
      if (kind == "folder") {
        r.emplace("files", json::Array{json::Object{{"path", "a/b.txt"}, {"size", 3}, {"start", 0}, {"count", 1}}});
        r.emplace("directories", json::Array{"a"});
      }
      RETURN_IF_ERROR(state.PutClip(id, json::Value(std::move(r))));
    }
    return {};
  }));
  // Each present chunk is a file of its part size filled with 'c', at the path the vault gives for
  // that chunk.
  for (const auto& [chunk, size] : chunks) {
    const std::string path = core::AssetPath(vault, chunk).value();
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << std::string(static_cast<size_t>(size), 'c');
  }
}

// The answer by the way of values: every record read, changed and the whole
// answer written.
std::string ReadChangedAndWritten(const core::Vault& vault, const json::Object& sent) {
  // The filters as the request line carries them (invalid UTF-8 replaced).
  const json::Object filters = json::Parse(json::Marshal(json::Value(sent)).value()).value().as_object();
  // A missing filter is passed as a null pointer to str.
  auto text = [&](const char* key) { return str(filters.contains(key) ? &filters.at(key) : nullptr); };
  const json::Value* favourites = filters.contains("favourites") ? &filters.at("favourites") : nullptr;
  // The favourites filter applies only when the member is present and true.
  auto records = core::List(vault, text("query"), text("kind"), text("group"), favourites && favourites->as_bool());
  EXPECT_TRUE(records.has_value());
  json::Array data;
  for (json::Value& clip : *records) {
    // Availability is looked up by the clip id before Sanitize changes the record.
    const auto local = core::LocalAssetsAvailable(vault, str(clip.Find("id")));
    handlers::Sanitize(clip);
    // A failed lookup and a missing chunk both give false.
    clip.Set("localAvailable", local && *local);
    clip.Set("sourceDeviceInfo", core::DeviceIdentity(vault, str(clip.Find("sourceDevice"))));
    data.push_back(std::move(clip));
  }
  // The id "r" matches the id sent with each list request below.
  return json::Marshal(json::Value(json::Object{{"data", std::move(data)}, {"id", "r"}, {"ok", true}})).value();
}

TEST(ListAnswerTest, SplicedStoredTextsEqualReadingChangingAndWritingEveryRecord) {
  core::testing::TempDir dir;
  const std::string vault_dir = dir.Join("vault");
  ASSERT_TRUE(testing::MakeReadyVault(vault_dir, kPassphrase, "http://127.0.0.1:9").has_value());
  // Filters: none, a query differing in case, an invalid UTF-8 query, a kind, a non-ASCII group,
  // favourites only, and a query that gives an empty data array.
  const json::Object filters[] = {
      {},
      {{"query", "ZÜRICH"}},
      {{"query", "\xff"}},
      {{"kind", "file"}},
      {{"group", "Work ü"}},
      {{"favourites", true}},
      {{"query", "nothing matches"}},
  };
  std::vector<std::string> expected;
  {
    auto vault = core::Vault::OpenVault(vault_dir).value();
    ASSERT_TRUE(vault->Unlock(kPassphrase, false).has_value());
    std::string this_device;
    // This device's id lets records name the current device, which DeviceIdentity then marks.
    ASSERT_TRUE(vault->Read([&](const core::State& state) { this_device = state.device_id; }).has_value());
    FillRandomLibrary(*vault, this_device);
    // Expected answers come from the same library before the client has handled any request.
    for (const json::Object& f : filters) expected.push_back(ReadChangedAndWritten(*vault, f));
  }
  auto client = Client::NewClient(vault_dir, testing::kQuietLoop);
  ASSERT_NE(client->Invoke(testing::RequestLine({{"action", "unlock"}, {"passphrase", kPassphrase}})).find("\"ok\":true"),
            std::string::npos);
  for (size_t i = 0; i < std::size(filters); ++i) {
    json::Object request = filters[i];
    request.emplace("action", "list");
    request.emplace("id", "r");
    // The index names the filter that failed.
    EXPECT_EQ(client->Invoke(testing::RequestLine(std::move(request))), expected[i]) << i;
  }
}

}  // namespace
}  // namespace qb::bridge
