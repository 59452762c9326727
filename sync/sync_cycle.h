#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"
#include "core/model/state.h"
#include "core/vault/vault.h"
#include "sync/device_directory.h"
#include "sync/device_session.h"
#include "sync/engine_deadlines.h"
#include "sync/operation_page.h"
#include "sync/status_board.h"

namespace qb::sync {

// The exchange of the library with the cloud vault: the sync cycle
// (session check and refresh, the cloud vault's identity, the trusted
// devices, the upload of the outbox, the download of every row after the
// local cursor, the descriptor's publication), attachments fetched on
// demand and the account's event list.
// Thread contract: not synchronised; the engine uses it only under its lock.
class SyncCycle {
 public:
  SyncCycle(core::Vault& vault, const EngineDeadlines& deadlines, StatusBoard& status, DeviceDirectory& directory);

  // One cycle; its outcome is also left in the status. Given `deferred`, a
  // cycle that ends well leaves "cloudSyncedAt" there for the caller to
  // store with the rest of its pass instead of storing it itself.
  [[nodiscard]] qb::Status Run(const Context& ctx, json::Object* deferred = nullptr);
  // Makes every chunk of a clip available locally, downloading what is
  // missing or damaged.
  [[nodiscard]] qb::Status DownloadAssets(const Context& ctx, std::string_view id);
  [[nodiscard]] Result<json::Array> Events(const Context& ctx);

 private:
  // The cycle after the status turned "正在同步"; Run applies the outcome rules.
  [[nodiscard]] qb::Status runSignedIn(const Context& ctx, DeviceSession& session, json::Object* deferred);
  // Confirms the session with the service and refreshes it when it ends
  // soon (sessions of proof version 1 only).
  [[nodiscard]] qb::Status keepSessionFresh(const Context& ctx, DeviceSession& session);
  // Uploads the outbox, acknowledging what the service took in runs; the
  // first failure and how many packets failed are returned.
  [[nodiscard]] qb::Status uploadOutbox(const Context& ctx, DeviceSession& session);
  // Uploads a packet's missing chunks, then the packet signed by this
  // device; the caller acknowledges it.
  [[nodiscard]] qb::Status uploadOperation(const Context& ctx, DeviceSession& session, const core::Packet& p);
  // Downloads, verifies and applies every row after the saved cursor. From
  // the start instead when the service names a head below the cursor, which
  // `read_again` then reports.
  [[nodiscard]] qb::Status download(const Context& ctx, DeviceSession& session, const TrustedDevices& devices,
                                    bool& read_again);

  core::Vault& vault_;  // not owned
  const EngineDeadlines deadlines_;
  StatusBoard& status_;
  DeviceDirectory& directory_;
};

}  // namespace qb::sync
