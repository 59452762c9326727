#pragma once

#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"
#include "core/vault/vault.h"
#include "sync/device_session.h"
#include "sync/wire.h"

namespace qb::sync {

// The approving side of pairing, on a device that holds the vault's keys
// and a session: it looks up a new device's request by its code and, after
// the user compared the fingerprint, seals the vault's access material to
// the request's key. Every request is signed as this device.
// Thread contract: not synchronised; the engine uses it only under its lock.
class PairingApprover {
 public:
  explicit PairingApprover(core::Vault& vault) : vault_(vault) {}

  // The request registered under `code` (typed in any case, with spaces and
  // hyphens), with its fingerprint and QR text.
  [[nodiscard]] Result<PairRequest> Inspect(const Context& ctx, std::string_view code) const;
  // Success means approved; every refusal leaves both devices unchanged.
  [[nodiscard]] qb::Status Approve(const Context& ctx, std::string_view code, std::string_view pass,
                                   std::string_view expected) const;
  // The service's list of live requests, unchanged.
  [[nodiscard]] Result<json::Value> Grants(const Context& ctx) const;
  // Withdraws a request by its id.
  [[nodiscard]] qb::Status CancelGrant(const Context& ctx, std::string_view id) const;

 private:
  // This device's session; "not connected" while signed out.
  [[nodiscard]] Result<DeviceSession> session() const;
  [[nodiscard]] Result<PairRequest> inspect(const Context& ctx, DeviceSession& session, std::string_view code) const;

  core::Vault& vault_;  // not owned
};

}  // namespace qb::sync
