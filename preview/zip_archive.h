#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"

struct zip;

namespace qb::preview {

// What the central directory says about one entry.
struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;           // UTF-8 (names in the legacy code page are converted)
  std::uint64_t declared_size = 0;  // uncompressed size
};

// A ZIP archive read from memory through libzip; checksums are verified on
// reading. The bytes it was opened on must outlive it.
// Thread contract: not safe for concurrent use.
class ZipArchive {
 public:
  // Fails with "invalid document archive" when the bytes are no ZIP archive.
  static qb::Result<ZipArchive> Open(std::string_view data);

  std::uint64_t EntryCount() const;
  [[nodiscard]] qb::Result<ZipEntry> Entry(std::uint64_t index) const;

  // The decompressed content of `entry`. Fails with "document entry exceeds
  // preview limit" as soon as it yields more than its declared size, so that
  // no entry costs more work than the central directory announced.
  [[nodiscard]] qb::Result<std::string> Read(const ZipEntry& entry) const;

 private:
  struct Discard {
    void operator()(zip* archive) const;
  };

  explicit ZipArchive(zip* archive) : archive_(archive) {}

  std::unique_ptr<zip, Discard> archive_;
};

}  // namespace qb::preview
