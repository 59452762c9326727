#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json/value.h"
#include "core/attachments/asset_store.h"
#include "core/capture/capture_rules.h"
#include "core/model/operation.h"
#include "core/model/state.h"
#include "core/vault/vault.h"

namespace qb::core {

// Attachment clips: imports of files, bytes and folder trees into asset
// files, and the checks of those files on disk. Each import is one
// MutateAdding; a failed one leaves the vault as it was.
// Thread contract: these functions take the vault's mutex only through its
// MutateAdding and Query; they may be called from any thread.

// The path of an asset file (vault directory, "assets", id + ".bin").
[[nodiscard]] Result<std::string> AssetPath(const Vault& vault, std::string_view id);
// Imports one regular file as an attachment clip; a copy of the record.
[[nodiscard]] Result<json::Value> ImportFile(Vault& vault, const Context& ctx, std::string_view path,
                                             const std::optional<CaptureContext>& context);
// Imports bytes the host holds (at most 25 MiB) under a file name.
[[nodiscard]] Result<json::Value> ImportBytes(Vault& vault, std::string_view data, std::string_view name,
                                              const std::optional<CaptureContext>& context);
// Imports a folder tree (at most 200 entries, 1 GiB, 300 chunks) as one clip.
[[nodiscard]] Result<json::Value> ImportFolder(Vault& vault, const Context& ctx, std::string_view path,
                                               const std::optional<CaptureContext>& context);
// True when every asset file of the clip is here with its recorded length.
[[nodiscard]] Result<bool> LocalAssetsAvailable(const Vault& vault, std::string_view id);
// The same for a live clip just listed, of the "type" its record holds: a
// clip whose content lies in its record is answered without the vault.
[[nodiscard]] Result<bool> ListedAssetsAvailable(const Vault& vault, std::string_view id, std::string_view type);

// The asset folder of the vault a scope was handed out by, and the file
// system that writes it.
AssetStore assets(const VaultScope& scope);

// Passes the new clip through the capture gate, gives it a version, stores
// and records it; on the state mutate gave.
[[nodiscard]] Status addClip(State& state, const PacketKeys& keys, json::Value& clip,
                             const std::optional<CaptureContext>& context);

}  // namespace qb::core
