#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/files.h"
#include "base/json/value.h"
#include "base/secret.h"
#include "core/crypto/keys.h"
#include "core/model/state.h"

namespace qb::core {

// Asset files: one encrypted chunk each, dir/assets/<id>.bin, holding the
// 24-byte nonce followed by the cipher text and its 16-byte tag.
inline constexpr char kAssetsDirName[] = "assets";
inline constexpr char kAssetSuffix[] = ".bin";
inline constexpr size_t kChunkSize = 4194304;  // plaintext bytes of a full chunk
inline constexpr size_t kAssetOverhead = 40;
inline constexpr int64_t kMaxAssetFileSize = kChunkSize + kAssetOverhead;
inline constexpr int64_t kMaxImportSize = 1073741824;  // 1 GiB from one source

// Members of attachment records and their part records.
namespace attachment_field {
inline constexpr char kSize[] = "size";
inline constexpr char kFileKey[] = "fileKey";
inline constexpr char kParts[] = "parts";
inline constexpr char kFiles[] = "files";
inline constexpr char kDirectories[] = "directories";
inline constexpr char kDigest[] = "digest";
inline constexpr char kContext[] = "context";
inline constexpr char kPlainLength[] = "plainLength";
inline constexpr char kPath[] = "path";
inline constexpr char kStart[] = "start";
inline constexpr char kCount[] = "count";
}  // namespace attachment_field

// Where one vault keeps its asset files and how it writes them. Made by the
// vault under its mutex for the length of one operation.
struct AssetStore {
  std::string vault_dir;
  std::string vault_id;
  FileSystem* fs;
};

// vault_dir/assets/<id>.bin ("invalid asset id" unless the id passes
// validID; the error of SafePath for that path).
[[nodiscard]] Result<std::string> assetPath(std::string_view vault_dir, std::string_view id);

// The one buffer of an import, reused for every chunk: a plaintext chunk
// and, sealed in place, its asset file.
using ChunkBuffer = SecretBytes;
ChunkBuffer NewChunkBuffer();

// Fills the span from the start and gives the number of bytes put there;
// 0 only at the end of the content.
using ChunkSource = std::function<Result<size_t>(std::span<uint8_t>)>;

struct Chunked {
  json::Value parts = json::Value::EmptyArray();  // part records in order
  int64_t total = 0;                              // plaintext bytes
};

// Cuts the source, through a buffer from NewChunkBuffer, into 4 MiB chunks
// sealed under the file key with the context
// "file:<vault id>:<clip id>:1:<index>", each written to a new asset file
// and flushed before its part record is added. A done context stops the
// work between chunks.
[[nodiscard]] Result<Chunked> chunk(const AssetStore& store, ChunkBuffer& buffer, const ChunkSource& source,
                                    const FileKey& key, std::string_view clip_id, const Context& ctx);

// Text, link and html clips keep their content in the record's "text",
// not in asset files.
bool TextLike(const json::Value& clip);
bool TextLikeType(std::string_view type);

// chunk over bytes held in memory, with a buffer of its own.
[[nodiscard]] Result<Chunked> ChunkBytes(const AssetStore& store, std::string_view data, const FileKey& key,
                                         std::string_view clip_id);

// "image", "svg" or "file" by the extension of the last path element.
std::string fileType(std::string_view name);

// A new attachment record (not yet stored).
json::Value fileClip(const State& state, std::string_view clip_id, const FileKey& key, std::string_view name,
                     int64_t size, json::Value parts);

// Reads the file `entry` of an open folder into asset files under a fresh
// clip id and gives its record named `name`, refusing links, special
// files, files over 1 GiB and a file that changes while it is read. The
// file is looked up in that folder itself, never through its path.
[[nodiscard]] Result<json::Value> fileSnapshot(const AssetStore& store, ChunkBuffer& buffer, const State& state,
                                               const Directory& folder, std::string_view entry,
                                               const FileKey& key, std::string_view name, const Context& ctx);

}  // namespace qb::core
