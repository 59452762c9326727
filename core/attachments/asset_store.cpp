#include "core/attachments/asset_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <future>

#include "base/json/loose.h"
#include "base/sha256.h"
#include "core/attachments/messages.h"
#include "core/crypto/crypto.h"
#include "core/crypto/seal_contexts.h"
#include "core/model/clip_record.h"
#include "core/model/steps.h"

namespace qb::core {
namespace {

namespace af = attachment_field;

constexpr char kHtmlType[] = "html";

// Closes an asset file after `status`, removing it when anything failed so
// that no half-written asset remains.
Status CloseAsset(FileSystem& fs, int fd, const std::string& path, Status status) {
  Status closed = fs.Close(fd, path);
  if (status && !closed) status = closed;
  if (!status) fs.Remove(path);
  return status;
}

// Creates the asset file and writes the sealed chunk to it; a file whose
// write failed is removed.
Result<int> WriteAsset(FileSystem& fs, const std::string& path, std::string_view bytes) {
  ASSIGN_OR_RETURN(int fd, fs.CreateNew(path));
  Status written = fs.Write(fd, bytes, path);
  if (!written) return Fail(CloseAsset(fs, fd, path, std::move(written)).error());
  return fd;
}

// Flushes and closes a written asset file. A flushed asset is not read
// again soon, so its pages leave the page cache at once: an import then
// reuses the same few free pages for every chunk instead of claiming new
// ones for the whole file, which costs more than the copy into them.
Status FlushAsset(FileSystem& fs, int fd, const std::string& path) {
  Status status = fs.Sync(fd, path);
  if (status) DropCachedPages(fd);
  return CloseAsset(fs, fd, path, std::move(status));
}

// The asset file of the last chunk: created, written, flushed and closed,
// in that order, on a second thread while this one hashes the same bytes
// and then reads and seals the next chunk. Its part record joins the list
// only once the flush succeeded; destroying it waits for the thread.
class StoringAsset {
 public:
  json::Value part;  // the record of the file being stored

  // Starts storing `bytes`; the future gives the outcome of the write, and
  // `bytes` may change once it is ready.
  std::future<Status> Start(FileSystem& fs, std::string path, std::string_view bytes) {
    std::promise<Status> written;
    std::future<Status> outcome = written.get_future();
    stored_ = std::async(std::launch::async,
                         [&fs, path = std::move(path), bytes, written = std::move(written)]() mutable -> Status {
                           // The import thread waits on the promise, so every way out of the
                           // write, an exception included, must fulfil it.
                           bool told = false;
                           try {
                             Result<int> fd = WriteAsset(fs, path, bytes);
                             const Status status = fd ? Status() : Fail(fd.error());
                             written.set_value(status);
                             told = true;
                             if (!status) return status;
                             return FlushAsset(fs, *fd, path);
                           } catch (...) {
                             if (!told) written.set_exception(std::current_exception());
                             throw;
                           }
                         });
    return outcome;
  }

  // Waits for the thread, if one runs, and adds the part record when the
  // file was stored.
  Status Finish(json::Value& parts) {
    if (!stored_.valid()) return {};
    RETURN_IF_ERROR(stored_.get());
    parts.as_array().push_back(std::move(part));
    return {};
  }

 private:
  std::future<Status> stored_;
};

// The loop of chunk. When it returns, the last asset file may still be on
// its way to disk, its part record not yet in `out`.
Status StoreChunks(const AssetStore& store, ChunkBuffer& buffer, const ChunkSource& source,
                   const FileKey& key, std::string_view clip_id, const Context& ctx, Chunked& out,
                   StoringAsset& storing) {
  // The plaintext is read straight behind the nonce's place and sealed in
  // place, so the buffer then holds exactly the asset file's bytes.
  const std::span<uint8_t> plain = std::span<uint8_t>(buffer).subspan(kNonceSize, kChunkSize);
  for (int64_t index = 0;; ++index) {
    if (ctx.Done()) return Fail(ctx.Err().error());
    size_t filled = 0;
    while (filled < plain.size()) {
      ASSIGN_OR_RETURN(size_t n, source(plain.subspan(filled)));
      if (n == 0) break;
      filled += n;
    }
    if (filled == 0) return {};
    out.total += static_cast<int64_t>(filled);
    if (out.total > kMaxImportSize) return Fail(attachment_message::kFileTooLarge);
    ASSIGN_OR_RETURN(std::string asset_id, newID());
    SealContext context = FileChunkContext(store.vault_id, clip_id, index);
    const std::span<uint8_t> sealed = std::span<uint8_t>(buffer).first(filled + kAssetOverhead);
    RETURN_IF_ERROR(SealFrame(sealed, filled, key, context));
    ASSIGN_OR_RETURN(std::string path, assetPath(store.vault_dir, asset_id));
    // Each asset file is flushed before the next one is created.
    RETURN_IF_ERROR(storing.Finish(out.parts));
    const std::string_view stored(reinterpret_cast<const char*>(sealed.data()), sealed.size());
    std::future<Status> written = storing.Start(*store.fs, std::move(path), stored);
    // Hashing reads the bytes beside the write; the next read waits for both.
    std::string digest = Sha256Hex(stored);
    RETURN_IF_ERROR(written.get());
    json::Value part = json::Value::EmptyObject();
    part.Set(field::kID, std::move(asset_id));
    part.Set(af::kSize, static_cast<int64_t>(sealed.size()));
    part.Set(af::kDigest, std::move(digest));
    part.Set(af::kContext, context.text());
    part.Set(af::kPlainLength, static_cast<int64_t>(filled));
    storing.part = std::move(part);
    // A short read was the last chunk; the next read finds the end.
  }
}

}  // namespace

Result<std::string> assetPath(std::string_view vault_dir, std::string_view id) {
  if (!validID(id)) return Fail(attachment_message::kInvalidAssetID);
  std::string path = JoinPath(JoinPath(vault_dir, kAssetsDirName), std::string(id) + kAssetSuffix);
  RETURN_IF_ERROR(SafePath(path));
  return path;
}

ChunkBuffer NewChunkBuffer() { return ChunkBuffer(static_cast<size_t>(kMaxAssetFileSize)); }

Result<Chunked> chunk(const AssetStore& store, ChunkBuffer& buffer, const ChunkSource& source, const FileKey& key,
                      std::string_view clip_id, const Context& ctx) {
  RETURN_IF_ERROR(SecureDir(JoinPath(store.vault_dir, kAssetsDirName)));
  Chunked out;
  StoringAsset storing;
  const Status stored = StoreChunks(store, buffer, source, key, clip_id, ctx, out, storing);
  // The last file's flush began before whatever ended the loop, so its
  // error comes first.
  RETURN_IF_ERROR(storing.Finish(out.parts));
  RETURN_IF_ERROR(stored);
  // The new files' names reach the disk before any record refers to them.
  RETURN_IF_ERROR(store.fs->SyncDir(JoinPath(store.vault_dir, kAssetsDirName)));
  return out;
}

Result<Chunked> ChunkBytes(const AssetStore& store, std::string_view data, const FileKey& key,
                           std::string_view clip_id) {
  ChunkBuffer buffer = NewChunkBuffer();
  const ChunkSource source = [&data](std::span<uint8_t> out) -> Result<size_t> {
    const size_t n = std::min(out.size(), data.size());
    std::memcpy(out.data(), data.data(), n);
    data.remove_prefix(n);
    return n;
  };
  return chunk(store, buffer, source, key, clip_id, Context::Background());
}

bool TextLike(const json::Value& clip) { return TextLikeType(str(clip.Find(field::kType))); }

bool TextLikeType(std::string_view type) {
  return type == clip_type::kText || type == clip_type::kLink || type == kHtmlType;
}

std::string fileType(std::string_view name) {
  const size_t slash = name.rfind('/');
  const std::string_view last = slash == std::string_view::npos ? name : name.substr(slash + 1);
  const size_t dot = last.rfind('.');
  if (dot == std::string_view::npos) return clip_type::kFile;
  std::string ext(last.substr(dot));
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  static constexpr std::string_view kImages[] = {".png", ".gif", ".jpg", ".jpeg", ".tiff", ".webp", ".heic"};
  for (std::string_view image : kImages) {
    if (ext == image) return clip_type::kImage;
  }
  if (ext == ".svg") return clip_type::kSvg;
  return clip_type::kFile;
}

json::Value fileClip(const State& state, std::string_view clip_id, const FileKey& key, std::string_view name,
                     int64_t size, json::Value parts) {
  json::Value clip = NewLocalClip(state, clip_id, fileType(name));
  clip.Set(field::kName, name);
  clip.Set(field::kTitle, name);
  clip.Set(af::kSize, size);
  clip.Set(af::kFileKey, key.ExportBase64());
  clip.Set(af::kParts, std::move(parts));
  return clip;
}

Result<json::Value> fileSnapshot(const AssetStore& store, ChunkBuffer& buffer, const State& state,
                                 const Directory& folder, std::string_view entry, const FileKey& key,
                                 std::string_view name, const Context& ctx) {
  ASSIGN_OR_RETURN(struct stat before, folder.StatEntry(entry));
  if (S_ISLNK(before.st_mode)) return Fail(kSymlinkRejected);
  if (!S_ISREG(before.st_mode) || before.st_size > kMaxImportSize) {
    return Fail(attachment_message::kNotRegularFile);
  }
  auto file = ReadableFile::OpenAt(folder, entry);
  if (!file) return Fail(attachment_message::kFileChanged);
  auto opened = file->Stat();
  if (!opened || !SameFile(*opened, before)) return Fail(attachment_message::kFileChanged);
  ASSIGN_OR_RETURN(std::string clip_id, newID());
  ASSIGN_OR_RETURN(Chunked chunked,
                   chunk(store, buffer, [&file](std::span<uint8_t> out) { return file->ReadFull(out); }, key,
                         clip_id, ctx));
  auto after = folder.StatEntry(entry);
  if (!after || !SameFile(*after, before) || after->st_size != before.st_size ||
      ModifiedNanos(*after) != ModifiedNanos(before) || chunked.total != before.st_size) {
    return Fail(attachment_message::kFileChangedWhileReading);
  }
  return fileClip(state, clip_id, key, name, chunked.total, std::move(chunked.parts));
}

}  // namespace qb::core
