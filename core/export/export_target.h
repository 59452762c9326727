#pragma once

#include <string>

#include "base/error.h"
#include "base/files.h"

namespace qb::core {

// Succeeds only when the path is free of symbolic links and nothing at all
// exists there ("target already exists" for any entry or status error).
[[nodiscard]] Status noTarget(const std::string& path);

// Renames atomically, failing instead of replacing an existing entry.
[[nodiscard]] Status renameNoReplace(FileSystem& fs, const std::string& from, const std::string& to);

// Moves a finished export from its staged name to the target, which must
// still not exist.
[[nodiscard]] Status publishExport(FileSystem& fs, const std::string& stage, const std::string& target);

}  // namespace qb::core
