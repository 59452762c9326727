// The account's devices and the account-level actions of an enrolled
// device: listing, revoking another device, requesting account deletion
// and signing out.
#include <algorithm>

#include "base/json/reader.h"
#include "core/crypto/crypto.h"
#include "core/devices/devices.h"
#include "sync/engine.h"
#include "sync/engine_support.h"
#include "sync/session.h"
#include "sync/statements.h"

namespace qb::sync {
namespace {

// Upper bound for a deletion request id the service returns.
inline constexpr size_t kMaxRequestIdLength = 80;

bool ValidReceipt(const DeletionReceipt& r) {
  // A valid id has 1 to 80 characters, all ASCII letters, digits, underscore or hyphen.
  const bool id_ok = !r.request_id.empty() && r.request_id.size() <= kMaxRequestIdLength &&
                     std::all_of(r.request_id.begin(), r.request_id.end(), [](char c) {
                       return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              c == '_' || c == '-';
                     });
  const bool state_ok = r.state == "requested" || r.state == "processing" || r.state == "completed";
  // Only three states are accepted, and the creation time must be positive.
  return id_ok && state_ok && r.created > 0;
}

// The decrypted directory entry of one trusted device.
Result<json::Value> DirectoryEntry(const CloudDevice& d, const core::Secrets& secrets) {
  auto parsed = json::Parse(d.name_cipher);
  auto box = parsed ? core::Box::FromJson(*parsed) : Result<core::Box>(Fail(kDeviceNameDamaged));
  if (!box) return Fail(kDeviceNameDamaged);
  // The name context is the string "device:" followed by the device id.
  ASSIGN_OR_RETURN(const SecretBytes plain, core::Open(*box, secrets.key, "device:" + d.id));
  const DeviceInfo info =
      decodeDeviceInfo(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  return json::Value(json::Object{{"id", d.id},
                                  {"name", info.name},
                                  {"model", info.model},
                                  {"platform", info.platform},
                                  {"osVersion", info.os_version},
                                  {"revoked", d.revoked != 0},
                                  {"created", d.created},
                                  {"seen", d.seen}});
}

}  // namespace

Result<std::vector<json::Value>> Engine::Devices(const Context& ctx) {
  // Every account action holds `mu_` for its whole run, network calls included.
  MutexLock lock(mu_);
  ASSIGN_OR_RETURN(const core::State snapshot, vault_.Snapshot());
  const std::string token = ConfigText(snapshot.config_map(), "token");
  // Without a token, an empty list is returned and no request is sent.
  if (token.empty()) return std::vector<json::Value>{};
  ASSIGN_OR_RETURN(API a, deviceAPI(snapshot));
  ASSIGN_OR_RETURN(const TrustedDevices devices,
                   trusted(ctx, a, token, ConfigText(snapshot.config_map(), "accountId")));
  ASSIGN_OR_RETURN(const core::Secrets secrets, vault_.Credentials());
  json::Object directory;
  for (const auto& [id, device] : devices) {
    ASSIGN_OR_RETURN(json::Value entry, DirectoryEntry(device, secrets));
    directory.emplace(id, std::move(entry));
  }
  // The directory is stored whole, replacing the previous one.
  RETURN_IF_ERROR(vault_.UpdateConfig(json::Object{{"deviceDirectory", std::move(directory)}}));
  std::vector<json::Value> identities;
  identities.reserve(devices.size());
  for (const auto& [id, device] : devices) identities.push_back(core::DeviceIdentity(vault_, id));
  return identities;
}

qb::Status Engine::Revoke(const Context& ctx, std::string_view id, std::string_view pass) {
  MutexLock lock(mu_);
  ASSIGN_OR_RETURN(const core::State snapshot, vault_.Snapshot());
  if (id == snapshot.device_id) return Fail(kRevokeSelf);
  ASSIGN_OR_RETURN(API a, deviceAPI(snapshot));
  const std::string token = ConfigText(snapshot.config_map(), "token");
  ASSIGN_OR_RETURN(const core::Envelope env, vault_.Envelope());
  VaultAnswer cloud;
  RETURN_IF_ERROR(a.call(ctx, "GET", "/vault", token, nullptr, &cloud));
  // The cloud vault must still match the local envelope before the root key signs the revocation.
  if (!cloud.vault || !EnvelopeMatches(env, *cloud.vault)) return Fail(kVaultIdentityChanged);
  ASSIGN_OR_RETURN(const core::Secrets secrets, core::UnlockEnvelope(env, pass, false));
  ASSIGN_OR_RETURN(std::string proof,
                   sign(secrets.root_secret, json::Array{"revoke", ConfigText(snapshot.config_map(), "accountId"),
                                                         env.vault_id, std::string(id), cloud.vault->version}));
  const json::Value body(json::Object{{"deviceId", std::string(id)}, {"proof", std::move(proof)}});
  return a.call(ctx, "POST", "/devices/revoke", token, &body);
}

Result<json::Value> Engine::RequestAccountDeletion(const Context& ctx, bool confirmed) {
  // Unconfirmed requests fail before the lock is taken.
  if (!confirmed) return Fail(kConfirmDeletion);
  MutexLock lock(mu_);
  ASSIGN_OR_RETURN(const core::State snapshot, vault_.Snapshot());
  const std::string token = ConfigText(snapshot.config_map(), "token");
  // Requires a token, an account id and a device secret; any missing one fails before a request.
  if (token.empty() || ConfigText(snapshot.config_map(), "accountId").empty() || snapshot.device_secret.empty()) {
    return Fail(kConnectAccountFirst);
  }
  ASSIGN_OR_RETURN(API a, deviceAPI(snapshot));
  const json::Value body(json::Object{{"confirm", true}});
  DeletionReceipt receipt;
  RETURN_IF_ERROR(a.call(ctx, "POST", "/account/deletion", token, &body, &receipt));
  // A malformed receipt is neither stored nor returned, even though the request already went to
  // the service.
  if (!ValidReceipt(receipt)) return Fail(kInvalidDeletionReceipt);
  json::Value stored = receipt.ToJson();
  // The session fields are cleared and the receipt stored in one update; a failed write is
  // reported as not stored.
  if (!vault_.UpdateConfig(json::Object{{"token", nullptr},
                                        {"accountId", nullptr},
                                        {"email", nullptr},
                                        {"sessionExpires", nullptr},
                                        {"accountDeletionRequest", stored}})) {
    return Fail(kDeletionNotStored);
  }
  setStatus(kStatusDeletionRequested);
  return stored;
}

qb::Status Engine::Disconnect(const Context& ctx) {
  MutexLock lock(mu_);
  ASSIGN_OR_RETURN(const core::State snapshot, vault_.Snapshot());
  // The token is cleared locally before the service is contacted, so signing out stands even if
  // the logout call fails.
  RETURN_IF_ERROR(vault_.UpdateConfig(json::Object{{"token", nullptr}}));
  setStatus(kStatusSignedOut);
  // The token is read from the snapshot taken before it was cleared.
  const std::string token = ConfigText(snapshot.config_map(), "token");
  if (token.empty()) return {};
  auto a = deviceAPI(snapshot);
  const json::Value empty = json::Value::EmptyObject();
  // A client that cannot be built counts as a failed logout.
  qb::Status signed_out = a ? a->call(ctx, "POST", "/logout", token, &empty) : qb::Status(std::unexpected(a.error()));
  if (!signed_out) {
    const Error* cloud = signed_out.error().FindCloud();
    // 401 and 403 mean the service already rejects the token, so only other failures mark the
    // sign-out unconfirmed. The call still succeeds.
    if (cloud == nullptr || (cloud->status() != 401 && cloud->status() != 403)) setStatus(kStatusSignOutUnconfirmed);
  }
  return {};
}

}  // namespace qb::sync
