// Custom device names, kept as hidden label records that travel through
// the operation log, and the identity object shown for a device.
#include "core/devices/devices.h"

#include "base/json/loose.h"
#include "base/utf8.h"
#include "core/model/clip_record.h"
#include "core/model/outbox.h"
#include "core/model/steps.h"
#include "core/model/unicode_text.h"

namespace qb::core {
namespace {

constexpr char kInvalidName[] = "invalid device name";
constexpr char kDeviceNotFound[] = "device not found";
constexpr char kDeviceDirectoryKey[] = "deviceDirectory";
// The limit counts code points of the trimmed name. Eighty are accepted and eighty-one are
// refused.
constexpr size_t kMaxName = 80;

namespace identity {
constexpr char kID[] = "id";
constexpr char kName[] = "name";
constexpr char kDefaultName[] = "defaultName";
constexpr char kPlatform[] = "platform";
constexpr char kCustomName[] = "customName";
constexpr char kCurrent[] = "current";
constexpr char kUnknownPlatform[] = "unknown";
}  // namespace identity

// The directory's entry for the device, or nullptr.
const json::Value* DirectoryEntry(const State& state, std::string_view id) {
  // The directory is read from the vault config. If the directory or the device's entry is not a
  // JSON object, the device counts as unlisted.
  const json::Value* directory = state.config().Find(kDeviceDirectoryKey);
  if (directory == nullptr || !directory->is_object()) return nullptr;
  const json::Value* entry = directory->Find(id);
  return entry != nullptr && entry->is_object() ? entry : nullptr;
}

}  // namespace

Status RenameDevice(Vault& vault, std::string_view id, std::string_view name) {
  const std::string_view trimmed = TrimSpace(name);
  // Every check runs before the vault is touched. A name that trims to empty passes and is stored
  // as an empty alias, which DeviceIdentity ignores, so that is how a custom name is cleared.
  if (!validID(id) || CountCodePoints(trimmed) > kMaxName || HasControlCharacter(trimmed)) {
    return Fail(kInvalidName);
  }
  return vault.mutate([&](State& state, const VaultScope& scope) -> Status {
    // Only devices listed in the directory, plus this device itself, can be named.
    if (DirectoryEntry(state, id) == nullptr && id != state.device_id) return Fail(kDeviceNotFound);
    json::Value label = json::Value::EmptyObject();
    label.Set(field::kID, deviceLabelID(id));
    label.Set(field::kType, clip_type::kDeviceLabel);
    label.Set(field::kTargetDevice, id);
    label.Set(field::kDeviceAlias, trimmed);
    // The label is stored as deleted and sent as a delete operation. This keeps it out of clip
    // listings and lookups while it still travels through the log.
    label.Set(field::kDeleted, true);
    // The version comes from tick, which runs inside the same mutation; renaming the same device
    // twice leaves a label of version 2.
    ASSIGN_OR_RETURN(const int64_t version, tick(state));
    label.Set(field::kVersion, version);
    label.Set(field::kAuthor, state.device_id);
    return store(state, scope.keys, kDelete, label);
  });
}

json::Value DeviceIdentity(const Vault& vault, std::string_view id) {
  // An empty id returns an empty object without taking the vault.
  if (id.empty()) return json::Value::EmptyObject();
  auto shown = vault.Query([id](const State& state, const VaultScope&) -> Result<json::Value> {
    json::Value out = json::Value::EmptyObject();
    out.Set(identity::kID, id);
    out.Set(identity::kName, "");
    out.Set(identity::kDefaultName, "");
    out.Set(identity::kPlatform, identity::kUnknownPlatform);
    if (const json::Value* entry = DirectoryEntry(state, id)) {
      // The entry's fields are laid over the defaults, so extra fields such as "model" and
      // "revoked" pass through unchanged.
      for (const auto& [key, value] : entry->as_object()) out.Set(key, value);
    }
    // The default name is the directory name, or "" for an unlisted device, and is captured before
    // any alias overwrites "name".
    out.Set(identity::kDefaultName, *out.Find(identity::kName));
    if (const auto stored = state.clips().find(deviceLabelID(id)); stored != state.clips().end()) {
      ASSIGN_OR_RETURN(const json::Value label, stored->second.Record());
      // An alias is taken only from a record that validDeviceLabel accepts; otherwise the
      // directory name stays.
      const std::string alias = validDeviceLabel(&label) ? str(label.Find(field::kDeviceAlias)) : std::string();
      if (!alias.empty()) {
        out.Set(identity::kName, alias);
        out.Set(identity::kCustomName, alias);
      }
    }
    out.Set(identity::kCurrent, id == state.device_id);
    return clone(out);
  });
  // A failed query, such as one on a locked vault or one whose label record cannot be read, yields
  // an empty object rather than an error.
  return shown.value_or(json::Value::EmptyObject());
}

}  // namespace qb::core
