#include "sync/sync_cycle.h"

#include <chrono>
#include <future>
#include <iterator>
#include <optional>
#include <vector>

#include "base/clock.h"
#include "base/files.h"
#include "base/json/loose.h"
#include "base/sha256.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
#include "core/operations/operations.h"
#include "protocol/limits.h"
#include "protocol/records.h"
#include "protocol/statement_signature.h"
#include "sync/engine_support.h"
#include "sync/messages.h"

namespace qb::sync {
namespace {

inline constexpr int64_t kSessionCheckIntervalMillis = 300000;
inline constexpr int64_t kRefreshWindowMillis = 86400000;
inline constexpr int kMaxPages = 10000;
// Acknowledgements saved together; bounds what a crash makes the next cycle
// send again (the service takes a re-sent packet as the same one).
inline constexpr size_t kAcknowledgeRun = 100;

// Cloud errors after which the stored session is of no further use.
bool EndsSession(const Error& cloud) {
  return cloud.code() == "unauthorized" || cloud.code() == "device_revoked" || cloud.code() == "login_required";
}

}  // namespace

SyncCycle::SyncCycle(core::Vault& vault, const EngineDeadlines& deadlines, StatusBoard& status,
                     DeviceDirectory& directory)
    : vault_(vault), deadlines_(deadlines), status_(status), directory_(directory) {}

qb::Status SyncCycle::Run(const Context& ctx, json::Object* deferred) {
  if (!vault_.Unlocked()) {
    status_.Set(kStatusVaultLocked);
    return {};
  }
  RETURN_IF_ERROR(core::EnsureGroupsSynced(vault_));
  ASSIGN_OR_RETURN(StoredSession stored, StoredSession::Read(vault_));
  if (!stored.settings.signed_in()) {
    status_.Set(kStatusSignInNeeded);
    return Fail(kConnectFirst);
  }
  status_.Set(kStatusSyncing);
  Result<DeviceSession> session = DeviceSession::Open(std::move(stored));
  qb::Status result = session ? runSignedIn(ctx, *session, deferred) : qb::Status(std::unexpected(session.error()));
  if (result) return result;
  const Error* cloud = result.error().FindCloud();
  if (cloud != nullptr && (cloud->status() == 401 || cloud->status() == 403)) {
    if (EndsSession(*cloud)) (void)vault_.UpdateConfig(json::Object{{"token", nullptr}});
    status_.Set(kStatusUnauthorized);
  } else {
    status_.Set(kStatusFailed);
  }
  return result;
}

qb::Status SyncCycle::runSignedIn(const Context& ctx, DeviceSession& session, json::Object* deferred) {
  RETURN_IF_ERROR(keepSessionFresh(ctx, session));
  const VaultKeys& vault = session.vault();
  VaultAnswer cloud;
  RETURN_IF_ERROR(session.api.call(ctx, protocol::kVaultGet, session.token(), nullptr, &cloud));
  if (!cloud.vault || cloud.vault->id != vault.id || cloud.vault->root_key != vault.root_public ||
      cloud.vault->epoch != vault.epoch) {
    (void)vault_.UpdateConfig(json::Object{{"cloudSyncedAt", nullptr}});
    return Fail(kCloudVaultChanged);
  }
  ASSIGN_OR_RETURN(const TrustedDevices devices, directory_.Trusted(ctx, session));
  // A failed upload is reported after the download, which does not wait for it.
  const qb::Status uploaded = uploadOutbox(ctx, session);
  bool read_again = false;
  RETURN_IF_ERROR(download(ctx, session, devices, read_again));
  RETURN_IF_ERROR(uploaded);
  ASSIGN_OR_RETURN(const size_t waiting, vault_.Query([](const core::State& state, const core::VaultScope&) -> Result<size_t> {
    return state.outbox().size();
  }));
  if (waiting > 0) {
    status_.Set(FillTemplate(kStatusPendingUploads, static_cast<int64_t>(waiting)));
    return {};
  }
  const int64_t done = NowMillis();
  if (deferred != nullptr) {
    deferred->insert_or_assign("cloudSyncedAt", done);
  } else {
    RETURN_IF_ERROR(vault_.UpdateConfig(json::Object{{"cloudSyncedAt", done}}));
  }
  directory_.Publish(ctx, session);
  status_.SetSuccess(read_again ? kStatusRedownloaded : kStatusSaved, done);
  return {};
}

qb::Status SyncCycle::keepSessionFresh(const Context& ctx, DeviceSession& session) {
  SyncSettings& settings = session.stored.settings;
  if (settings.proof_version != 1) return {};
  const int64_t now = NowMillis();
  if (now - settings.session_checked > kSessionCheckIntervalMillis) {
    SessionInfo me;
    RETURN_IF_ERROR(session.api.call(ctx, protocol::kAuthMe, session.token(), nullptr, &me));
    if (me.account_id != session.account() || me.email.empty() || me.expires <= now) {
      (void)vault_.UpdateConfig(json::Object{{"token", nullptr}});
      return Fail(kSessionMismatch);
    }
    RETURN_IF_ERROR(vault_.UpdateConfig(json::Object{
        {"email", me.email}, {"accountName", me.name}, {"sessionExpires", me.expires}, {"sessionChecked", now}}));
    settings.session_expires = me.expires;
  }
  if (settings.session_expires > 0 && settings.session_expires - now < kRefreshWindowMillis) {
    const json::Value empty = json::Value::EmptyObject();
    RefreshedSession refreshed;
    RETURN_IF_ERROR(session.api.call(ctx, protocol::kAuthRefresh, session.token(), &empty, &refreshed));
    if (refreshed.token.empty() || refreshed.expires <= now) return Fail(kInvalidRefresh);
    RETURN_IF_ERROR(
        vault_.UpdateConfig(json::Object{{"token", refreshed.token}, {"sessionExpires", refreshed.expires}}));
    settings.token = std::move(refreshed.token);
    settings.session_expires = refreshed.expires;
  }
  return {};
}

qb::Status SyncCycle::uploadOutbox(const Context& ctx, DeviceSession& session) {
  ASSIGN_OR_RETURN(const std::vector<core::Packet> outbox, vault_.Pending());
  int64_t failed = 0;
  std::optional<Error> first_failure;
  auto count_failure = [&](const Error& e, int64_t n) {
    failed += n;
    if (!first_failure) first_failure = e;
  };
  std::vector<std::string> sent;
  auto acknowledge = [&] {
    if (sent.empty()) return;
    if (qb::Status saved = core::AcknowledgeBatch(vault_, sent); !saved) {
      count_failure(saved.error(), static_cast<int64_t>(sent.size()));
    }
    sent.clear();
  };
  for (const core::Packet& p : outbox) {
    if (qb::Status uploaded = uploadOperation(ctx, session, p); !uploaded) {
      count_failure(uploaded.error(), 1);
      continue;
    }
    sent.push_back(p.id);
    if (sent.size() >= kAcknowledgeRun) acknowledge();
  }
  acknowledge();
  if (first_failure) return Fail(first_failure->Wrap(FillTemplate(kUploadsPending, failed, first_failure->text())));
  return {};
}

qb::Status SyncCycle::uploadOperation(const Context& ctx, DeviceSession& session, const core::Packet& p) {
  ASSIGN_OR_RETURN(const core::Operation op, core::DecodeOperation(vault_, p));
  core::Packet signed_packet = p;
  signed_packet.asset_ids.clear();
  for (const json::Value& part : qb::objects(op.clip.Find("parts"))) {
    const std::string id = qb::str(part.Find("id"));
    ASSIGN_OR_RETURN(const std::string path, core::AssetPath(vault_, id));
    const int64_t size = qb::integer(part.Find("size"));
    if (size < protocol::kMinChunkSize || size > protocol::kMaxChunkSize) return Fail(kInvalidAssetSize);
    const std::string digest = qb::str(part.Find("digest"));
    const json::Value init = protocol::ChunkAnnouncement{id, size, digest}.ToJson();
    AssetState state;
    RETURN_IF_ERROR(session.api.call(ctx, protocol::kAssetInit, session.token(), &init, &state));
    if (state.state != "ready") {
      ASSIGN_OR_RETURN(const std::string data, ReadRegular(path, size + 1));
      if (static_cast<int64_t>(data.size()) != size || qb::Sha256Hex(data) != digest) {
        return Fail(kLocalAssetDamaged);
      }
      RETURN_IF_ERROR(session.api.upload(ctx, id, session.token(), data));
    }
    signed_packet.asset_ids.push_back(id);
  }
  signed_packet.signature.clear();
  ASSIGN_OR_RETURN(signed_packet.signature,
                   protocol::SignStatement(session.device().secret,
                                           OperationStatement({.account = session.account(),
                                                               .vault = session.vault().id},
                                                              signed_packet)));
  const json::Value body = signed_packet.ToJson();
  return session.api.call(ctx, protocol::kOperationPost, session.token(), &body);
}

qb::Status SyncCycle::download(const Context& ctx, DeviceSession& session, const TrustedDevices& devices,
                               bool& read_again) {
  ASSIGN_OR_RETURN(int64_t cursor, vault_.Query([](const core::State& state, const core::VaultScope&) -> Result<int64_t> {
    return state.cursor();
  }));
  const core::PacketKeys keys = session.vault().packet_keys();
  const PageContext page_context{devices, session.account(), keys.vault_id, keys.epoch};
  read_again = false;
  // Pages are fetched one ahead: the next one travels while this one is
  // checked and merged. The session's client serves one request at a time,
  // and the future is waited for before the client is used again or goes.
  auto fetch = [&ctx, &session](int64_t from) {
    return std::async(std::launch::async, [&ctx, &session, from]() -> Result<OperationList> {
      OperationList page;
      const Target target(protocol::kOperationList, "cursor", std::to_string(from));
      RETURN_IF_ERROR(session.api.call(ctx, target, session.token(), nullptr, &page));
      return page;
    });
  };
  // Checked rows are merged and saved with their cursor in batches of
  // several pages, each bounded in rows and in time, so that a failure
  // still resumes from the last saved row. Whatever ends the download,
  // the rows checked before it are saved first, as if each page had been
  // saved on its own.
  std::vector<core::RemoteOperation> unsaved;
  auto batch_start = std::chrono::steady_clock::now();
  auto save = [&]() -> qb::Status {
    if (unsaved.empty()) return {};
    const qb::Status saved = core::ApplyRemoteBatch(vault_, unsaved);
    unsaved.clear();
    batch_start = std::chrono::steady_clock::now();
    return saved;
  };
  std::future<Result<OperationList>> next = fetch(cursor);
  for (int pages = 1;; ++pages) {
    Result<OperationList> page = next.get();
    if (!page) {
      RETURN_IF_ERROR(save());
      return Fail(page.error());
    }
    // Cursors are signed by nobody: one forged or broken answer can move
    // this device's cursor past the log, and every later page would then
    // be empty. A head below the cursor shows it; applying is idempotent by
    // version, so the log is read again from its start (once per cycle).
    if (page->head && cursor > *page->head && !read_again) {
      RETURN_IF_ERROR(save());
      read_again = true;
      cursor = 0;
      // The rows read again bring the saved cursor down; an empty log has
      // none, and would be read again (and reported) every cycle.
      RETURN_IF_ERROR(vault_.mutate([](core::State& state) -> qb::Status {
        state.set_cursor(0);
        return {};
      }));
      if (pages >= kMaxPages) return Fail(kTooManyPages);
      next = fetch(cursor);
      continue;
    }
    const bool more = page->operations.size() >= static_cast<size_t>(protocol::kOperationPageSize);
    if (more && pages < kMaxPages) next = fetch(page->operations.back().cursor);
    CheckedRows checked = CheckPage(page_context, keys, *page, cursor);
    cursor = checked.cursor;
    std::move(checked.passed.begin(), checked.passed.end(), std::back_inserter(unsaved));
    const bool last = !checked.refused || !more || pages >= kMaxPages;
    if (last || unsaved.size() >= deadlines_.rows_per_save ||
        std::chrono::steady_clock::now() - batch_start >= deadlines_.save_interval) {
      // A page fetched ahead of a refused row is dropped unread.
      const qb::Status saved = save();
      if (last && next.valid()) next.wait();
      RETURN_IF_ERROR(saved);
    }
    if (!checked.refused) return checked.refused;
    if (!more) return {};
    if (pages >= kMaxPages) return Fail(kTooManyPages);
  }
}

}  // namespace qb::sync
