#include "preview/zip_archive.h"

#include <zip.h>

#include <algorithm>

#include "preview/messages.h"

namespace qb::preview {
namespace {

constexpr std::uint64_t kReadChunk = 64 * 1024;

// libzip's own text for its error, which callers show as it is.
qb::Error ZipError(zip_error_t* error) { return qb::Error::Msg(zip_error_strerror(error)); }

struct CloseFile {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

}  // namespace

void ZipArchive::Discard::operator()(zip* archive) const { zip_discard(archive); }

qb::Result<ZipArchive> ZipArchive::Open(std::string_view data) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(data.data(), data.size(), 0, &error);
  zip_error_fini(&error);
  if (source == nullptr) return Fail(messages::kInvalidArchive);
  zip_error_init(&error);
  zip* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
  zip_error_fini(&error);
  if (archive == nullptr) {
    zip_source_free(source);
    return Fail(messages::kInvalidArchive);
  }
  return ZipArchive(archive);
}

std::uint64_t ZipArchive::EntryCount() const {
  return static_cast<std::uint64_t>(std::max<zip_int64_t>(zip_get_num_entries(archive_.get(), 0), 0));
}

qb::Result<ZipEntry> ZipArchive::Entry(std::uint64_t index) const {
  zip_stat_t stat;
  zip_stat_init(&stat);
  if (zip_stat_index(archive_.get(), index, 0, &stat) != 0) {
    return Fail(ZipError(zip_get_error(archive_.get())));
  }
  return ZipEntry{.index = index,
                  .name = (stat.valid & ZIP_STAT_NAME) != 0 ? stat.name : "",
                  .declared_size = (stat.valid & ZIP_STAT_SIZE) != 0 ? stat.size : 0};
}

qb::Result<std::string> ZipArchive::Read(const ZipEntry& entry) const {
  std::unique_ptr<zip_file_t, CloseFile> file(zip_fopen_index(archive_.get(), entry.index, 0));
  if (!file) return Fail(ZipError(zip_get_error(archive_.get())));
  // One byte past the declared size is enough to see that there is more.
  const std::uint64_t wanted = entry.declared_size + 1;
  std::string content;
  // The declared size is bounded by the caller's limits; reserving it spares
  // the copies of a growing buffer.
  content.reserve(static_cast<std::size_t>(wanted));
  while (content.size() < wanted) {
    const std::size_t used = content.size();
    const auto chunk = static_cast<std::size_t>(std::min(kReadChunk, wanted - used));
    content.resize(used + chunk);
    const zip_int64_t got = zip_fread(file.get(), content.data() + used, chunk);
    if (got < 0) return Fail(ZipError(zip_file_get_error(file.get())));
    content.resize(used + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  if (content.size() > entry.declared_size) return Fail(messages::kEntryTooLarge);
  return content;
}

}  // namespace qb::preview
