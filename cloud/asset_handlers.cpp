#include <cerrno>
#include <optional>

#include "base/sha256.h"
#include "base/encoding.h"
#include "cloud/messages.h"
#include "cloud/request_body.h"
#include "cloud/service.h"
#include "core/crypto/crypto.h"
#include "protocol/limits.h"
#include "protocol/records.h"

namespace qb::cloud {
namespace {

// The chunk id of "/assets/<id>".
Result<std::string> ChunkIdOf(const HttpRequest& request) {
  std::string_view id = request.Path();
  id.remove_prefix(std::string_view("/assets/").size());
  if (!IsIdentifier(id)) return Fail(Refuse(400, codes::kBadRequest));
  return std::string(id);
}

}  // namespace

Status Service::CheckChunkQuotas(Call& call, const Chunk& chunk, const std::optional<Chunk>& replaced) {
  ASSIGN_OR_RETURN(AccountUsage usage, call.tx.UsageOf(call.session.account_id));
  // A new init of a chunk still reserved takes the old reservation's place.
  if (replaced) {
    usage.pending_chunks -= 1;
    usage.pending_bytes -= replaced->size;
  }
  const Quotas& q = options_.quotas;
  if (usage.stored_bytes + usage.pending_bytes + chunk.size > q.stored_bytes) {
    return Fail(Refuse(413, codes::kStorageQuota));
  }
  if (usage.stored_chunks + usage.pending_chunks + 1 > q.chunks) return Fail(Refuse(413, codes::kChunkQuota));
  if (usage.pending_chunks + 1 > q.pending_uploads) return Fail(Refuse(429, codes::kUploadQuota));
  return {};
}

Result<HttpResponse> Service::AssetInit(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(protocol::ChunkAnnouncement announced, RecordBody<protocol::ChunkAnnouncement>(call.request));
  Chunk chunk{.id = std::move(announced.id), .size = announced.size, .digest = std::move(announced.digest)};
  if (!IsIdentifier(chunk.id) || chunk.size < protocol::kMinChunkSize || chunk.size > protocol::kMaxChunkSize ||
      !IsLowerHex(chunk.digest, 64)) {
    return Fail(Refuse(400, codes::kBadRequest));
  }
  const std::string& account = call.session.account_id;
  ASSIGN_OR_RETURN(auto held, call.tx.ChunkOf(account, chunk.id));
  if (held && held->stored) {
    // Stored bytes are never replaced: packets already refer to them.
    if (held->digest != chunk.digest || held->size != chunk.size) return Fail(Refuse(409, codes::kConflict));
    // A device about to post an operation that lists it: the clean-up's
    // grace period starts again.
    if (!held->named) RETURN_IF_ERROR(call.tx.PutChunk(account, *held, call.now));
    return JsonAnswer(protocol::AssetState{"ready"}.ToJson());
  }
  RETURN_IF_ERROR(CheckChunkQuotas(call, chunk, held));
  RETURN_IF_ERROR(call.tx.PutChunk(account, chunk, call.now));
  return JsonAnswer(protocol::AssetState{"upload"}.ToJson());
}

// The bytes are written and flushed between two transactions, so no commit
// waits for them: the first finds the caller and the reservation, the
// second records the chunk as stored. The chunk's locks (this process's,
// and the store's for the other instances sharing it) keep another upload
// or the clean-up from touching the same bytes meanwhile.
Result<HttpResponse> Service::AssetPut(const HttpRequest& request, const protocol::Endpoint& endpoint) {
  ASSIGN_OR_RETURN(std::string id, ChunkIdOf(request));
  MutexLock lock(chunk_locks_.For(id));
  ASSIGN_OR_RETURN(std::unique_ptr<StoreLock> shared, store_.LockChunk(id));
  std::string account;
  std::optional<Chunk> chunk;
  const Status read = Transact(request, endpoint, Store::Durability::kRelaxed, [&](Call& call) -> Status {
    RETURN_IF_ERROR(Authenticate(call));
    account = call.session.account_id;
    ASSIGN_OR_RETURN(chunk, call.tx.ChunkOf(account, id));
    return {};
  });
  RETURN_IF_ERROR(read);
  if (!chunk) return Fail(Refuse(409, codes::kUploadNotStarted));
  const std::string& bytes = request.body;
  if (static_cast<int64_t>(bytes.size()) != chunk->size || qb::Sha256Hex(bytes) != chunk->digest) {
    return Fail(Refuse(400, codes::kDigestMismatch));
  }
  // Stored bytes are never replaced: packets already refer to them.
  if (chunk->stored) return JsonAnswer(json::Value::EmptyObject());

  RETURN_IF_ERROR(chunks_.Write(account, id, bytes));
  Status recorded = Transact(request, endpoint, Store::Durability::kFlushed, [&](Call& call) -> Status {
    // The reservation may have expired, or been announced anew with other
    // bytes, while the file was written.
    ASSIGN_OR_RETURN(auto now, call.tx.ChunkOf(account, id));
    if (!now || now->size != chunk->size || now->digest != chunk->digest) {
      return Fail(Refuse(409, codes::kUploadNotStarted));
    }
    if (now->stored) return Status();
    now->stored = true;
    return call.tx.PutChunk(account, *now, call.now);
  });
  if (!recorded) {
    // No record names the file: it goes (a crash here leaves it for the
    // clean-up of the reservation).
    (void)chunks_.Remove(account, id);
    return Fail(recorded.error());
  }
  return JsonAnswer(json::Value::EmptyObject());
}

Result<HttpResponse> Service::AssetGet(Call& call) {
  RETURN_IF_ERROR(Authenticate(call));
  ASSIGN_OR_RETURN(std::string id, ChunkIdOf(call.request));
  ASSIGN_OR_RETURN(auto chunk, call.tx.ChunkOf(call.session.account_id, id));
  if (!chunk || !chunk->stored) return Fail(Refuse(404, codes::kNotFound));
  ASSIGN_OR_RETURN(std::string bytes, chunks_.Read(call.session.account_id, id, chunk->size));
  HttpResponse answer;
  answer.content_type = "application/octet-stream";
  answer.body = std::move(bytes);
  return answer;
}

}  // namespace qb::cloud
