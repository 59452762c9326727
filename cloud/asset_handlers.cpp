#include <cerrno>

#include "base/sha256.h"
#include "base/encoding.h"
#include "cloud/messages.h"
#include "cloud/request_body.h"
#include "cloud/service.h"
#include "core/crypto/crypto.h"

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

Result<HttpResponse> Service::AssetInit(Call& call) {
  RETURN_IF_ERROR(Authenticate(call, ProofRule::kDevice));
  ASSIGN_OR_RETURN(json::Value body, JsonBody(call.request));
  ASSIGN_OR_RETURN(auto fields, json::Fields::Of(body));
  Chunk chunk;
  RETURN_IF_ERROR(Member(fields, "id", chunk.id));
  RETURN_IF_ERROR(Member(fields, "size", chunk.size));
  RETURN_IF_ERROR(Member(fields, "digest", chunk.digest));
  if (!IsIdentifier(chunk.id) || chunk.size < kMinChunkSize || chunk.size > static_cast<int64_t>(kMaxChunkBody) ||
      !IsLowerHex(chunk.digest, 64)) {
    return Fail(Refuse(400, codes::kBadRequest));
  }
  ASSIGN_OR_RETURN(auto held, call.tx.ChunkOf(call.session.account_id, chunk.id));
  json::Object o;
  if (held && held->stored) {
    // Stored bytes are never replaced: packets already refer to them.
    if (held->digest != chunk.digest || held->size != chunk.size) return Fail(Refuse(409, codes::kConflict));
    o.emplace("state", "ready");
    return JsonAnswer(json::Value(std::move(o)));
  }
  RETURN_IF_ERROR(call.tx.PutChunk(call.session.account_id, chunk, call.now));
  o.emplace("state", "upload");
  return JsonAnswer(json::Value(std::move(o)));
}

Result<HttpResponse> Service::AssetPut(Call& call) {
  RETURN_IF_ERROR(Authenticate(call, ProofRule::kDevice));
  ASSIGN_OR_RETURN(std::string id, ChunkIdOf(call.request));
  ASSIGN_OR_RETURN(auto chunk, call.tx.ChunkOf(call.session.account_id, id));
  if (!chunk) return Fail(Refuse(409, codes::kUploadNotStarted));
  const std::string& bytes = call.request.body;
  if (static_cast<int64_t>(bytes.size()) != chunk->size || qb::Sha256Hex(bytes) != chunk->digest) {
    return Fail(Refuse(400, codes::kDigestMismatch));
  }
  if (!chunk->stored) {
    RETURN_IF_ERROR(chunks_.Write(call.session.account_id, id, bytes));
    chunk->stored = true;
    RETURN_IF_ERROR(call.tx.PutChunk(call.session.account_id, *chunk, call.now));
  }
  return JsonAnswer(json::Value::EmptyObject());
}

Result<HttpResponse> Service::AssetGet(Call& call) {
  RETURN_IF_ERROR(Authenticate(call, ProofRule::kDevice, WebSession::kAllowed));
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
