#include "sync/engine.h"

#include "core/crypto/crypto.h"
#include "core/model/state.h"
#include "base/sha256.h"
#include "base/json/writer.h"

namespace qb::sync {

Engine::Engine(core::Vault& vault, EngineDeadlines deadlines)
    : vault_(vault), deadlines_(deadlines), device_info_(defaultDeviceInfo()) {}

std::string Engine::Status() const {
  std::shared_lock lock(status_mu_);
  return status_;
}

int64_t Engine::LastSuccess() const {
  std::shared_lock lock(status_mu_);
  return last_success_;
}

void Engine::setStatus(std::string text) {
  std::unique_lock lock(status_mu_);
  status_ = std::move(text);
}

void Engine::SetDeviceInfo(const DeviceInfo& d) {
  std::lock_guard lock(mu_);
  device_info_ = normalizeDeviceInfo(d);
}

DeviceInfo Engine::deviceInfo() const {
  std::lock_guard lock(mu_);
  return device_info_;
}

void Engine::publishDeviceInfo(const Context& ctx, API& a, std::string_view token) {
  auto snapshot = vault_.Snapshot();
  if (!snapshot) return;
  const std::string plain = deviceNameBytes(device_info_);
  const std::string hash = qb::Sha256Hex(plain);
  const auto& config = snapshot->config_map();
  if (auto it = config.find(kDeviceInfoHashKey);
      it != config.end() && it->second.is_string() && it->second.as_string() == hash) {
    return;
  }
  auto secrets = vault_.Credentials();
  if (!secrets) return;
  auto box = core::Seal(plain, secrets->key, "device:" + snapshot->device_id);
  if (!box) return;
  auto name_cipher = json::Marshal(box->ToJson());
  if (!name_cipher) return;
  const json::Value body(json::Object{{"nameCipher", std::move(*name_cipher)}});
  const Context bounded = ctx.WithTimeout(deadlines_.publish);
  if (!a.call(bounded, "POST", "/devices/metadata", token, &body)) return;
  (void)vault_.UpdateConfig(json::Object{{kDeviceInfoHashKey, hash}});
}

}  // namespace qb::sync
