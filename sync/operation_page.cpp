/*
 * Checks a downloaded page in two passes. First, each row's signature check and packet decoding
 * runs on its own, spread over the cores, into a slot at that row's index. Then one pass in log
 * order adds the order-dependent checks (rising cursor, asset list) and stops at the first
 * refusal. ApplyPage merges the rows that passed in one batch and moves the caller's cursor to the
 * last of them.
 */
#include "sync/operation_page.h"

#include <algorithm>
#include <optional>

#include "base/parallel_parts.h"
#include "core/model/outbox.h"
#include "sync/engine_support.h"
#include "sync/messages.h"
#include "protocol/statement_signature.h"

namespace qb::sync {
namespace {

// Below this many rows a page is checked on one thread.
constexpr size_t kRowsPerThread = 16;

// What one row's own checks gave, before the rows are taken in order.
struct RowCheck {
  bool signed_by_sender = false;
  // Empty when the row is not signed by its sender, so CheckPage must test signed_by_sender before
  // looking inside.
  std::optional<Result<core::Operation>> opened;  // only for signed rows
};

RowCheck CheckAlone(const PageContext& c, const core::PacketKeys& keys, const OperationRow& row) {
  const core::Packet& p = row.packet;
  const auto sender = c.devices.find(p.device_id);
  RowCheck check;
  // The && stops early: an unknown device or a different epoch skips the signature check entirely.
  check.signed_by_sender = sender != c.devices.end() && p.epoch == c.epoch &&
                           protocol::VerifyStatement(sender->second.public_key, p.signature,
                                                     OperationStatement({.account = c.account, .vault = c.vault_id},
                                                                        p));
  // A row whose signature did not verify is never decoded with the vault's keys.
  if (check.signed_by_sender) check.opened = core::decodeOperation(keys, p);
  return check;
}

// Each row's own checks, the rows split over the cores.
std::vector<RowCheck> CheckOnEveryCore(const PageContext& c, const core::PacketKeys& keys, const OperationList& page) {
  const size_t rows = page.operations.size();
  std::vector<RowCheck> checks(rows);
  const size_t parts = ParallelParts(rows, 2 * kRowsPerThread);
  RunParts(parts, [&](size_t part) {
    const auto [from, to] = PartBounds(rows, parts, part);
    // Each part writes only the indexes of its own range, so the shared vector needs no lock.
    for (size_t i = from; i < to; ++i) checks[i] = CheckAlone(c, keys, page.operations[i]);
  });
  return checks;
}

}  // namespace

CheckedRows CheckPage(const PageContext& page_context, const core::PacketKeys& keys, const OperationList& page,
                      int64_t cursor) {
  std::vector<RowCheck> checks = CheckOnEveryCore(page_context, keys, page);
  CheckedRows out;
  out.cursor = cursor;
  out.passed.reserve(page.operations.size());
  for (size_t i = 0; i < page.operations.size(); ++i) {
    const OperationRow& row = page.operations[i];
    RowCheck& check = checks[i];
    // The checks run in this order for each row, so a row failing several of them reports the
    // first, just as a one-thread check would.
    if (!check.signed_by_sender) {
      out.refused = Fail(kBadPacket);
      break;
    }
    // For example, from cursor 10 with rows 11 and 11, the first passes and moves out.cursor to
    // 11, and the second is refused with kCursorStuck.
    if (row.cursor <= out.cursor) {
      out.refused = Fail(kCursorStuck);
      break;
    }
    if (!*check.opened) {
      // The decoding error is passed through as it is, not replaced by a sync message.
      out.refused = std::unexpected(std::move(check.opened->error()));
      break;
    }
    core::Operation& op = **check.opened;
    // The lists are compared in order, so the same ids in another order are refused.
    if (PartIds(op.clip) != row.packet.asset_ids) {
      out.refused = Fail(kAssetListMismatch);
      break;
    }
    out.passed.push_back(core::RemoteOperation{std::move(op), row.cursor});
    out.cursor = row.cursor;
  }
  return out;
}

Status ApplyPage(core::Vault& vault, const PageContext& page_context, const OperationList& page, int64_t& cursor) {
  ASSIGN_OR_RETURN(const core::Secrets secrets, vault.Credentials());
  ASSIGN_OR_RETURN(const core::Envelope env, vault.Envelope());
  const core::PacketKeys keys{secrets.key, env.vault_id, secrets.epoch};
  CheckedRows checked = CheckPage(page_context, keys, page, cursor);
  // An empty batch skips the save; a failed batch returns its error before the cursor moves.
  if (!checked.passed.empty()) RETURN_IF_ERROR(core::ApplyRemoteBatch(vault, checked.passed));
  // The cursor is set only after the passed rows are saved, so even when a refusal follows it
  // points at the last applied row.
  cursor = checked.cursor;
  return checked.refused;
}

}  // namespace qb::sync
