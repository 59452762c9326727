#pragma once

#include <string>
#include <string_view>

#include "base/directory.h"
#include "base/error.h"
#include "base/files.h"

namespace qb::core {

// The folder of an export target, opened without following a link on the
// way, and the target's name in it. Every later step of the export names
// entries of this handle, so swapping a folder on the target's path for a
// link cannot move the export elsewhere.
struct ExportTarget {
  Directory folder;
  std::string name;
};

// Opens the target's folder ("symlink path rejected" for a link on the
// way) and checks with noTarget that nothing is at the target.
[[nodiscard]] Result<ExportTarget> OpenTarget(const std::string& path);

// Succeeds only when nothing at all exists at `name` in `dir`: "symlink
// path rejected" for a link, "target already exists" for any other entry
// or status error.
[[nodiscard]] Status noTarget(const Directory& dir, std::string_view name);

// Renames atomically within `dir`, failing instead of replacing an
// existing entry.
[[nodiscard]] Status renameNoReplace(FileSystem& fs, const Directory& dir, std::string_view from,
                                     std::string_view to);

// Moves a finished export from its staged name to the target, which must
// still not exist, and flushes the folder.
[[nodiscard]] Status publishExport(FileSystem& fs, const Directory& dir, std::string_view stage,
                                   std::string_view target);

}  // namespace qb::core
