// preview_extract FILE: writes the preview text of FILE to standard output,
// or the failure to standard error with exit status 1.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "preview/document.h"

namespace {

// The file mapped instead of read: the preview touches only what it needs
// (of an archive, the directory and the wanted members), and nothing is
// copied or zero-filled first.
class MappedFile {
 public:
  static std::optional<MappedFile> Open(const char* path) {
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    const bool sized = fstat(fd, &info) == 0;
    const auto size = static_cast<std::size_t>(info.st_size);
    // An empty file cannot be mapped, and needs no mapping.
    void* data = sized && size > 0 ? mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : nullptr;
    close(fd);
    if (!sized || data == MAP_FAILED) return std::nullopt;
    return std::optional<MappedFile>(std::in_place, data, size);
  }

  MappedFile(void* data, std::size_t size) : data_(data), size_(size) {}
  ~MappedFile() {
    if (data_ != nullptr) munmap(data_, size_);
  }
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  std::string_view bytes() const { return {static_cast<const char*>(data_), size_}; }

 private:
  void* data_;
  std::size_t size_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: preview_extract FILE\n";
    return 2;
  }
  const std::optional<MappedFile> file = MappedFile::Open(argv[1]);
  if (!file) {
    std::cerr << "cannot read " << argv[1] << "\n";
    return 2;
  }
  const qb::preview::DocumentPreview preview = qb::preview::Document(argv[1], file->bytes());
  if (!preview.status) {
    std::cerr << preview.status.error().text() << "\n";
    return 1;
  }
  const std::string& text =
      preview.result.kind == qb::preview::Kind::kRtf ? preview.result.plain_text : preview.result.text;
  std::fwrite(text.data(), 1, text.size(), stdout);
  return 0;
}
