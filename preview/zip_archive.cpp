/*
 * Reads a ZIP archive held in memory through libzip. Open wraps the bytes in a buffer source and
 * opens it read-only; Entry reads one central-directory record, and OpenEntry gives a reader that
 * inflates that entry on demand. The reader counts what it returns against the declared size,
 * keeps its first failure so every later Read repeats it, and Drain reads it to its end.
 */
#include "preview/zip_archive.h"

#include <zip.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "preview/messages.h"

namespace qb::preview {
namespace {

// What Drain reads at a time; the bytes are thrown away.
constexpr std::size_t kDrainBlock = 64 * 1024;

// libzip's own text for its error, which callers show as it is.
qb::Error ZipError(zip_error_t* error) { return qb::Error::Msg(zip_error_strerror(error)); }

}  // namespace

// The archive is read-only, so it is closed without writing anything back.
void ZipArchive::Discard::operator()(zip* archive) const { zip_discard(archive); }

qb::Result<ZipArchive> ZipArchive::Open(std::string_view data) {
  zip_error_t error;
  zip_error_init(&error);
  // The last flag 0 tells libzip not to free the buffer, which is why the bytes must outlive the
  // archive.
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) return Fail(messages::kInvalidArchive);
  zip_error_init(&error);
  zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    // On failure the source is still the caller's to free; on success the archive takes it over.
    zip_source_free(source);
    return Fail(messages::kInvalidArchive);
  }
  return ZipArchive(archive);
}

std::uint64_t ZipArchive::EntryCount() const {
  // A negative count, libzip's error result, is reported as zero entries.
  return static_cast<std::uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(archive_.get(), 0), 0));
}

qb::Result<ZipEntry> ZipArchive::Entry(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  // Fields libzip marks as not valid become an empty name or a size of zero.
  if (zip_stat_index(archive_.get(), index, 0, &stat) != 0) {
    return Fail(ZipError(zip_get_error(archive_.get())));
  }
  return ZipEntry{.index = index,
                  .name = (stat.valid & ZIP_STAT_NAME) != 0 ? stat.name : "",
                  .declared_size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0};
}

qb::Result<ZipEntryReader> ZipArchive::OpenEntry(const ZipEntry& entry) const {
  zip_file_t* file = zip_fopen_index(archive_.get(), entry.index, 0);
  if (file == nullptr) return Fail(ZipError(zip_get_error(archive_.get())));
  return ZipEntryReader(file, entry.declared_size);
}

void ZipEntryReader::Close::operator()(zip_file* file) const { zip_fclose(file); }

qb::Result<std::size_t> ZipEntryReader::Read(std::span<char> into) {
  // Once a read has failed, every later read gives the same error without touching the file.
  if (failure_) return std::unexpected(*failure_);
  auto filled = Fill(into);
  if (!filled) failure_ = filled.error();
  return filled;
}

qb::Result<std::size_t> ZipEntryReader::Fill(std::span<char> into) {
  // One byte past the declared size is enough to see that there is more.
  const std::uint64_t allowed = declared_size_ + 1 - count_;
  const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), allowed));
  std::size_t filled = 0;
  // zip_fread may return fewer bytes than asked; a return of 0 marks the end, so later calls give
  // 0 without reading again.
  while (!ended_ && filled < wanted) {
    const zip_int64_t got = zip_fread(file_.get(), into.data() + filled, wanted - filled);
    if (got < 0) return Fail(ZipError(zip_file_get_error(file_.get())));
    ended_ = got == 0;
    filled += static_cast<std::size_t>(got);
  }
  count_ += filled;
  if (count_ > declared_size_) return Fail(messages::kEntryTooLarge);
  return filled;
}

qb::Status ZipEntryReader::Drain() {
  // One 64 KiB buffer is reused for every read.
  std::vector<char> scratch(kDrainBlock);
  while (true) {
    ASSIGN_OR_RETURN(const std::size_t count, Read(scratch));
    // A failed Read returns through ASSIGN_OR_RETURN and is also kept as the reader's failure.
    if (count == 0) return {};
  }
}

}  // namespace qb::preview
