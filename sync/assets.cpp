// On-demand attachment download and the account's event list.
#include <optional>

#include "base/sha256.h"
#include "base/files.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
#include "base/json/loose.h"
#include "protocol/limits.h"
#include "sync/engine_support.h"
#include "sync/messages.h"
#include "sync/sync_cycle.h"

namespace qb::sync {
namespace {

// The chunk file is here with exactly the recorded length and digest.
bool LocalChunkIntact(const std::string& path, int64_t size, std::string_view digest) {
  auto data = ReadRegular(path, size);
  return data && static_cast<int64_t>(data->size()) == size && qb::Sha256Hex(*data) == digest;
}

// Writes a downloaded chunk through a ".download-" file in its directory, so
// that the chunk path holds a whole, verified chunk or nothing new.
qb::Status StoreChunk(const std::string& path, std::string_view data) {
  const std::string dir = DirName(path);
  RETURN_IF_ERROR(SecureDir(dir));
  return WriteFileAtomic(RealFileSystem(), dir, BaseName(path), data, ".download-", "");
}

}  // namespace

qb::Status SyncCycle::DownloadAssets(const Context& ctx, std::string_view id) {
  ASSIGN_OR_RETURN(const json::Value clip, core::Find(vault_, id));
  // The session is read only when a chunk has to be fetched.
  std::optional<DeviceSession> session;
  for (const json::Value& part : qb::objects(clip.Find("parts"))) {
    const std::string chunk = qb::str(part.Find("id"));
    ASSIGN_OR_RETURN(const std::string path, core::AssetPath(vault_, chunk));
    const int64_t size = qb::integer(part.Find("size"));
    if (size < protocol::kMinChunkSize || size > protocol::kMaxChunkSize) return Fail(kInvalidAssetSize);
    const std::string digest = qb::str(part.Find("digest"));
    if (LocalChunkIntact(path, size, digest)) continue;
    if (!session) {
      ASSIGN_OR_RETURN(StoredSession stored, StoredSession::Read(vault_));
      auto opened = DeviceSession::Open(std::move(stored));
      if (!opened) return Fail(kAssetNotHere);
      session.emplace(std::move(*opened));
    }
    ASSIGN_OR_RETURN(const std::string data,
                     session->api.download(ctx, chunk, session->token(), static_cast<size_t>(size)));
    if (static_cast<int64_t>(data.size()) != size || qb::Sha256Hex(data) != digest) return Fail(kDownloadDamaged);
    RETURN_IF_ERROR(StoreChunk(path, data));
  }
  return {};
}

Result<json::Array> SyncCycle::Events(const Context& ctx) {
  ASSIGN_OR_RETURN(StoredSession stored, StoredSession::Read(vault_));
  if (!stored.settings.signed_in()) return json::Array{};
  ASSIGN_OR_RETURN(DeviceSession session, DeviceSession::Open(std::move(stored)));
  EventList list;
  RETURN_IF_ERROR(session.api.call(ctx, protocol::kEventList, session.token(), nullptr, &list));
  return std::move(list.events);
}

}  // namespace qb::sync
