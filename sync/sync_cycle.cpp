// One sync cycle: session check and refresh, the cloud vault's identity,
// the trusted devices, the upload of the outbox and the download of every
// row after the local cursor.
#include <chrono>
#include <future>
#include <iterator>
#include <optional>

#include "base/sha256.h"
#include "base/clock.h"
#include "base/files.h"
#include "base/json/reader.h"
#include "core/attachments/attachments.h"
#include "core/clips/clips.h"
#include "core/crypto/crypto.h"
#include "base/json/loose.h"
#include "core/operations/operations.h"
#include "sync/engine.h"
#include "sync/engine_support.h"
#include "sync/operation_page.h"
#include "sync/session.h"
#include "sync/statements.h"

namespace qb::sync {
namespace {

inline constexpr int64_t kSessionCheckIntervalMillis = 300000;
inline constexpr int64_t kRefreshWindowMillis = 86400000;
inline constexpr size_t kFullPage = 100;
inline constexpr int kMaxPages = 10000;
// Acknowledgements saved together; bounds what a crash makes the next cycle
// send again (the service takes a re-sent packet as the same one).
inline constexpr size_t kAcknowledgeRun = 100;

// Cloud errors after which the stored session is of no further use.
bool EndsSession(const Error& cloud) {
  return cloud.code() == "unauthorized" || cloud.code() == "device_revoked" || cloud.code() == "login_required";
}

}  // namespace

qb::Status Engine::Sync(const Context& ctx) {
  MutexLock lock(mu_);
  return sync(ctx);
}

Result<API> Engine::deviceAPI(const core::State& snapshot) const {
  ASSIGN_OR_RETURN(API a, API::NewAPI(ConfigText(snapshot.config_map(), "endpoint")));
  a.set_signing_secret(snapshot.device_secret);
  return a;
}

qb::Status Engine::sync(const Context& ctx) {
  if (!vault_.Unlocked()) {
    setStatus(kStatusVaultLocked);
    return {};
  }
  RETURN_IF_ERROR(core::EnsureGroupsSynced(vault_));
  ASSIGN_OR_RETURN(const core::State snapshot, vault_.Snapshot());
  if (ConfigText(snapshot.config_map(), "token").empty()) {
    setStatus(kStatusSignInNeeded);
    return Fail(kConnectFirst);
  }
  setStatus(kStatusSyncing);
  qb::Status result = runCycle(ctx, snapshot);
  if (result) return result;
  const Error* cloud = result.error().FindCloud();
  if (cloud != nullptr && (cloud->status() == 401 || cloud->status() == 403)) {
    if (EndsSession(*cloud)) (void)vault_.UpdateConfig(json::Object{{"token", nullptr}});
    setStatus(kStatusUnauthorized);
  } else {
    setStatus(kStatusFailed);
  }
  return result;
}

qb::Status Engine::runCycle(const Context& ctx, const core::State& snapshot) {
  const json::Object& config = snapshot.config_map();
  ASSIGN_OR_RETURN(API a, deviceAPI(snapshot));
  std::string token = ConfigText(config, "token");
  const std::string account = ConfigText(config, "accountId");
  const bool checks_session = number(ConfigMember(config, "proofVersion")) == 1;
  int64_t expires = number(ConfigMember(config, "sessionExpires"));

  const int64_t now = NowMillis();
  if (checks_session && now - number(ConfigMember(config, "sessionChecked")) > kSessionCheckIntervalMillis) {
    SessionInfo me;
    RETURN_IF_ERROR(a.call(ctx, "GET", "/auth/me", token, nullptr, &me));
    if (me.account_id != account || me.email.empty() || me.expires <= now) {
      (void)vault_.UpdateConfig(json::Object{{"token", nullptr}});
      return Fail(kSessionMismatch);
    }
    RETURN_IF_ERROR(vault_.UpdateConfig(json::Object{
        {"email", me.email}, {"accountName", me.name}, {"sessionExpires", me.expires}, {"sessionChecked", now}}));
    expires = me.expires;
  }
  if (checks_session && expires > 0 && expires - now < kRefreshWindowMillis) {
    const json::Value empty = json::Value::EmptyObject();
    RefreshedSession refreshed;
    RETURN_IF_ERROR(a.call(ctx, "POST", "/auth/refresh", token, &empty, &refreshed));
    if (refreshed.token.empty() || refreshed.expires <= now) return Fail(kInvalidRefresh);
    RETURN_IF_ERROR(
        vault_.UpdateConfig(json::Object{{"token", refreshed.token}, {"sessionExpires", refreshed.expires}}));
    token = std::move(refreshed.token);
  }

  ASSIGN_OR_RETURN(const core::Envelope env, vault_.Envelope());
  ASSIGN_OR_RETURN(const core::Secrets secrets, vault_.Credentials());
  VaultAnswer cloud;
  RETURN_IF_ERROR(a.call(ctx, "GET", "/vault", token, nullptr, &cloud));
  if (!cloud.vault || cloud.vault->id != env.vault_id || cloud.vault->root_key != env.root_public ||
      cloud.vault->epoch != secrets.epoch) {
    (void)vault_.UpdateConfig(json::Object{{"cloudSyncedAt", nullptr}});
    return Fail(kCloudVaultChanged);
  }
  ASSIGN_OR_RETURN(const TrustedDevices devices, trusted(ctx, a, token, account));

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
  for (const core::Packet& p : snapshot.outbox()) {
    if (qb::Status uploaded = uploadOperation(ctx, a, token, account, env.vault_id, snapshot.device_secret, p); !uploaded) {
      count_failure(uploaded.error(), 1);
      continue;
    }
    sent.push_back(p.id);
    if (sent.size() >= kAcknowledgeRun) acknowledge();
  }
  acknowledge();

  const core::PacketKeys keys{secrets.key, env.vault_id, secrets.epoch};
  bool read_again = false;
  RETURN_IF_ERROR(download(ctx, a, token, devices, account, keys, snapshot.cursor(), read_again));
  if (first_failure) {
    return Fail(first_failure->Wrap(FillTemplate(kUploadsPending, failed, first_failure->text())));
  }
  ASSIGN_OR_RETURN(const std::vector<core::Packet> waiting, vault_.Pending());
  if (!waiting.empty()) {
    setStatus(FillTemplate(kStatusPendingUploads, static_cast<int64_t>(waiting.size())));
    return {};
  }
  const int64_t done = NowMillis();
  RETURN_IF_ERROR(vault_.UpdateConfig(json::Object{{"cloudSyncedAt", done}}));
  publishDeviceInfo(ctx, a, token);
  setStatus(read_again ? kStatusRedownloaded : kStatusSaved);
  WriterLock lock(status_mu_);
  last_success_ = done;
  return {};
}

Result<TrustedDevices> Engine::trusted(const Context& ctx, API& a, std::string_view token, std::string_view account) {
  DeviceList list;
  RETURN_IF_ERROR(a.call(ctx, "GET", "/devices", token, nullptr, &list));
  ASSIGN_OR_RETURN(const core::Envelope env, vault_.Envelope());
  TrustedDevices devices;
  for (CloudDevice& d : list.devices) {
    auto parsed = json::Parse(d.certificate);
    auto cert = parsed ? DeviceCertificate::FromJson(*parsed) : Result<DeviceCertificate>(Fail(kBadCertificate));
    if (!cert || !verify(env.root_public, cert->proof,
                         json::Array{"enroll", std::string(account), env.vault_id, d.id, d.public_key,
                                     cert->challenge})) {
      return Fail(kBadCertificate);
    }
    std::string id = d.id;
    devices.insert_or_assign(std::move(id), std::move(d));
  }
  return devices;
}

qb::Status Engine::uploadOperation(const Context& ctx, API& a, std::string_view token, std::string_view account,
                               std::string_view vault, std::string_view device_secret, const core::Packet& p) {
  ASSIGN_OR_RETURN(const core::Operation op, core::DecodeOperation(vault_, p));
  core::Packet signed_packet = p;
  signed_packet.asset_ids.clear();
  for (const json::Value& part : qb::objects(op.clip.Find("parts"))) {
    const std::string id = qb::str(part.Find("id"));
    ASSIGN_OR_RETURN(const std::string path, core::AssetPath(vault_, id));
    const int64_t size = number(part.Find("size"));
    if (size < kMinChunkSize || size > kMaxChunkSize) return Fail(kInvalidAssetSize);
    const json::Value* digest = part.Find("digest");
    const json::Value init(json::Object{
        {"id", id}, {"size", size}, {"digest", digest != nullptr ? *digest : json::Value()}});
    AssetState state;
    RETURN_IF_ERROR(a.call(ctx, "POST", "/assets/init", token, &init, &state));
    if (state.state != "ready") {
      ASSIGN_OR_RETURN(const std::string data, ReadRegular(path, size + 1));
      if (static_cast<int64_t>(data.size()) != size || qb::Sha256Hex(data) != qb::str(digest)) {
        return Fail(kLocalAssetDamaged);
      }
      RETURN_IF_ERROR(a.upload(ctx, id, token, data));
    }
    signed_packet.asset_ids.push_back(id);
  }
  signed_packet.signature.clear();
  ASSIGN_OR_RETURN(signed_packet.signature, sign(device_secret, OperationStatement(account, vault, signed_packet)));
  const json::Value body = signed_packet.ToJson();
  return a.call(ctx, "POST", "/operations", token, &body);
}

qb::Status Engine::download(const Context& ctx, API& a, std::string_view token, const TrustedDevices& devices,
                            std::string_view account, const core::PacketKeys& keys, int64_t cursor,
                            bool& read_again) {
  const PageContext page_context{devices, account, keys.vault_id, keys.epoch};
  read_again = false;
  // Pages are fetched one ahead: the next one travels while this one is
  // checked and merged. `a` serves one request at a time, and the future
  // is waited for before `a` is used again or goes.
  auto fetch = [&ctx, &a, token](int64_t from) {
    return std::async(std::launch::async, [&ctx, &a, token, from]() -> Result<OperationList> {
      OperationList page;
      RETURN_IF_ERROR(a.call(ctx, "GET", "/operations?cursor=" + std::to_string(from), token, nullptr, &page));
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
    const bool more = page->operations.size() >= kFullPage;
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
