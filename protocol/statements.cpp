/*
 * Turns named statement fields into the positional JSON arrays that SignStatement and
 * VerifyStatement encode. Each array starts with a tag string and then follows a fixed order, and
 * that order is exactly what gets signed. Moving an element here therefore changes every signature
 * and breaks checks against statements signed before the change.
 */
#include "protocol/statements.h"

namespace qb::protocol {

json::Array VaultStatement(const VaultStatementFields& f) {
  // Any kind other than kCreate is tagged "envelope". Both kinds share one layout, so only the tag
  // tells a first upload from an envelope replacement.
  const std::string_view tag = f.kind == VaultStatementKind::kCreate ? "create" : "envelope";
  return json::Array{tag, f.account, f.vault, f.root_key, f.envelope, f.challenge};
}

json::Array EnrollStatement(const EnrollStatementFields& f) {
  return json::Array{"enroll", f.account, f.vault, f.device, f.public_key, f.challenge};
}

json::Array RevokeStatement(const RevokeStatementFields& f) {
  return json::Array{"revoke", f.account, f.vault, f.device, f.vault_version};
}

json::Array OperationStatement(const OperationStatementFields& f) {
  // The asset ids are copied into a JSON array so that they nest as the last element: {"a1","a2"}
  // gives ["a1","a2"], and an empty span gives [].
  json::Array ids(f.asset_ids.begin(), f.asset_ids.end());
  return json::Array{"operation", f.log.account, f.log.vault, f.packet, f.device, f.epoch, f.sequence, f.cipher,
                     json::Value(std::move(ids))};
}

json::Array OperationStatement(const VaultLog& log, const core::Packet& p) {
  // The account and vault come from the caller's log, not from the packet; the rest is taken from
  // the packet field by field.
  return OperationStatement({.log = log,
                             .packet = p.id,
                             .device = p.device_id,
                             .epoch = p.epoch,
                             .sequence = p.sequence,
                             .cipher = p.cipher,
                             .asset_ids = p.asset_ids});
}

}  // namespace qb::protocol
