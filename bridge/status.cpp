#include "bridge/status.h"

#include "sync/session.h"

namespace qb::bridge {
namespace {

constexpr char kStatusLocked[] = "资料库已锁定";

// Settings the host may see, copied as stored.
constexpr const char* kPublicKeys[] = {
    "captureEnabled", "captureFiles", "directPaste",  "retentionDays", "excludedApps",
    "captureRules",   "groupRetention", "confirmSensitive", "ocrEnabled", "endpoint",
    "email",          "accountId",    "accountName",  "sessionExpires", "accountDeletionRequest",
};

}  // namespace

const char kDefaultExcludedApps[] =
    "com.1password.1password\ncom.agilebits.onepassword7\ncom.bitwarden.desktop\norg.keepassxc.keepassxc\n"
    "com.apple.Passwords\n1Password.exe\nBitwarden.exe\nKeePassXC.exe";

json::Value publicConfig(const json::Object& config) {
  json::Object out{
      {"captureEnabled", false},
      {"captureFiles", false},
      {"directPaste", false},
      {"retentionDays", 0},
      {"excludedApps", kDefaultExcludedApps},
  };
  for (const char* key : kPublicKeys) {
    if (auto it = config.find(key); it != config.end()) out.insert_or_assign(key, it->second);
  }
  out.insert_or_assign("authenticated", sync::SessionAuthorized(config));
  out.insert_or_assign("connected", sync::CloudReady(config));
  out.insert_or_assign("cloudRequired", true);
  auto synced = config.find("cloudSyncedAt");
  out.insert_or_assign("cloudSyncedAt", synced == config.end() ? json::Value() : synced->second);
  return json::Value(std::move(out));
}

json::Value status(const core::Vault& vault, const sync::Engine& engine) {
  json::Object report{
      {"exists", vault.Exists()},
      {"unlocked", false},
      {"status", kStatusLocked},
      {"pending", 0},
      {"groups", json::Value::EmptyArray()},
      {"config", json::Value::EmptyObject()},
      {"pendingPairing", engine.PendingPairing()},
  };
  if (!vault.Unlocked()) return json::Value(std::move(report));
  report.insert_or_assign("unlocked", true);
  auto snapshot = vault.Snapshot();
  auto envelope = vault.Envelope();
  if (!snapshot || !envelope) return json::Value(std::move(report));
  json::Array groups;
  for (const std::string& g : snapshot->groups) groups.emplace_back(g);
  report.insert_or_assign("status", engine.Status());
  report.insert_or_assign("pending", snapshot->outbox.size());
  report.insert_or_assign("groups", json::Value(std::move(groups)));
  report.insert_or_assign("config", publicConfig(snapshot->config_map()));
  report.insert_or_assign("vaultId", envelope->vault_id);
  report.insert_or_assign("deviceId", snapshot->device_id);
  report.insert_or_assign("lastSuccessAt", engine.LastSuccess());
  return json::Value(std::move(report));
}

}  // namespace qb::bridge
