// Arbitrary clip records over arbitrary asset files: writeClip only ever
// fails with an error, and whatever it accepts adds up to the clip's size.
//
// Input: the clip record as JSON, then each asset file after a line
// "--asset--"; the files are stored as assets/a0.bin, assets/a1.bin, ...
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/files.h"
#include "base/json/loose.h"
#include "base/json/reader.h"
#include "core/attachments/asset_store.h"
#include "core/export/write_clip.h"

namespace {

constexpr std::string_view kSeparator = "\n--asset--\n";

const std::string& VaultDir() {
  static const std::string dir = [] {
    char pattern[] = "/tmp/qb-fuzz-write-clip-XXXXXX";
    return std::string(::mkdtemp(pattern));
  }();
  return dir;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string assets = qb::JoinPath(VaultDir(), qb::core::kAssetsDirName);
  qb::RemoveTree(assets);
  if (!qb::SecureDir(assets)) std::abort();
  size_t cut = input.find(kSeparator);
  const auto clip = qb::json::Parse(input.substr(0, cut));
  for (int index = 0; cut != std::string_view::npos && index < 8; ++index) {
    input.remove_prefix(cut + kSeparator.size());
    cut = input.find(kSeparator);
    if (!qb::WriteFileAtomic(qb::RealFileSystem(), assets, "a" + std::to_string(index) + ".bin",
                             input.substr(0, cut), ".t-", ".tmp")) {
      std::abort();
    }
  }
  if (!clip) return 0;
  const qb::core::AssetStore store{VaultDir(), "vault", &qb::RealFileSystem()};
  int64_t written = 0;
  const auto status = qb::core::writeClip(store, *clip, [&written](std::span<const uint8_t> p) -> qb::Status {
    written += static_cast<int64_t>(p.size());
    return {};
  });
  if (status && !qb::core::TextLike(*clip) && written != qb::integer(clip->Find("size"))) std::abort();
  if (!status && status.error().text().empty()) std::abort();
  return 0;
}
