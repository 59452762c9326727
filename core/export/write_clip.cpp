/*
 * Streams one clip's content to a sink. A text-like clip hands over its "text" field whole; any
 * other clip has its parts read in order into a single reused buffer, each checked for length and
 * SHA-256, then opened under the clip's file key and the part's context. The plaintext length and
 * running total are checked before the sink sees the bytes, and the chunk is wiped afterwards.
 * rangeWriter keeps only the bytes of that stream that fall inside its window.
 */
#include "core/export/write_clip.h"

#include <algorithm>
#include <optional>

#include <sodium.h>

#include "base/files.h"
#include "base/json/loose.h"
#include "base/sha256.h"
#include "core/crypto/crypto.h"
#include "core/export/messages.h"
#include "core/model/clip_record.h"

namespace qb::core {
namespace {

namespace af = attachment_field;

std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string_view Text(std::span<const uint8_t> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

Status writeClip(const AssetStore& store, const json::Value& clip, const ByteSink& sink) {
  if (TextLike(clip)) {
    const json::Value* text = clip.Find(field::kText);
    if (text == nullptr || !text->is_string()) return Fail(export_message::kNoTextContent);
    return sink(Bytes(text->as_string()));
  }
  const int64_t size = integer(clip.Find(af::kSize));
  const std::vector<json::Value> parts = objects(clip.Find(af::kParts));
  // One buffer for every chunk: the asset file is read into it and opened
  // in place; its plaintext is wiped as soon as the sink has it.
  SecretBytes buffer(parts.empty() ? 0 : static_cast<size_t>(kMaxAssetFileSize));
  int64_t total = 0;
  // Parsed once for the clip; its chunks all open under it.
  std::optional<FileKey> key;
  for (const json::Value& part : parts) {
    ASSIGN_OR_RETURN(std::string path, assetPath(store.vault_dir, str(part.Find(field::kID))));
    ASSIGN_OR_RETURN(size_t length, ReadRegularInto(path, buffer));
    const std::span<uint8_t> sealed = std::span<uint8_t>(buffer).first(length);
    // The length and digest are checked before decryption, so a damaged or swapped file fails here
    // without being opened.
    if (length < kAssetOverhead || static_cast<int64_t>(length) != integer(part.Find(af::kSize)) ||
        Sha256Hex(Text(sealed)) != str(part.Find(af::kDigest))) {
      return Fail(export_message::kIntegrity);
    }
    if (!key) {
      ASSIGN_OR_RETURN(key, FileKey::FromBase64(str(clip.Find(af::kFileKey))));
    }
    ASSIGN_OR_RETURN(const SealContext context, RecordedChunkContext(str(part.Find(af::kContext))));
    ASSIGN_OR_RETURN(std::span<uint8_t> plain, OpenFrame(sealed, *key, context));
    // The result is captured instead of returned, so the wipe below runs on success, on failure
    // and on a sink error.
    const Status written = [&]() -> Status {
      if (static_cast<int64_t>(plain.size()) != integer(part.Find(af::kPlainLength))) {
        return Fail(export_message::kIncompleteChunk);
      }
      total += static_cast<int64_t>(plain.size());
      // The total is checked before the sink call, so content beyond the recorded size is never
      // delivered.
      if (total > size) return Fail(export_message::kSizeMismatch);
      return sink(plain);
    }();
    sodium_memzero(plain.data(), plain.size());
    RETURN_IF_ERROR(written);
  }
  // Catches content that ends short of the recorded size, for example 50 bytes against a size of
  // 51.
  if (total != size) return Fail(export_message::kIncomplete);
  return {};
}

// Intersects this piece, [position, position + n), with the window. Example: window offset 3,
// length 4, position 2, n 3 gives from 3 and to 5, so 2 bytes are kept; position is advanced even
// when nothing is kept.
size_t rangeWriter::Write(std::span<const uint8_t> p) {
  const int64_t n = static_cast<int64_t>(p.size());
  const int64_t from = std::max(offset, position);
  const int64_t to = std::min(offset + length, position + n);
  if (from < to) {
    const auto begin = p.begin() + (from - position);
    data.insert(data.end(), begin, begin + (to - from));
  }
  position += n;
  return p.size();
}

}  // namespace qb::core
