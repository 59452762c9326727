// The clean-up of chunks. An operation is cipher text to the service, but
// its packet lists the chunks it refers to ("assetIds"), and the service
// accepts a packet only when every chunk it lists is stored; such chunks
// are marked "named" for good (operations are never removed). What is
// removed: reservations never uploaded, a day after their init, and stored
// chunks no operation lists, a grace period after their upload or the last
// init that found them "ready" (a device that uploaded its chunks and then
// went offline before posting finds them again, or uploads them anew).
#include <map>
#include <vector>

#include "cloud/service.h"

namespace qb::cloud {
namespace {

// Chunks removed per pass; the rest wait for the next one.
constexpr int64_t kChunksPerPass = 500;

}  // namespace

void Service::RemoveUnusedChunks(int64_t now) {
  const ChunkHorizons horizons{now - kReservationMillis, now - kUnnamedChunkGraceMillis};
  std::vector<ChunkKey> removed;
  // The records go first, in one flushed transaction: a file must never be
  // gone while a record still names it.
  const Status forgotten = store_.Transact(
      [&](StoreTx& tx) -> Status {
        removed.clear();
        ASSIGN_OR_RETURN(auto unused, tx.UnusedChunks(horizons, kChunksPerPass));
        for (ChunkKey& chunk : unused) {
          ASSIGN_OR_RETURN(bool gone, tx.RemoveUnusedChunk(chunk, horizons));
          if (gone) removed.push_back(std::move(chunk));
        }
        return {};
      },
      Store::Durability::kFlushed);
  if (!forgotten || removed.empty()) return;

  // Then the files, under their chunk's locks (this process's, and the
  // store's for the other instances sharing it): between the removal above
  // and now the same id may have been announced and uploaded again, and a
  // file that a record names again stays.
  std::map<size_t, std::vector<const ChunkKey*>> by_stripe;
  for (const ChunkKey& chunk : removed) by_stripe[ChunkLocks::StripeOf(chunk.id)].push_back(&chunk);
  for (const auto& [stripe, chunks] : by_stripe) {
    MutexLock lock(chunk_locks_.Stripe(stripe));
    for (const ChunkKey* chunk : chunks) {
      auto shared = store_.LockChunk(chunk->id);
      if (!shared) continue;  // the file stays; harmless, and nothing names it
      bool unrecorded = false;
      const Status read = store_.Transact(
          [&](StoreTx& tx) -> Status {
            ASSIGN_OR_RETURN(auto again, tx.ChunkOf(chunk->account_id, chunk->id));
            unrecorded = !again || !again->stored;
            return {};
          },
          Store::Durability::kRelaxed);
      if (read && unrecorded) (void)chunks_.Remove(chunk->account_id, chunk->id);
    }
  }
}

}  // namespace qb::cloud
