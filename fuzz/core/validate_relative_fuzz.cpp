// Arbitrary relative paths: the check never fails other than with its one
// message, and an accepted path can never leave the folder it names.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/attachments/relative_path.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view path(reinterpret_cast<const char*>(data), size);
  const auto status = qb::core::validateRelative(path);
  if (!status) {
    if (status.error().text() != "unsafe relative path") std::abort();
    return 0;
  }
  if (path.empty() || path.front() == '/' || path.back() == '/') std::abort();
  if (path.find('\0') != std::string_view::npos || path.find('\\') != std::string_view::npos) std::abort();
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment.empty() || segment == "." || segment == "..") std::abort();
    start = end + 1;
  }
  return 0;
}
