#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/secret.h"
#include "core/vault/vault.h"

namespace qb::core {

// Clip content read back: previews and byte windows for the host and
// agents, exports to new files and folders, and removal of asset files
// nothing refers to. Content handed out is wiped when the caller drops it.
// Thread contract: these functions take the vault's mutex only through its
// Query and mutate (an export holds it while it writes); they may be called
// from any thread.

// The verified content of a clip of at most 25 MiB that is not a folder.
[[nodiscard]] Result<SecretBytes> ReadPreview(const Vault& vault, std::string_view id);

struct AttachmentRange {
  SecretBytes data;   // the window's bytes
  int64_t total = 0;  // the clip's whole size
};
// A window of at most 256 KiB of a clip of at most 100 MiB; the whole
// content is still verified.
[[nodiscard]] Result<AttachmentRange> ReadAttachmentRange(const Vault& vault, std::string_view id, int64_t offset,
                                                          int64_t length);

// Writes a clip to a new file or folder at `target`, never replacing an
// entry and never leaving a partial one.
[[nodiscard]] Status Export(const Vault& vault, const Context& ctx, std::string_view id, std::string_view target);

// Deletes the asset files no live clip and no queued packet refers to.
[[nodiscard]] Result<int64_t> ClearUnused(Vault& vault);

}  // namespace qb::core
