#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "preview/byte_source.h"

struct zip;
struct zip_file;

namespace qb::preview {

// What the central directory says about one entry.
struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;           // UTF-8 (names in the legacy code page are converted)
  std::uint64_t declared_size = 0;  // uncompressed size
};

// The content of one entry, inflated as it is read. Fails with "document
// entry exceeds preview limit" as soon as more than the declared size comes,
// so that no entry costs more work than the central directory announced;
// errors of the archive reader, such as a checksum mismatch, come as they are.
// Thread contract: not safe for concurrent use.
class ZipEntryReader final : public ByteSource {
 public:
  qb::Result<std::size_t> Read(std::span<char> into) override;
  std::size_t SizeHint() const override { return static_cast<std::size_t>(declared_size_); }

  // Reads what is left of the entry and gives its first failure, if it has
  // one: a fault of the entry then takes precedence over a fault found in
  // its content before the entry was read to its end.
  [[nodiscard]] qb::Status Drain();

 private:
  friend class ZipArchive;

  struct Close {
    void operator()(zip_file* file) const;
  };

  ZipEntryReader(zip_file* file, std::uint64_t declared_size)
      : file_(file), declared_size_(declared_size) {}

  qb::Result<std::size_t> Fill(std::span<char> into);

  std::unique_ptr<zip_file, Close> file_;
  std::uint64_t declared_size_;
  std::uint64_t count_ = 0;  // bytes read so far
  bool ended_ = false;
  std::optional<qb::Error> failure_;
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

  // A reader of the decompressed content of `entry`; the archive must
  // outlive it.
  [[nodiscard]] qb::Result<ZipEntryReader> OpenEntry(const ZipEntry& entry) const;

 private:
  struct Discard {
    void operator()(zip* archive) const;
  };

  explicit ZipArchive(zip* archive) : archive_(archive) {}

  std::unique_ptr<zip, Discard> archive_;
};

}  // namespace qb::preview
