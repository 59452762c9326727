/*
 * Builds the JSON the host sees for status and settings. PublicConfig starts from defaults, copies
 * the allowed stored keys over them, then adds members computed from the session. StatusReport
 * starts from a report that shows a locked vault and fills in the rest only when the vault is
 * unlocked and both the state read and the envelope succeed. Any failure therefore yields the
 * locked defaults instead of an error.
 */
#include "bridge/status.h"

#include "bridge/messages.h"
#include "core/capture/capture_rules.h"
#include "sync/session.h"

namespace qb::bridge {
namespace {

// Settings the host may see, copied as stored.
constexpr const char* kPublicKeys[] = {
    "captureEnabled", "captureFiles", "directPaste",  "retentionDays", "excludedApps",
    "captureRules",   "groupRetention", "confirmSensitive", "ocrEnabled", "endpoint",
    "email",          "accountId",    "accountName",  "sessionExpires", "accountDeletionRequest",
};

}  // namespace

json::Value PublicConfig(const json::Object& config) {
  // These five keys are present even in an empty config; a stored value replaces each default in
  // the loop below.
  json::Object out{
      {"captureEnabled", false},
      {"captureFiles", false},
      {"directPaste", false},
      {"retentionDays", 0},
      {"excludedApps", core::kDefaultExcludedApps},
  };
  for (const char* key : kPublicKeys) {
    // A key from kPublicKeys that is not stored stays absent, unless it has a default. For
    // example, a config without "endpoint" gives an output without "endpoint".
    if (auto it = config.find(key); it != config.end()) out.insert_or_assign(key, it->second);
  }
  // Written after the copy loop and taken from no stored key of these names, so these three always
  // reflect the session checks and a constant.
  out.insert_or_assign("authenticated", sync::SessionAuthorized(config));
  out.insert_or_assign("connected", sync::CloudReady(config));
  out.insert_or_assign("cloudRequired", true);
  auto synced = config.find("cloudSyncedAt");
  // Always present: it is null when never synced and the stored value otherwise.
  out.insert_or_assign("cloudSyncedAt", synced == config.end() ? json::Value() : synced->second);
  return json::Value(std::move(out));
}

json::Value StatusReport(const core::Vault& vault, const sync::Engine& engine) {
  // pendingPairing is read from the engine even while the vault is locked; every other member
  // keeps its locked default until the checks below pass.
  json::Object report{
      {"exists", vault.Exists()},
      {"unlocked", false},
      {"status", message::kStatusLocked},
      {"pending", 0},
      {"groups", json::Value::EmptyArray()},
      {"config", json::Value::EmptyObject()},
      {"pendingPairing", engine.PendingPairing()},
  };
  if (!vault.Unlocked()) return json::Value(std::move(report));
  report.insert_or_assign("unlocked", true);
  // What the report shows of the state, read in place.
  json::Array groups;
  size_t pending = 0;
  json::Value config;
  std::string device_id;
  // The lambda only fills locals, so the report changes only once both the read and the envelope
  // have succeeded.
  const Status read = vault.Read([&](const core::State& state) {
    for (const std::string& g : state.groups()) groups.emplace_back(g);
    pending = state.outbox().size();
    config = PublicConfig(state.config_map());
    device_id = state.device_id;
  });
  auto envelope = vault.Envelope();
  // On either failure, "unlocked" is already true but status, pending, groups and config keep
  // their locked defaults.
  if (!read || !envelope) return json::Value(std::move(report));
  report.insert_or_assign("status", engine.StatusText());
  report.insert_or_assign("pending", pending);
  report.insert_or_assign("groups", json::Value(std::move(groups)));
  report.insert_or_assign("config", std::move(config));
  report.insert_or_assign("vaultId", envelope->vault_id);
  report.insert_or_assign("deviceId", std::move(device_id));
  report.insert_or_assign("lastSuccessAt", engine.LastSuccess());
  return json::Value(std::move(report));
}

}  // namespace qb::bridge
