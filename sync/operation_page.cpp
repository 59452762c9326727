#include "sync/operation_page.h"

#include <vector>

#include "core/operations/operations.h"
#include "sync/engine_support.h"
#include "sync/messages.h"
#include "sync/statements.h"

namespace qb::sync {
namespace {

Result<core::RemoteOperation> CheckRow(const core::Vault& vault, const PageContext& c, int64_t cursor,
                                              const OperationRow& row) {
  const core::Packet& p = row.packet;
  const auto sender = c.devices.find(p.device_id);
  if (sender == c.devices.end() || p.epoch != c.epoch ||
      !verify(sender->second.public_key, p.signature, OperationStatement(c.account, c.vault_id, p))) {
    return Fail(kBadPacket);
  }
  if (row.cursor <= cursor) return Fail(kCursorStuck);
  ASSIGN_OR_RETURN(core::Operation op, core::DecodeOperation(vault, p));
  if (PartIds(op.clip) != p.asset_ids) return Fail(kAssetListMismatch);
  return core::RemoteOperation{std::move(op), row.cursor};
}

}  // namespace

Status ApplyPage(core::Vault& vault, const PageContext& page_context, const OperationList& page, int64_t& cursor) {
  std::vector<core::RemoteOperation> batch;
  Status refused;
  int64_t next = cursor;
  for (const OperationRow& row : page.operations) {
    auto checked = CheckRow(vault, page_context, next, row);
    if (!checked) {
      refused = std::unexpected(checked.error());
      break;
    }
    batch.push_back(std::move(*checked));
    next = row.cursor;
  }
  if (!batch.empty()) RETURN_IF_ERROR(core::ApplyRemoteBatch(vault, batch));
  cursor = next;
  return refused;
}

}  // namespace qb::sync
