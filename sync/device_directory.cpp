/*
 * Keeps the account's device list as this device sees it. Trusted fetches the service's list and
 * accepts it only when every certificate verifies under the vault root key. Read and List decrypt
 * each device's name box with the vault key into a directory stored in the settings. Publish seals
 * this device's descriptor and uploads it only when its hash differs from the stored one. Revoke
 * signs a revoke statement with the root secret the passphrase opens. Read and Revoke open their
 * own session from the vault; Trusted and Publish use the caller's.
 */
#include "sync/device_directory.h"

#include "base/json/decode.h"
#include "base/json/reader.h"
#include "base/json/writer.h"
#include "base/sha256.h"
#include "core/crypto/crypto.h"
#include "core/crypto/seal_contexts.h"
#include "core/devices/devices.h"
#include "protocol/records.h"
#include "protocol/statement_signature.h"
#include "protocol/statements.h"
#include "sync/engine_support.h"
#include "sync/messages.h"

namespace qb::sync {
namespace {

// The decrypted directory entry of one trusted device.
Result<json::Value> DirectoryEntry(const DeviceRecord& d, const core::VaultKey& vault_key) {
  auto parsed = json::Parse(d.name_cipher);
  // A parse failure and a malformed box both become the same "damaged" error.
  auto box = parsed ? core::Box::FromJson(*parsed) : Result<core::Box>(Fail(kDeviceNameDamaged));
  if (!box) return Fail(kDeviceNameDamaged);
  // Opens under the device id's name context, the same one SealDescriptor seals under.
  ASSIGN_OR_RETURN(const SecretBytes plain, core::Open(*box, vault_key, core::DeviceNameContext(d.id)));
  // Decoding never fails here: plaintext that is not a descriptor becomes a bare name.
  const DeviceInfo info =
      decodeDeviceInfo(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()));
  return json::Value(json::Object{{"id", d.id},
                                  {"name", info.name},
                                  {"model", info.model},
                                  {"platform", info.platform},
                                  {"osVersion", info.os_version},
                                  {"revoked", d.revoked},
                                  {"created", d.created},
                                  {"seen", d.seen}});
}

}  // namespace

Result<std::string> SealDescriptor(const DeviceInfo& d, const core::VaultKey& vault_key, std::string_view device_id) {
  ASSIGN_OR_RETURN(core::Box box, core::Seal(deviceNameBytes(d), vault_key, core::DeviceNameContext(device_id)));
  return json::Marshal(std::move(box).ToJson());
}

DeviceDirectory::DeviceDirectory(core::Vault& vault, std::chrono::milliseconds publish_deadline)
    : vault_(vault), publish_deadline_(publish_deadline), descriptor_(defaultDeviceInfo()) {}

void DeviceDirectory::SetDescriptor(const DeviceInfo& d) { descriptor_ = normalizeDeviceInfo(d); }

Result<TrustedDevices> DeviceDirectory::Trusted(const Context& ctx, DeviceSession& session) const {
  DeviceList list;
  RETURN_IF_ERROR(session.api.call(ctx, protocol::kDeviceList, session.token(), nullptr, &list));
  const VaultKeys& vault = session.vault();
  TrustedDevices devices;
  for (DeviceRecord& d : list.devices) {
    auto parsed = json::Parse(d.certificate);
    auto cert = parsed ? DeviceCertificate::FromJson(*parsed) : Result<DeviceCertificate>(Fail(kBadCertificate));
    // The statement is rebuilt from the listed fields plus the certificate's challenge, so a
    // record whose id or key differs from what was enrolled fails verification.
    if (!cert || !protocol::VerifyStatement(vault.root_public, cert->proof,
                                            protocol::EnrollStatement({.account = session.account(),
                                                                       .vault = vault.id,
                                                                       .device = d.id,
                                                                       .public_key = d.public_key,
                                                                       .challenge = cert->challenge}))) {
      // One bad certificate fails the whole list rather than dropping that device.
      return Fail(kBadCertificate);
    }
    // The id is copied before `d` is moved into the map.
    std::string id = d.id;
    devices.insert_or_assign(std::move(id), std::move(d));
  }
  return devices;
}

void DeviceDirectory::Publish(const Context& ctx, DeviceSession& session) {
  // The hash covers the exact plaintext bytes that get sealed, so any field change triggers a new
  // upload.
  const std::string hash = qb::Sha256Hex(deviceNameBytes(descriptor_));
  // What was published last is read afresh: a locked vault publishes nothing.
  auto sealed = vault_.Query(
      [&](const core::State& state, const core::VaultScope& scope) -> Result<std::optional<std::string>> {
        ASSIGN_OR_RETURN(const json::Fields settings, json::Fields::Of(state.config()));
        std::string published;
        RETURN_IF_ERROR(settings.Get(kDeviceInfoHashKey, published));
        // An unchanged descriptor yields nullopt, and nothing is uploaded.
        if (published == hash) return std::nullopt;
        return SealDescriptor(descriptor_, scope.keys.vault_key, state.device_id);
      });
  // A locked vault, a query error and an unchanged descriptor all end here silently.
  if (!sealed || !*sealed) return;
  const json::Value body = protocol::DescriptorUpdate{std::move(**sealed)}.ToJson();
  // The upload is bounded by the publish deadline so it cannot hold up the caller for long.
  const Context bounded = ctx.WithTimeout(publish_deadline_);
  // The stored hash is updated only after a successful upload, and its own failure is ignored, so
  // a failed step is retried next time.
  if (!session.api.call(bounded, protocol::kDeviceMetadata, session.token(), &body)) return;
  (void)vault_.UpdateConfig(json::Object{{kDeviceInfoHashKey, hash}});
}

Result<std::vector<json::Value>> DeviceDirectory::List(const Context& ctx) {
  json::Object settings;
  ASSIGN_OR_RETURN(const TrustedDevices devices, Read(ctx, settings));
  // Read leaves `settings` empty while signed out, so nothing is written then.
  if (!settings.empty()) RETURN_IF_ERROR(vault_.UpdateConfig(settings));
  std::vector<json::Value> identities;
  identities.reserve(devices.size());
  for (const auto& [id, device] : devices) identities.push_back(core::DeviceIdentity(vault_, id));
  return identities;
}

Result<TrustedDevices> DeviceDirectory::Read(const Context& ctx, json::Object& settings) const {
  ASSIGN_OR_RETURN(StoredSession stored, StoredSession::Read(vault_));
  // While signed out, no network call is made and the list is empty.
  if (!stored.settings.signed_in()) return TrustedDevices{};
  ASSIGN_OR_RETURN(DeviceSession session, DeviceSession::Open(std::move(stored)));
  ASSIGN_OR_RETURN(TrustedDevices devices, Trusted(ctx, session));
  json::Object directory;
  for (const auto& [id, device] : devices) {
    ASSIGN_OR_RETURN(json::Value entry, DirectoryEntry(device, session.vault().key));
    directory.emplace(id, std::move(entry));
  }
  // The whole directory is replaced, so a device no longer listed drops out of it.
  settings.insert_or_assign(kDeviceDirectoryKey, std::move(directory));
  return devices;
}

qb::Status DeviceDirectory::Revoke(const Context& ctx, std::string_view id, std::string_view pass) {
  ASSIGN_OR_RETURN(StoredSession stored, StoredSession::Read(vault_));
  // This device cannot revoke itself.
  if (id == stored.device.id) return Fail(kRevokeSelf);
  ASSIGN_OR_RETURN(DeviceSession session, DeviceSession::Open(std::move(stored)));
  ASSIGN_OR_RETURN(const core::Envelope env, vault_.Envelope());
  VaultAnswer cloud;
  RETURN_IF_ERROR(session.api.call(ctx, protocol::kVaultGet, session.token(), nullptr, &cloud));
  // The cloud vault must still match the local envelope before the root key signs anything.
  if (!cloud.vault || !EnvelopeMatches(env, *cloud.vault)) return Fail(kVaultIdentityChanged);
  // A wrong passphrase fails here, before any signing or request.
  ASSIGN_OR_RETURN(const core::Secrets secrets, core::UnlockEnvelope(env, pass, false));
  ASSIGN_OR_RETURN(std::string proof,
                   protocol::SignStatement(secrets.root_secret,
                                           protocol::RevokeStatement({.account = session.account(),
                                                                      .vault = env.vault_id,
                                                                      .device = id,
                                                                      .vault_version = cloud.vault->version})));
  const json::Value body = protocol::Revocation{std::string(id), std::move(proof)}.ToJson();
  return session.api.call(ctx, protocol::kDeviceRevoke, session.token(), &body);
}

}  // namespace qb::sync
